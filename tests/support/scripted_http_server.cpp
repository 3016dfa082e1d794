#include "scripted_http_server.h"

#include <QPointer>
#include <QTcpSocket>

namespace hv::test {

ScriptedHttpServer::ScriptedHttpServer() {
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
}

QString ScriptedHttpServer::baseUrl(const QString &prefix) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(prefix);
}

QByteArray ScriptedHttpServer::answer(int status, const QByteArray &body,
                                      const QByteArray &contentType) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
  if (!contentType.isEmpty() && !body.isEmpty()) out += "Content-Type: " + contentType + "\r\n";
  out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
  return out + body;
}

void ScriptedHttpServer::onConnection() {
  while (QTcpSocket *socket = server_.nextPendingConnection()) {
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer]() {
      *buffer += socket->readAll();
      const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
      if (headEnd < 0) return;
      HttpRequest request;
      const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
      const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
      request.method = first.value(0);
      request.target = first.value(1);
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
          request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                 lines[i].mid(colon + 1).trimmed());
      }
      const qsizetype length = request.headers.value("content-length", "0").toLongLong();
      if (buffer->size() < headEnd + 4 + length) return;
      request.body = buffer->mid(headEnd + 4, length);
      buffer->clear();
      requests.push_back(request);
      if (deferred_) {
        deferred_(request, [peer = QPointer<QTcpSocket>(socket)](const QByteArray &reply) {
          if (!peer || peer->state() != QAbstractSocket::ConnectedState) return;
          if (reply.isEmpty()) {
            peer->abort();
            return;
          }
          peer->write(reply);
          peer->disconnectFromHost();
        });
        return;
      }
      const auto reply = handler_ ? handler_(request) : std::optional<QByteArray>(answer(404));
      if (!reply) return;
      socket->write(*reply);
      socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

}  // namespace hv::test
