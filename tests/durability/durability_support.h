#pragma once

// What the durability tests share: a run of the client in a process of its own (which the
// test may kill), a proxy that keeps one post from ever being answered, and direct looks
// into a cache file.

#include "core/json.h"
#include "devserver.h"
#include "scripted_http_server.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace hv::test {

// hv_crash_child with its stdout read line by line while the test's loop runs (the proxy
// and the service's answers need that loop).
class ChildRun {
 public:
  explicit ChildRun(
      const QStringList &arguments,
      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
      bool mergeErrors = false);
  ~ChildRun();

  // Runs the loop until the child printed a line starting with `prefix`; that line, or an
  // empty text when it ended or took longer than `limitMs`.
  QString waitForLine(const QString &prefix, int limitMs = 60000);
  // SIGKILL, as a crash or the task manager ends the program: no clean-up runs.
  void kill();
  // Runs the loop until it ended by itself; its exit code, or -1 after `limitMs`.
  int waitForExit(int limitMs = 120000);
  const QStringList &lines() const { return lines_; }
  // Everything it wrote (stdout, and stderr when merged).
  const QByteArray &output() const { return output_; }

 private:
  void read();

  std::unique_ptr<QProcess> process_;
  QByteArray output_;
  QByteArray partial_;
  QStringList lines_;
};

// Forwards every request to the service, except the posts of messages after the first
// `passPosts`: those are either never forwarded (lost on the way) or forwarded with the
// service's answer never passed back (lost on the way back).
class PostHoldingProxy : public QObject {
  Q_OBJECT
 public:
  enum class Hold { Request, Answer };

  PostHoldingProxy(const QString &upstreamApiBaseUrl, Hold hold, int passPosts);
  QString apiBaseUrl() const { return server_.baseUrl(apiPath_); }
  // Posts held so far; with Hold::Answer, counted once the service has answered.
  int held() const { return held_; }

 private:
  void forward(const HttpRequest &request, const ScriptedHttpServer::Respond &respond,
               bool dropAnswer);

  QString upstreamOrigin_;
  QString apiPath_;
  Hold hold_;
  int passPosts_;
  int posts_ = 0;
  int held_ = 0;
  ScriptedHttpServer server_;
  QNetworkAccessManager network_;
};

// PRAGMA integrity_check of the file, through a connection of its own.
QString integrityCheck(const QString &path);
// The first column of every row `sql` selects, as text.
QStringList selectTexts(const QString &path, const QString &sql);
// The bodies of the room's messages as the service holds them (newest 100).
QStringList serviceBodies(DevServer &server, const DevServer::User &member, const QString &room);

}  // namespace hv::test
