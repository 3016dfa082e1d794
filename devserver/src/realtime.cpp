/*
 * Speaks version 7 of the Pusher protocol over WebSockets: handshake, subscriptions, keepalive and
 * delivery of events. An accepted socket has one entry in connections_ and its id one in
 * bySocketId_; onNewConnection adds the pair and remove() takes it out, and the rest relies on
 * both maps agreeing. For a private channel the order matters: the client receives its socket id,
 * the socket is bound to a member by bindUser, and the signature made by sign() comes back in the
 * subscribe frame. publish() then delivers to connections that hold the channel.
 */
#include "realtime.h"

#include "crypto.h"

#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QSslConfiguration>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <algorithm>
#include <cmath>

namespace hv {

namespace {
// Pusher close codes; the range tells the client what to do next: 4000-4099 do not reconnect
// unchanged, 4100-4199 reconnect after a pause, 4200-4299 reconnect at once. Errors about a single
// frame leave the connection open and carry no code, as Pusher sends them, except refused
// authorisations, which carry 4009.
constexpr int kAppNotFound = 4001;
constexpr int kBadProtocolFormat = 4006;
constexpr int kUnsupportedProtocol = 4007;
constexpr int kNoProtocol = 4008;
constexpr int kUnauthorized = 4009;
constexpr int kPongTimeout = 4201;

// Rounds instead of truncating, so fractions survive: 0.25 seconds becomes 250 ms.
int toMs(double seconds) { return static_cast<int>(std::lround(seconds * 1000.0)); }

// A leading zero becomes 1, so "042" turns into "142" and the result keeps its length when read as
// a number. count must be at least 1, because out[0] is accessed.
std::string randomDigits(int count) {
  std::string out;
  for (unsigned char c : crypto::randomBytes(static_cast<std::size_t>(count)))
    out.push_back(static_cast<char>('0' + c % 10));
  if (out[0] == '0') out[0] = '1';
  return out;
}
}  // namespace

Realtime::Realtime(const Options &options, QObject *parent) : QObject(parent), options_(options) {}

Realtime::~Realtime() {
  for (auto &[socket, c] : connections_) {
    // abort() can emit disconnected at once, and its handler would erase from the map this loop
    // walks. Cutting the signals first prevents that. Deletion is direct, as the event loop may no
    // longer run a deleteLater.
    socket->disconnect(this);
    socket->abort();
    delete socket;
  }
}

// A null ssl gives plain ws. Returns false when the address or port cannot be bound.
bool Realtime::listen(const QHostAddress &address, quint16 port, const QSslConfiguration *ssl) {
  server_ = std::make_unique<QWebSocketServer>(
      QStringLiteral("halvarn-devserver"),
      ssl ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode);
  if (ssl) server_->setSslConfiguration(*ssl);
  if (!server_->listen(address, port)) return false;
  connect(server_.get(), &QWebSocketServer::newConnection, this, &Realtime::onNewConnection);
  return true;
}

// The actual port, which differs from the requested one when that was 0; before listen() it is 0.
quint16 Realtime::port() const { return server_ ? server_->serverPort() : 0; }

// Signs "socketId:channel", so a signature fits neither another connection nor another channel.
// The result has the form "key:hex".
std::string Realtime::sign(const std::string &socketId, const std::string &channel) const {
  return options_.appKey + ":" +
         crypto::hmacSha256Hex(options_.appSecret, socketId + ":" + channel);
}

bool Realtime::hasSocket(const std::string &socketId) const {
  return bySocketId_.contains(socketId);
}

// False for an unknown socket id or one already held by another member; repeating the call for the
// same member succeeds. Zero marks an unbound socket, so a real userId must not be 0.
bool Realtime::bindUser(const std::string &socketId, std::int64_t userId) {
  auto it = bySocketId_.find(socketId);
  if (it == bySocketId_.end()) return false;
  auto &c = connections_[it->second];
  // A socket belongs to the first member that authorised on it; nobody else may take it over.
  if (c.userId == 0) c.userId = userId;
  return c.userId == userId;
}

// dump() throws on invalid UTF-8 by default; the replace handler substitutes such bytes, so one
// bad string cannot abort a delivery.
void Realtime::send(QWebSocket *socket, const Json &frame) {
  socket->sendTextMessage(
      QString::fromStdString(frame.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void Realtime::sendError(QWebSocket *socket, std::optional<int> code, const std::string &message) {
  send(socket,
       Json{{"event", "pusher:error"},
            {"data", Json{{"code", code ? Json(*code) : Json(nullptr)}, {"message", message}}}});
}

// For sockets that never entered connections_: remove() would not find them, so they release
// themselves once disconnected. The error frame goes out before the close, while the socket can
// still send.
void Realtime::refuse(QWebSocket *socket, int code, const std::string &reason) {
  sendError(socket, code, reason);
  socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), QString::fromStdString(reason));
  connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
}

void Realtime::onNewConnection() {
  while (server_->hasPendingConnections()) {
    QWebSocket *socket = server_->nextPendingConnection();
    socket->setParent(this);  // the server does not own it; refused sockets must not outlive us
    // Frames are buffered whole before they reach us; Qt closes with 1009 beyond the limit.
    socket->setMaxAllowedIncomingFrameSize(kMaxSocketMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxSocketMessageBytes);
    const QUrl url = socket->requestUrl();
    const QUrlQuery query(url);
    const QString protocol = query.queryItemValue(QStringLiteral("protocol"));
    // toInt() by itself would accept a sign or surrounding spaces. A present but empty value
    // counts as malformed here, while a missing one was answered separately. A number too large
    // converts to 0 and is refused as unsupported.
    const bool numeric =
        !protocol.isEmpty() && std::all_of(protocol.begin(), protocol.end(), [](QChar ch) {
          return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
        });
    if (url.path() != QStringLiteral("/app/") + QString::fromStdString(options_.appKey)) {
      refuse(socket, kAppNotFound, "Application does not exist");
      continue;
    }
    if (!query.hasQueryItem(QStringLiteral("protocol"))) {
      refuse(socket, kNoProtocol, "No protocol version supplied");
      continue;
    }
    if (!numeric) {
      refuse(socket, kBadProtocolFormat, "Invalid version string format");
      continue;
    }
    if (protocol.toInt() != 7) {
      refuse(socket, kUnsupportedProtocol, "Unsupported protocol version");
      continue;
    }

    Connection c;
    c.socket = socket;
    do c.socketId = randomDigits(9) + "." + randomDigits(9);
    while (bySocketId_.contains(c.socketId));
    // Being a child of the socket, the timer is destroyed with it.
    c.timer = new QTimer(socket);
    c.timer->setSingleShot(true);
    connect(c.timer, &QTimer::timeout, this, [this, socket] { onTimer(socket); });
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { onText(socket, text); });
    // The content of binary frames is ignored, but they prove the peer is alive.
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray &) {
      if (auto it = connections_.find(socket); it != connections_.end()) touch(it->second);
    });
    // This is the WebSocket control frame; the pusher:pong text event arrives through onText
    // instead.
    connect(socket, &QWebSocket::pong, this, [this, socket](quint64, const QByteArray &) {
      if (auto it = connections_.find(socket); it != connections_.end()) touch(it->second);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { remove(socket); });
    // Must precede the move on the next statement, which may leave c.socketId empty.
    bySocketId_[c.socketId] = socket;
    auto &stored = connections_[socket] = std::move(c);
    touch(stored);
    // Clients are told whole seconds, rounded up and at least 1: 0.2 becomes 1 and 30.5 becomes
    // 31. The timer itself keeps the exact fraction.
    const int activity = std::max(1, static_cast<int>(std::ceil(options_.activityTimeout)));
    const Json established{{"socket_id", stored.socketId}, {"activity_timeout", activity}};
    // Here data is JSON text inside a string, as Pusher clients expect for this event, hence the
    // inner dump().
    send(socket, Json{{"event", "pusher:connection_established"}, {"data", established.dump()}});
  }
}

