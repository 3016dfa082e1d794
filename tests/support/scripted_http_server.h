#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <optional>
#include <vector>

namespace hv::test {

struct HttpRequest {
  QByteArray method;
  QByteArray target;                     // path and query, as sent
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;

  QByteArray path() const {
    return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
  }
  QByteArray query() const {
    return target.indexOf('?') < 0 ? QByteArray() : target.mid(target.indexOf('?') + 1);
  }
};

// A real HTTP/1.1 server on 127.0.0.1 that answers whatever the test scripts: exact bytes,
// or nothing at all (an answer that never comes).
class ScriptedHttpServer : public QObject {
  Q_OBJECT
 public:
  // Returns the raw answer to send, or nullopt to keep the connection open and silent.
  using Handler = std::function<std::optional<QByteArray>(const HttpRequest &)>;
  // Sends the raw answer whenever the test has it (at most once; nothing happens when the
  // client has gone). An empty answer hangs up without one.
  using Respond = std::function<void(const QByteArray &answer)>;
  using DeferredHandler = std::function<void(const HttpRequest &, Respond)>;

  ScriptedHttpServer();
  quint16 port() const { return server_.serverPort(); }
  QString baseUrl(const QString &prefix = QStringLiteral("/api")) const;
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  // Replaces the handler by one that may answer after it returned.
  void setDeferredHandler(DeferredHandler handler) { deferred_ = std::move(handler); }

  static QByteArray answer(int status, const QByteArray &body = {},
                           const QByteArray &contentType = "application/json");
  static QByteArray json(int status, const QByteArray &body) { return answer(status, body); }

  std::vector<HttpRequest> requests;

 private:
  void onConnection();
  QTcpServer server_;
  Handler handler_;
  DeferredHandler deferred_;
};

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort();

}  // namespace hv::test
