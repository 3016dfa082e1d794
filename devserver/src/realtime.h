#pragma once
// Pusher channel protocol (version 7) server over WebSocket: connection set-up,
// ping/pong with activity time-out, signed private-channel subscriptions and server events.
#include "http.h"
#include "options.h"

#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QWebSocketServer;
class QWebSocket;
class QTimer;
class QSslConfiguration;

namespace hv {

// Largest WebSocket frame or message accepted from a client; anything bigger closes the connection
// (1009).
inline constexpr quint64 kMaxSocketMessageBytes = 64 * 1024;

class Realtime : public QObject {
  Q_OBJECT
 public:
  // Whether a member may (still) read a private channel; asked again on every subscription.
  using ChannelGuard = std::function<bool(std::int64_t userId, const std::string &channel)>;

  Realtime(const Options &options, QObject *parent = nullptr);
  ~Realtime() override;

  bool listen(const QHostAddress &address, quint16 port, const QSslConfiguration *ssl);
  quint16 port() const;

  // "key:hex(HMAC-SHA256(secret, socket_id:channel))"
  std::string sign(const std::string &socketId, const std::string &channel) const;
  bool hasSocket(const std::string &socketId) const;
  // The authenticated member behind a socket, learnt when the service authorises one of its
  // channels. False when the socket is unknown or already belongs to another member.
  bool bindUser(const std::string &socketId, std::int64_t userId);
  void setChannelGuard(ChannelGuard guard) { channelGuard_ = std::move(guard); }

  // Sends to every subscriber of `channel`; makeData builds the payload for the receiving member (0
  // = unknown).
  void publish(const std::string &channel, const std::string &event,
               const std::function<Json(std::int64_t userId)> &makeData,
               std::int64_t exceptUser = 0, const std::string &exceptSocket = {});
  // Ends a member's subscriptions to a channel (after a kick or a ban).
  void dropUser(const std::string &channel, std::int64_t userId);
  bool isOnline(std::int64_t userId) const;
  std::size_t connectionCount() const { return connections_.size(); }

 private:
  struct Connection {
    QWebSocket *socket = nullptr;
    std::string socketId;
    std::int64_t userId = 0;
    std::set<std::string> channels;
    QTimer *timer = nullptr;
    bool awaitingPong = false;
  };

  void onNewConnection();
  void onText(QWebSocket *socket, const QString &text);
  void onTimer(QWebSocket *socket);
  void touch(Connection &c);
  void send(QWebSocket *socket, const Json &frame);
  void sendError(QWebSocket *socket, std::optional<int> code, const std::string &message);
  void refuse(QWebSocket *socket, int code, const std::string &reason);
  void subscribe(Connection &c, const Json &data);
  void remove(QWebSocket *socket);

  const Options &options_;
  ChannelGuard channelGuard_;
  std::unique_ptr<QWebSocketServer> server_;
  std::map<QWebSocket *, Connection> connections_;
  std::map<std::string, QWebSocket *> bySocketId_;
};

}  // namespace hv
