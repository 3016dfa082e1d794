/*
 * Runs the built server binary as a child process and checks its command line from outside. A test
 * either waits for a short command and looks at the exit code, or starts a server, reads its first
 * output line and takes the addresses from it. Requests then go to those addresses, which is why
 * the servers can be started on port 0. The child and its HTTP replies are driven by waitUntil,
 * which keeps Qt events flowing.
 */
#include "harness.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <map>
#include <sstream>

using namespace hvtest;

namespace {

// Splits on whitespace and then at the first '=', so later '=' signs stay in the value.
// "HALVARN-DEVSERVER key=halvarn-dev" yields one entry, key, because the leading tag has no '='. A
// repeated key keeps its last value.
std::map<std::string, std::string> fields(const std::string &line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  std::string word;
  while (in >> word)
    if (auto eq = word.find('='); eq != std::string::npos)
      out[word.substr(0, eq)] = word.substr(eq + 1);
  return out;
}

// Runs a command to its end and returns its exit code, or -1 if it crashed.
int runAdmin(const QStringList &args, const QByteArray &stdinText = {}) {
  QProcess p;
  p.start(QStringLiteral(HV_DEVSERVER_BINARY), args);
  p.waitForStarted();
  if (!stdinText.isEmpty()) p.write(stdinText);
  // Gives the child end-of-file after the written text, so a command that reads standard input
  // doesn't wait for more.
  p.closeWriteChannel();
  p.waitForFinished(30000);
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Ties the server's life to the test's scope, so it is stopped even when an ASSERT leaves the test
// early.
struct Running {
  QProcess process;
  std::string line;
  ~Running() {
    process.terminate();
    process.waitForFinished(5000);
  }
};

// Returns void because ASSERT_TRUE needs that. A failure here leaves only this function, so
// callers check the line themselves.
void start(Running &r, const QStringList &args) {
  r.process.start(QStringLiteral(HV_DEVSERVER_BINARY), args);
  ASSERT_TRUE(r.process.waitForStarted());
  // Also ends when the process exits, so a server that dies at startup fails quickly with an empty
  // line instead of using up the deadline.
  waitUntil([&] { return r.process.canReadLine() || r.process.state() == QProcess::NotRunning; });
  r.line = r.process.readLine().trimmed().toStdString();
}

// Gives 0 when no HTTP answer arrived, since the status attribute is then unset; that can't be
// mistaken for a real status.
int httpStatus(const std::string &url, const QByteArray &method, const QByteArray &body = {}) {
  QNetworkAccessManager nam;
  QNetworkRequest req(QUrl(QString::fromStdString(url)));
  req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
  waitUntil([&] { return reply->isFinished(); });
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  delete reply;
  return status;
}

TEST(CommandLine, PrintsOneMachineReadableLine) {
  Running r;
  start(r, {"--port", "0", "--ws-port", "0", "--app-secret", "very-secret-value", "--admin-secret",
            "adm-secret"});
  ASSERT_TRUE(r.line.starts_with("HALVARN-DEVSERVER ")) << r.line;
  auto f = fields(r.line);
  EXPECT_TRUE(f["api"].starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(f["api"].ends_with("/api"));
  EXPECT_TRUE(f["ws"].starts_with("ws://127.0.0.1:"));
  EXPECT_EQ(f["key"], "halvarn-dev");
  EXPECT_EQ(f["realtime"], "on");
  EXPECT_EQ(r.line.find("very-secret-value"), std::string::npos);
  EXPECT_EQ(r.line.find("adm-secret"), std::string::npos);
  // Shows that the printed address is live: a request without a token reaches the API and is
  // turned away.
  EXPECT_EQ(httpStatus(f["api"] + "/me", "GET"), 401);
}

// Covers a port above 65535, an unknown option, an unknown seed name and a lone certificate
// option; bad usage has exit code 2.
TEST(CommandLine, RejectsBadOptions) {
  for (const QStringList &args :
       {QStringList{"--port", "70000"}, QStringList{"--bogus"}, QStringList{"--seed", "lots"},
        QStringList{"--tls-cert", "x.pem"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    EXPECT_EQ(runAdmin(args), 2);
  }
}

// Each command is a separate process, so the database file is all that carries the account from
// one step to the next and into the server.
TEST(CommandLine, AdminCommandsWorkOnADatabaseFile) {
  QTemporaryDir dir;
  const QString db = dir.filePath("dev.sqlite");
  // The password travels over standard input instead of the argument list. A low iteration count
  // keeps hashing quick.
  ASSERT_EQ(runAdmin({"--db", db, "--pbkdf2-iterations", "1000", "admin", "create-user",
                      "cli@test.halvarn", "Кли"},
                     "cli-password-1\n"),
            0);
  EXPECT_NE(runAdmin({"--db", db, "admin", "grant-access", "nobody@test.halvarn"}), 0);
  ASSERT_EQ(runAdmin({"--db", db, "admin", "grant-access", "cli@test.halvarn"}), 0);
  ASSERT_EQ(runAdmin({"--db", db, "admin", "make-moderator", "cli@test.halvarn"}), 0);

  // Declared after the temporary directory and therefore destroyed first, so the server is stopped
  // before its database file is removed.
  Running r;
  start(r, {"--port", "0", "--db", db});
  const std::string api = fields(r.line)["api"];
  ASSERT_FALSE(api.empty()) << r.line;
  EXPECT_EQ(httpStatus(api + "/auth/login", "POST",
                       R"({"email":"cli@test.halvarn","password":"cli-password-1"})"),
            200);
  EXPECT_EQ(httpStatus(api + "/auth/login", "POST",
                       R"({"email":"cli@test.halvarn","password":"wrong-pass"})"),
            422);
}

TEST(CommandLine, DemoSeedPrintsSignIns) {
  Running r;
  start(r, {"--port", "0", "--seed", "demo"});
  ASSERT_TRUE(r.line.starts_with("HALVARN-DEVSERVER ")) << r.line;
  std::vector<std::string> demo;
  // Drains whatever lines have arrived on each pass and keeps them across passes, since output may
  // come in pieces. The first line was already taken by start.
  waitUntil([&] {
    while (r.process.canReadLine()) demo.push_back(r.process.readLine().trimmed().toStdString());
    return demo.size() >= 8;
  });
  ASSERT_GE(demo.size(), 8u);
  EXPECT_TRUE(demo[0].starts_with("DEMO user anna@demo.halvarn password "));
  const std::string api = fields(r.line)["api"];
  // Takes the text after the last space, which works as long as the password itself contains none.
  const std::string password = demo[0].substr(demo[0].rfind(' ') + 1);
  EXPECT_EQ(httpStatus(api + "/auth/login", "POST",
                       QByteArray::fromStdString(R"({"email":"anna@demo.halvarn","password":")" +
                                                 password + "\"}")),
            200);
}

}  // namespace