// Any sign of life ends a pending wait for a pong and restarts the silence period; start() on a
// running timer begins it anew.
void Realtime::touch(Connection &c) {
  c.awaitingPong = false;
  c.timer->start(toMs(options_.activityTimeout));
}

// One timer serves two phases. With the defaults, 30 seconds of silence bring a ping and 15 more
// without activity close the connection, 45 in total.
void Realtime::onTimer(QWebSocket *socket) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  auto &c = it->second;
  if (!c.awaitingPong) {
    c.awaitingPong = true;
    send(socket, Json{{"event", "pusher:ping"}, {"data", Json::object()}});
    c.timer->start(toMs(options_.pongTimeout));
    return;
  }
  socket->close(static_cast<QWebSocketProtocol::CloseCode>(kPongTimeout),
                QStringLiteral("Pong reply not received"));
  // A dead peer may not finish the closing handshake, so the entry goes now instead of on
  // disconnected. From here on c is dangling.
  remove(socket);
}

void Realtime::onText(QWebSocket *socket, const QString &text) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  auto &c = it->second;
  // Comes before parsing, so even a malformed frame counts as activity.
  touch(c);
  Json frame = Json::parse(text.toStdString(), nullptr, false);
  if (frame.is_discarded() || !frame.is_object() || !frame.contains("event") ||
      !frame["event"].is_string()) {
    sendError(socket, std::nullopt, "Invalid message format");
    return;
  }
  const std::string event = frame["event"].get<std::string>();
  Json data = frame.contains("data") ? frame["data"] : Json::object();
  // Text that does not decode becomes an empty object, so a subscribe then fails with the
  // missing-channel error.
  if (data.is_string()) {  // some clients send data as JSON text
    Json decoded = Json::parse(data.get<std::string>(), nullptr, false);
    data = decoded.is_discarded() ? Json::object() : decoded;
  }
  if (event == "pusher:ping") {
    send(socket, Json{{"event", "pusher:pong"}, {"data", Json::object()}});
  } else if (event == "pusher:pong") {
    // activity already recorded
  } else if (event == "pusher:subscribe") {
    subscribe(c, data);
  } else if (event == "pusher:unsubscribe") {
    if (data.is_object() && data.contains("channel") && data["channel"].is_string())
      c.channels.erase(data["channel"].get<std::string>());
  } else if (event.starts_with("client-")) {
    sendError(socket, kUnauthorized, "Client events are not enabled");
  }
  // Other events are ignored, as the protocol allows.
}

