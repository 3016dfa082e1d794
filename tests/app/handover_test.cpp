// Real starts of the program: the first takes the invitation from its command line; a later
// one hands its link to the first over the user's local socket and ends with 0; the first,
// signed out, keeps each as its pending invitation (written to the keyring this test reads).
// A start for a link takes nothing else from its command line.
#include "core/storage/secure_store.h"
#include "platform/linux/local_link_service.h"
#include "scripted_http_server.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

#ifndef HV_HOST_PATH
#error "HV_HOST_PATH must name the halvarn_mobile binary"
#endif

namespace hv {
namespace {

using test::wait;
using test::waitUntil;

class Program {
 public:
  explicit Program(const QString &runtimeDir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
  }
  ~Program() {
    if (process.state() != QProcess::NotRunning) {
      process.terminate();
      if (!process.waitForFinished(10000)) process.kill();
      process.waitForFinished(5000);
    }
  }
  void start(const QStringList &arguments) {
    process.start(QStringLiteral(HV_HOST_PATH), arguments);
  }
  bool ended() {
    return waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000);
  }

  QProcess process;
};

TEST(HandOver, SecondStartPassesItsLinkToTheRunningOne) {
  PlatformSecureStore keyring;  // the program's own entries in the test keyring
  const QString code = QStringLiteral("Hand0ver1");
  wait(keyring.remove(SecureKeys::kPendingInviteCode));
  wait(keyring.remove(SecureKeys::kAuthToken));

  QTemporaryDir runtime;
  ASSERT_TRUE(QFile::setPermissions(runtime.path(),
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QString api =
      QStringLiteral("--api-base-url=http://127.0.0.1:%1/api").arg(test::closedPort());

  // The first start has its own link (a web link, which only the command line reads): after
  // its first frame it keeps it as pending.
  Program first(runtime.path());
  first.start({api, QStringLiteral("--ignored"),
               QStringLiteral("https://halvarn.example/invite/First123#k=fk"),
               QStringLiteral("Second12")});
  const auto socketFile = [&] {
    const QStringList names =
        QDir(runtime.path()).entryList({QStringLiteral("halvarn-*")}, QDir::System);
    for (const QString &name : names) {
      if (!name.endsWith(QStringLiteral(".lock"))) return runtime.filePath(name);
    }
    return QString();
  };
  ASSERT_TRUE(waitUntil([&] { return !socketFile().isEmpty(); }, 30000))
      << "the first start never listened";
  ASSERT_TRUE(waitUntil(
      [&] { return wait(keyring.read(SecureKeys::kPendingInviteCode)) == "First123"; }, 30000));
  EXPECT_EQ(wait(keyring.read(SecureKeys::pendingE2eKey(QStringLiteral("First123")))), "fk");

  // Bad input on the socket does not hurt the running instance.
  {
    QLocalSocket garbage;
    garbage.connectToServer(socketFile());
    ASSERT_TRUE(garbage.waitForConnected(5000));
    garbage.write(QByteArray(100 * 1024, '\x7f'));
    garbage.waitForBytesWritten(5000);
    ASSERT_TRUE(waitUntil([&] { return garbage.state() == QLocalSocket::UnconnectedState; }));
  }

  // Started by the desktop entry for a link that brought options along: Qt takes none of them
  // (an unknown platform would end the program).
  Program second(runtime.path());
  second.start({QStringLiteral("--link"),
                QStringLiteral("halvarn://invite/") + code + QStringLiteral("#k=s3cr%2Bt"),
                QStringLiteral("-platform"), QStringLiteral("hv-no-such-platform")});
  ASSERT_TRUE(second.ended());
  EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process.exitCode(), 0);

  ASSERT_TRUE(
      waitUntil([&] { return wait(keyring.read(SecureKeys::kPendingInviteCode)) == code; }, 30000));
  ASSERT_TRUE(waitUntil(
      [&] { return wait(keyring.read(SecureKeys::pendingE2eKey(code))) == "s3cr+t"; }, 30000));
  EXPECT_EQ(first.process.state(), QProcess::Running);

  // A start without arguments only brings the running one to the front, and ends too.
  Program third(runtime.path());
  third.start({});
  ASSERT_TRUE(third.ended());
  EXPECT_EQ(third.process.exitCode(), 0);
  EXPECT_EQ(first.process.state(), QProcess::Running);

  wait(keyring.remove(SecureKeys::kPendingInviteCode));
  wait(keyring.remove(SecureKeys::pendingE2eKey(code)));
  wait(keyring.remove(SecureKeys::pendingE2eKey(QStringLiteral("First123"))));
}

// A first start for a link, with what a crafted link could bring beside it: the stored token
// goes to no server named there, Qt takes no option, and the link is kept.
TEST(HandOver, AStartForALinkTakesNoOptionBesideIt) {
  PlatformSecureStore keyring;
  const QString code = QStringLiteral("L1nkOnly");
  wait(keyring.remove(SecureKeys::kPendingInviteCode));
  wait(keyring.write(SecureKeys::kAuthToken, QStringLiteral("t0ken-of-the-member")));
  test::ScriptedHttpServer server;
  // Never answers: the stored sign-in is neither confirmed nor dropped.
  server.setHandler([](const test::HttpRequest &) { return std::nullopt; });
  const QString option = QStringLiteral("--api-base-url=") + server.baseUrl();
  const auto ownRuntime = [] {
    auto folder = std::make_unique<QTemporaryDir>();
    QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
  };

  // Without a link the option is taken, and the start-up check carries the token there.
  {
    const auto runtime = ownRuntime();
    Program plain(runtime->path());
    plain.start({option});
    ASSERT_TRUE(waitUntil([&] { return !server.requests.empty(); }, 30000));
    EXPECT_EQ(server.requests.front().headers.value("authorization"), "Bearer t0ken-of-the-member");
  }
  server.requests.clear();

  const auto runtime = ownRuntime();
  Program linked(runtime->path());
  linked.start({QStringLiteral("--link"),
                QStringLiteral("halvarn://invite/") + code + QStringLiteral("#k=lk"), option,
                QStringLiteral("-platform"), QStringLiteral("hv-no-such-platform")});
  ASSERT_TRUE(
      waitUntil([&] { return wait(keyring.read(SecureKeys::kPendingInviteCode)) == code; }, 30000))
      << "the link was not kept";
  EXPECT_EQ(wait(keyring.read(SecureKeys::pendingE2eKey(code))), "lk");
  EXPECT_EQ(linked.process.state(), QProcess::Running);
  // The check of the stored sign-in starts before the first frame, long before the link is kept.
  EXPECT_TRUE(server.requests.empty());

  wait(keyring.remove(SecureKeys::kAuthToken));
  wait(keyring.remove(SecureKeys::kPendingInviteCode));
  wait(keyring.remove(SecureKeys::pendingE2eKey(code)));
}

}  // namespace
}  // namespace hv
