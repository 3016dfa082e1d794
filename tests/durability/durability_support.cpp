/*
 * Runs the client as a separate process and, over a proxy, blocks chosen message posts, so that a
 * test can stop a run at a known point and then inspect what is left. Child output and proxied
 * requests both arrive as Qt events, so they advance only while the test's thread waits in an
 * event loop. The cache helpers open their own SQLite connection for each call, and the service
 * helper asks the server directly, so neither depends on the client's state.
 */
#include "durability_support.h"

#include "wait.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include "child_process.h"

#ifndef HV_CRASH_CHILD_PATH
#error "HV_CRASH_CHILD_PATH must name the child program"
#endif

namespace hv::test {

// ---- ChildRun --------------------------------------------------------------------------

ChildRun::ChildRun(const QStringList &arguments, const QProcessEnvironment &environment,
                   bool mergeErrors)
    : process_(std::make_unique<QProcess>()) {
  process_->setProcessEnvironment(environment);
  // Without merging, the child's stderr goes straight to the test's own stderr and never reaches
  // output_ or lines_.
  process_->setProcessChannelMode(mergeErrors ? QProcess::MergedChannels
                                              : QProcess::ForwardedErrorChannel);
  QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, [this]() { read(); });
  endWithTestProgram(*process_);
  process_->start(QStringLiteral(HV_CRASH_CHILD_PATH), arguments);
  if (!process_->waitForStarted(10000)) throw std::runtime_error("child did not start");
}

ChildRun::~ChildRun() {
  if (process_->state() != QProcess::NotRunning) {
    process_->kill();
    process_->waitForFinished(5000);
  }
}

void ChildRun::read() {
  const QByteArray bytes = process_->readAllStandardOutput();
  output_ += bytes;
  partial_ += bytes;
  qsizetype end;
  // Only text ended by a newline becomes a line. After "page 12\npage 1" lines_ gains "page 12"
  // and "page 1" stays in partial_, so a run killed in mid-write cannot report a wrong number.
  // Splitting bytes before decoding also keeps a UTF-8 character that spans two reads intact.
  while ((end = partial_.indexOf('\n')) >= 0) {
    lines_.append(QString::fromUtf8(partial_.left(end)));
    partial_.remove(0, end + 1);
  }
}

QString ChildRun::waitForLine(const QString &prefix, int limitMs) {
  QString found;
  auto seen = [&]() {
    for (const QString &line : lines_) {
      if (line.startsWith(prefix)) {
        found = line;
        return true;
      }
    }
    return false;
  };
  // The search starts from the first line each time, so a line printed before this call also
  // matches. A child that has ended stops the wait early.
  waitUntil([&]() { return seen() || process_->state() == QProcess::NotRunning; }, limitMs);
  read();
  seen();
  return found;
}

void ChildRun::kill() {
  process_->kill();
  process_->waitForFinished(10000);
  // Output written just before the kill may still be in the pipe, and callers take the last line
  // as the last finished step.
  read();
}

// A crash gives -1 too, since its exit code means nothing. After a timeout the child keeps running
// until kill() or the destructor.
int ChildRun::waitForExit(int limitMs) {
  if (!waitUntil([&]() { return process_->state() == QProcess::NotRunning; }, limitMs)) return -1;
  read();
  return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

// ---- PostHoldingProxy ------------------------------------------------------------------

PostHoldingProxy::PostHoldingProxy(const QString &upstreamApiBaseUrl, Hold hold, int passPosts)
    : hold_(hold), passPosts_(passPosts) {
  const QUrl upstream(upstreamApiBaseUrl);
  upstreamOrigin_ = upstream.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString();
  apiPath_ = upstream.path();
  server_.setDeferredHandler(
      [this](const HttpRequest &request, ScriptedHttpServer::Respond respond) {
        const bool post = request.method == "POST" && request.path().endsWith("/messages");
        // Other requests short-circuit before the counter moves. With passPosts_ at 1, the first
        // post compares 0 < 1 and passes; the second compares 1 < 1 and is held.
        if (!post || posts_++ < passPosts_) {
          forward(request, respond, false);
        } else if (hold_ == Hold::Request) {
          ++held_;  // never forwarded, never answered
        } else {
          forward(request, respond, true);
        }
      });
}

void PostHoldingProxy::forward(const HttpRequest &request,
                               const ScriptedHttpServer::Respond &respond, bool dropAnswer) {
  QNetworkRequest outgoing(QUrl::fromEncoded(upstreamOrigin_.toUtf8() + request.target));
  // Qt sets these itself for the new connection. A copied accept-encoding would also turn off its
  // automatic decompression, and the reply below passes on only status, body and content type.
  static const QByteArray hopByHop[] = {"host",       "content-length",    "connection",
                                        "keep-alive", "transfer-encoding", "accept-encoding"};
  for (auto it = request.headers.begin(); it != request.headers.end(); ++it) {
    if (std::find(std::begin(hopByHop), std::end(hopByHop), it.key()) == std::end(hopByHop)) {
      outgoing.setRawHeader(it.key(), it.value());
    }
  }
  QNetworkReply *reply = network_.sendCustomRequest(outgoing, request.method, request.body);
  connect(reply, &QNetworkReply::finished, this, [this, reply, respond, dropAnswer]() {
    reply->deleteLater();
    if (dropAnswer) {
      ++held_;  // the service did the work; its client never hears of it
      return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is unset when the request failed before any HTTP response came.
    if (!status.isValid()) {
      respond({});
      return;
    }
    respond(ScriptedHttpServer::answer(
        status.toInt(), reply->readAll(),
        reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()));
  });
}

// ---- cache file ------------------------------------------------------------------------

QStringList selectTexts(const QString &path, const QString &sql) {
  sqlite3 *db = nullptr;
  // Without the CREATE flag a missing cache file is an error, not a new empty database.
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    throw std::runtime_error("cannot open " + path.toStdString());
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt *statement = nullptr;
  QStringList out;
  if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
      out.append(QString::fromUtf8(text, sqlite3_column_bytes(statement, 0)));
    }
  } else {
    // An SQL error becomes a row, so a comparison in a test fails and shows the reason.
    out.append(QStringLiteral("prepare failed: ") + QString::fromUtf8(sqlite3_errmsg(db)));
  }
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);
  return out;
}

QString integrityCheck(const QString &path) {
  return selectTexts(path, QStringLiteral("PRAGMA integrity_check")).join(QLatin1Char('\n'));
}

QStringList serviceBodies(DevServer &server, const DevServer::User &member, const QString &room) {
  const DevServer::Answer answer = server.call(
      "GET", QStringLiteral("/communication/rooms/%1/messages?limit=100").arg(room), member.token);
  if (answer.status != 200) throw std::runtime_error("messages not listed: " + answer.body.dump());
  QStringList bodies;
  for (const Json &m : answer.body.at("data")) {
    // A missing or null body still adds an entry, which keeps the list's size equal to the number
    // of messages.
    bodies.append(m.value("body", Json()).is_string()
                      ? QString::fromStdString(m.at("body").get<std::string>())
                      : QString());
  }
  return bodies;
}

}  // namespace hv::test