// Names without the private- or presence- prefix need no signature and no bound member. A refused
// request gets an error frame and the connection stays open.
void Realtime::subscribe(Connection &c, const Json &data) {
  if (!data.is_object() || !data.contains("channel") || !data["channel"].is_string()) {
    sendError(c.socket, std::nullopt, "Subscription requires a channel");
    return;
  }
  const std::string channel = data["channel"].get<std::string>();
  if (channel.empty() || channel.size() > 200) {
    sendError(c.socket, std::nullopt, "Invalid channel name");
    return;
  }
  if (channel.starts_with("presence-")) {
    sendError(c.socket, std::nullopt, "Presence channels are not supported");
    return;
  }
  if (channel.starts_with("private-")) {
    const std::string auth =
        data.contains("auth") && data["auth"].is_string() ? data["auth"].get<std::string>() : "";
    // A missing auth is an empty string here and cannot match, since a signature contains at least
    // the colon.
    if (!crypto::constantTimeEquals(auth, sign(c.socketId, channel))) {
      sendError(c.socket, kUnauthorized, "Invalid signature for channel " + channel);
      return;
    }
    // A signature stays valid for the socket's lifetime, so membership is checked again: a kicked
    // or banned member replaying the old subscribe frame must not get back in.
    if (c.userId == 0 || !channelGuard_ || !channelGuard_(c.userId, channel)) {
      // Also ends a subscription the socket still had. Without a guard installed, private channels
      // are refused altogether.
      c.channels.erase(channel);
      sendError(c.socket, kUnauthorized, "Subscription to " + channel + " refused");
      return;
    }
  }
  c.channels.insert(channel);
  send(c.socket, Json{{"event", "pusher_internal:subscription_succeeded"},
                      {"channel", channel},
                      {"data", "{}"}});
}

// makeData runs once per recipient with that member's id, or 0 for an unbound socket, so the
// payload can differ between readers. An exceptUser of 0 and an empty exceptSocket exclude nobody.
void Realtime::publish(const std::string &channel, const std::string &event,
                       const std::function<Json(std::int64_t)> &makeData, std::int64_t exceptUser,
                       const std::string &exceptSocket) {
  for (auto &[socket, c] : connections_) {
    if (!c.channels.contains(channel)) continue;
    if (exceptUser != 0 && c.userId == exceptUser) continue;
    if (!exceptSocket.empty() && c.socketId == exceptSocket) continue;
    send(socket, Json{{"event", event}, {"channel", channel}, {"data", makeData(c.userId).dump()}});
  }
}

// Takes the channel from each of the member's sockets but leaves them open and bound. The guard
// has to refuse the member by then, or the old subscribe frame would be accepted again.
void Realtime::dropUser(const std::string &channel, std::int64_t userId) {
  for (auto &[socket, c] : connections_) {
    if (c.userId == userId && c.channels.erase(channel)) {
      send(socket, Json{{"event", "pusher_internal:subscription_ended"},
                        {"channel", channel},
                        {"data", "{}"}});
    }
  }
}

// One bound socket is enough. Sockets that have not authorised carry 0 and do not count for a real
// member.
bool Realtime::isOnline(std::int64_t userId) const {
  for (const auto &[socket, c] : connections_)
    if (c.userId == userId) return true;
  return false;
}

// Reached from the disconnected signal and from the pong timeout; a second call finds no entry and
// does nothing.
void Realtime::remove(QWebSocket *socket) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  bySocketId_.erase(it->second.socketId);
  // disconnect(this) below covers the socket's signals but not those of the timer, which could
  // still fire before the deferred deletion.
  it->second.timer->stop();
  connections_.erase(it);
  socket->disconnect(this);
  // Deferred because this can run inside a signal of that same socket.
  socket->deleteLater();
}

}  // namespace hv
