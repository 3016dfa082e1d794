#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <vector>

namespace hv::test {

// A TCP server on 127.0.0.1 that accepts every connection and then never answers: a peer
// that hangs in the middle of whatever handshake the client starts.
class MuteTcpServer {
 public:
  explicit MuteTcpServer(quint16 port = 0) {
    server_.listen(QHostAddress::LocalHost, port);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this]() {
      while (QTcpSocket *socket = server_.nextPendingConnection()) {
        socket->setParent(&server_);
        peers_.emplace_back(socket);
        ++accepted;
      }
    });
  }

  quint16 port() const { return server_.serverPort(); }
  // Connections the client has not closed yet.
  int open() const {
    return int(std::count_if(peers_.begin(), peers_.end(), [](const QPointer<QTcpSocket> &p) {
      return p && p->state() == QAbstractSocket::ConnectedState;
    }));
  }
  // Stops listening and drops every connection, leaving the port free.
  void close() {
    server_.close();
    for (const auto &peer : peers_) {
      if (peer) peer->abort();
    }
  }

  int accepted = 0;

 private:
  QTcpServer server_;
  std::vector<QPointer<QTcpSocket>> peers_;
};

}  // namespace hv::test
