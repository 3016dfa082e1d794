#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hv::test {

// A real WebSocket server on 127.0.0.1 that sends exactly what the test scripts and records
// every text frame it receives. Optionally TLS (wss) with the given server configuration.
class ScriptedWsServer : public QObject {
  Q_OBJECT
 public:
  explicit ScriptedWsServer(std::optional<QSslConfiguration> tls = std::nullopt, quint16 port = 0);
  ~ScriptedWsServer() override;

  quint16 port() const { return server_.serverPort(); }

  // Called for each accepted connection (after its handshake) and for each text frame.
  std::function<void(QWebSocket &)> onConnection;
  std::function<void(QWebSocket &, const QString &)> onText;

  // The most recent connection, or nullptr when none is open.
  QWebSocket *current() const;
  void sendText(const QString &frame);
  void sendBinary(const QByteArray &frame);
  // Closes the current connection with a close handshake, or drops it without one.
  void closeCurrent();
  void abortCurrent();

  int connections = 0;   // accepted so far
  QStringList paths;     // path and query of each accepted connection's request
  QStringList received;  // every text frame from every client, in order

  // The frames every Pusher server starts with.
  static QString established(const QString &socketId);
  static QString subscribed(const QString &channel);

 private:
  void accept();
  QWebSocketServer server_;
  std::vector<QWebSocket *> sockets_;
};

// Runs the event loop until `done` holds; false when it did not within `limitMs`.
bool waitFor(const std::function<bool()> &done, int limitMs = 10000);

}  // namespace hv::test
