#include "scripted_ws_server.h"

#include <QHostAddress>
#include <QTest>

#include <stdexcept>

namespace hv::test {

ScriptedWsServer::ScriptedWsServer(std::optional<QSslConfiguration> tls, quint16 port)
    : server_(QStringLiteral("scripted"),
              tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode) {
  if (tls) server_.setSslConfiguration(*tls);
  if (!server_.listen(QHostAddress::LocalHost, port)) {
    throw std::runtime_error("scripted WebSocket server cannot listen");
  }
  connect(&server_, &QWebSocketServer::newConnection, this, &ScriptedWsServer::accept);
}

ScriptedWsServer::~ScriptedWsServer() {
  server_.close();
  for (QWebSocket *socket : sockets_) {
    socket->disconnect(this);
    socket->abort();
    delete socket;
  }
}

void ScriptedWsServer::accept() {
  while (QWebSocket *socket = server_.nextPendingConnection()) {
    sockets_.push_back(socket);
    ++connections;
    paths.push_back(socket->requestUrl().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
      received.push_back(text);
      if (onText) onText(*socket, text);
    });
    if (onConnection) onConnection(*socket);
  }
}

QWebSocket *ScriptedWsServer::current() const {
  for (auto it = sockets_.rbegin(); it != sockets_.rend(); ++it) {
    if ((*it)->state() == QAbstractSocket::ConnectedState) return *it;
  }
  return nullptr;
}

void ScriptedWsServer::sendText(const QString &frame) {
  if (auto *socket = current()) socket->sendTextMessage(frame);
}

void ScriptedWsServer::sendBinary(const QByteArray &frame) {
  if (auto *socket = current()) socket->sendBinaryMessage(frame);
}

void ScriptedWsServer::closeCurrent() {
  if (auto *socket = current()) socket->close();
}

void ScriptedWsServer::abortCurrent() {
  if (auto *socket = current()) socket->abort();
}

QString ScriptedWsServer::established(const QString &socketId) {
  return QStringLiteral(R"({"event":"pusher:connection_established","data":"{\"socket_id\":\"%1\",)"
                        R"(\"activity_timeout\":30}"})")
      .arg(socketId);
}

QString ScriptedWsServer::subscribed(const QString &channel) {
  return QStringLiteral(
             R"({"event":"pusher_internal:subscription_succeeded","channel":"%1","data":"{}"})")
      .arg(channel);
}

bool waitFor(const std::function<bool()> &done, int limitMs) {
  return QTest::qWaitFor(done, limitMs);
}

}  // namespace hv::test
