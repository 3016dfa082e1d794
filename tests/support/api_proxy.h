#pragma once

#include "core/json.h"
#include "scripted_http_server.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <functional>

namespace hv::test {

// Stands between the client and the development service on 127.0.0.1: every request goes
// through to the service unchanged, except where the test breaks or rewrites the answers
// to one path, so that a single call can fail while the rest of the service stays real.
class ApiProxy : public QObject {
  Q_OBJECT
 public:
  enum class Fault {
    None,          // passed through
    ServerError,   // 500 with an HTML page, as a failing gateway sends it
    NotFoundPage,  // 404 with an HTML page, as a proxy or a wrong address sends it
    Silence,       // the connection stays open and nothing ever comes back
    HangUp,        // the connection closes without an answer
    Hold,          // passed through at once; the service's answer waits for releaseHeld()
  };
  using Rewrite = std::function<void(Json &body)>;

  // `upstreamApiBaseUrl` is the service's API base, such as "http://127.0.0.1:4123/api".
  explicit ApiProxy(const QString &upstreamApiBaseUrl);

  // The proxy's API base, with the same path as the service's.
  QString apiBaseUrl() const;

  // `path` as sent, without the query, for example "/api/communication/realtime".
  void setFault(const QByteArray &path, Fault fault) { faults_.insert(path, fault); }
  // Changes the JSON object the service answered to `path` before it is passed back.
  void setRewrite(const QByteArray &path, Rewrite rewrite) { rewrites_.insert(path, rewrite); }
  // Answers the service gave to held paths and the client has not seen yet.
  int held() const { return int(held_.size()); }
  // Hands the held answers to the client, in the order the service gave them.
  void releaseHeld();

 private:
  void forward(const HttpRequest &request, const ScriptedHttpServer::Respond &respond,
               bool hold = false);

  QString upstreamOrigin_;  // scheme, host and port
  QString apiPath_;         // "/api"
  ScriptedHttpServer server_;
  QNetworkAccessManager network_;
  QMap<QByteArray, Fault> faults_;
  QMap<QByteArray, Rewrite> rewrites_;
  QList<std::function<void()>> held_;
};

}  // namespace hv::test
