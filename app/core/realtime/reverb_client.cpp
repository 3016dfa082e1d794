#include "core/realtime/reverb_client.h"

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace hv {
namespace {

constexpr qint64 kMaxReconnectAttempts = 6;
constexpr qint64 kFirstDelayMs = 1000;
constexpr qint64 kMaxDelayMs = 30000;
// A server that accepts the connection but never completes the opening handshake would
// otherwise hold the client (and the owner waiting for a status) forever.
constexpr std::chrono::milliseconds kHandshakeLimit{10000};
// Qt 6.4 names the signal error(), overloaded with the getter.
constexpr auto kSocketError =
    static_cast<void (QWebSocket::*)(QAbstractSocket::SocketError)>(&QWebSocket::error);

// Waits for the end of a socket's opening handshake: true when it succeeded, false on an
// error, a close or the socket's destruction. Connected before the socket is opened, since
// QWebSocket reports some failures (an invalid URL) from within open().
class HandshakeWait {
 public:
  explicit HandshakeWait(QWebSocket *socket) {
    links_.push_back(
        QObject::connect(socket, &QWebSocket::connected, socket, [this]() { finish(true); }));
    links_.push_back(
        QObject::connect(socket, &QWebSocket::disconnected, socket, [this]() { finish(false); }));
    links_.push_back(QObject::connect(socket, kSocketError, socket,
                                      [this](QAbstractSocket::SocketError) { finish(false); }));
    links_.push_back(
        QObject::connect(socket, &QObject::destroyed, socket, [this]() { finish(false); }));
  }
  ~HandshakeWait() { unlink(); }
  HandshakeWait(const HandshakeWait &) = delete;
  HandshakeWait &operator=(const HandshakeWait &) = delete;

  bool finished() const { return result_.has_value(); }
  // Gives up on the handshake when `limit` fires first.
  void expireOn(HvTimer *limit) {
    links_.push_back(
        QObject::connect(limit, &HvTimer::timeout, limit, [this]() { finish(false); }));
  }

  // co_await handshake.done(): resumes with the outcome.
  auto done() {
    struct Awaiter {
      HandshakeWait *wait;
      bool await_ready() const noexcept { return wait->result_.has_value(); }
      void await_suspend(std::coroutine_handle<> waiter) noexcept { wait->waiter_ = waiter; }
      bool await_resume() const noexcept { return wait->result_.value_or(false); }
    };
    return Awaiter{this};
  }

 private:
  void finish(bool ok) {
    if (result_) return;
    result_ = ok;
    unlink();
    if (waiter_) std::exchange(waiter_, {}).resume();
  }
  void unlink() {
    for (const auto &link : links_) QObject::disconnect(link);
    links_.clear();
  }

  std::vector<QMetaObject::Connection> links_;
  std::optional<bool> result_;
  std::coroutine_handle<> waiter_;
};

// A timer that may be the one whose timeout resumed the waiting coroutine: it is stopped at
// once and deleted once that signal has returned.
struct StopAndDeleteLater {
  void operator()(HvTimer *timer) const {
    timer->stop();
    timer->deleteLater();
  }
};

// The `data` member as an object: JSON text of an object is decoded, an object is taken
// as it is, anything else gives an empty object.
Json frameData(const Json &frame) {
  const auto it = frame.find("data");
  if (it == frame.end()) return Json::object();
  if (it->is_object()) return *it;
  if (it->is_string()) {
    const auto &text = it->get_ref<const std::string &>();
    if (text.empty()) return Json::object();
    Json decoded = parseJson(QByteArray(text.data(), qsizetype(text.size())));
    if (!decoded.is_discarded() && decoded.is_object()) return decoded;
  }
  return Json::object();
}

}  // namespace

ReverbClient::ReverbClient(Authoriser authoriser, RealtimeConfig config,
                           std::optional<QSslConfiguration> ssl, QObject *parent)
    : ReverbClient(std::move(authoriser), std::move(config), Clock::instance(), std::move(ssl),
                   parent) {}

ReverbClient::ReverbClient(Authoriser authoriser, RealtimeConfig config, Clock &clock,
                           std::optional<QSslConfiguration> ssl, QObject *parent)
    : QObject(parent),
      authoriser_(std::move(authoriser)),
      config_(std::move(config)),
      ssl_(std::move(ssl)),
      clock_(clock) {}

ReverbClient::~ReverbClient() {
  // The owner may end the client from inside one of the socket's signals; the socket must
  // then outlive this call, so it goes by deleteLater() rather than with its parent.
  if (socket_) socket_->setParent(nullptr);
  dispose();
}

QCoro::Task<> ReverbClient::connect(QString channelName) {
  // A disposed client stays ended; it must not open a socket nobody listens to.
  if (sourcesClosed_) co_return;
  channelName_ = std::move(channelName);
  closedByOwner_ = false;
  if (!config_.usable()) {
    setStatus(false);
    co_return;
  }
  co_await open();
}

void ReverbClient::dispose() {
  closedByOwner_ = true;
  sourcesClosed_ = true;
  if (reconnectTimer_) reconnectTimer_->stop();
  dropSocket();
}

void ReverbClient::handleFrame(const QByteArray &frame, bool isText) { onMessage(frame, isText); }

QCoro::Task<> ReverbClient::open() {
  QPointer<ReverbClient> self(this);
  dropSocket();
  auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  if (ssl_) {
    QSslConfiguration ssl = *ssl_;
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);  // a custom setting never turns checks off
    socket->setSslConfiguration(ssl);
  }
  socket_ = socket;
  const quint64 generation = ++socketGeneration_;

  HandshakeWait handshake(socket);
  socket->open(config_.uri());
  std::unique_ptr<HvTimer, StopAndDeleteLater> limit;
  if (!handshake.finished()) {
    limit.reset(clock_.createTimer().release());
    handshake.expireOn(limit.get());
    limit->start(kHandshakeLimit, true);
  }
  const bool opened = co_await handshake.done();
  // The owner may have disposed the client, or a newer socket replaced this one, while the
  // handshake ran.
  if (!self || generation != socketGeneration_) co_return;
  if (!opened) {
    // Also ends a handshake that ran out of time, which is still waiting on the server.
    dropSocket();
    failAttempt();
    co_return;
  }
  attachListener(socket, generation);
}

void ReverbClient::attachListener(QWebSocket *socket, quint64 generation) {
  QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                   [this, generation](const QString &message) {
                     if (generation == socketGeneration_) onMessage(message.toUtf8(), true);
                   });
  QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                   [this, generation](const QByteArray &message) {
                     if (generation == socketGeneration_) onMessage(message, false);
                   });
  QObject::connect(socket, kSocketError, this,
                   [this, generation](QAbstractSocket::SocketError) { onClosed(generation); });
  QObject::connect(socket, &QWebSocket::disconnected, this,
                   [this, generation]() { onClosed(generation); });
}

void ReverbClient::dropSocket() {
  QWebSocket *socket = socket_;
  socket_ = nullptr;
  ++socketGeneration_;
  if (!socket) return;
  // Cancel the listener first so that closing it produces no close handling.
  QObject::disconnect(socket, nullptr, this, nullptr);
  if (socket->state() == QAbstractSocket::ConnectedState) {
    socket->close();
  } else {
    socket->abort();
  }
  // Deferred: this may run inside one of the socket's own signals.
  socket->deleteLater();
}

void ReverbClient::onMessage(const QByteArray &frame, bool isText) {
  if (!isText) return;
  const Json message = parseJson(frame);
  if (message.is_discarded() || !message.is_object()) return;

  const auto eventIt = message.find("event");
  const QString event = eventIt == message.end() ? QString() : jsonText(*eventIt);
  Json data = frameData(message);

  if (event == QLatin1String("pusher:connection_established")) {
    const auto id = data.find("socket_id");
    socketId_ =
        id == data.end() || id->is_null() ? std::nullopt : std::optional<QString>(jsonText(*id));
    // Runs on its own; the frame handler does not wait for the authoriser.
    subscribe();
    return;
  }
  if (event == QLatin1String("pusher:ping")) {
    send(Json{{"event", "pusher:pong"}, {"data", Json::object()}});
    return;
  }
  if (event == QLatin1String("pusher_internal:subscription_succeeded")) {
    reconnectAttempts_ = 0;
    setStatus(true);
    return;
  }
  if (event == QLatin1String("pusher:error")) {
    setStatus(false);
    return;
  }
  if (event.startsWith(QLatin1String("pusher"))) return;

  const auto channel = message.find("channel");
  if (channel != message.end() && !channel->is_null() &&
      (!channelName_ || jsonText(*channel) != *channelName_)) {
    return;
  }
  if (sourcesClosed_) return;
  emit eventReceived(RealtimeEvent{event, std::move(data)});
}

void ReverbClient::onClosed(quint64 generation) {
  if (generation != socketGeneration_) return;
  // A broken connection reports an error and then its end; the socket is done after the
  // first, so the second is not a further failure.
  ++socketGeneration_;
  QPointer<ReverbClient> self(this);
  setStatus(false);
  // A listener of the status may have ended or destroyed the client.
  if (!self || closedByOwner_) return;
  scheduleReconnect();
}

void ReverbClient::failAttempt() {
  QPointer<ReverbClient> self(this);
  // Repeated failures while already reported down would only make the owner poll again
  // at once; it keeps its own schedule.
  if (!statusPublished_ || connected_) setStatus(false);
  if (!self) return;
  scheduleReconnect();
}

QCoro::Task<> ReverbClient::subscribe() {
  if (!socketId_ || !channelName_) co_return;
  QPointer<ReverbClient> self(this);
  const quint64 generation = socketGeneration_;
  const QString channelName = *channelName_;
  const QString socketId = *socketId_;
  // A copy: a capturing coroutine lambda keeps pointing into the callable it was called on,
  // which must outlive the wait even if the client does not.
  const Authoriser authoriser = authoriser_;

  std::optional<QString> auth;
  bool failed = false;
  try {
    auto authorising = authoriser(channelName, socketId);
    auth = co_await std::move(authorising);
  } catch (...) {
    failed = true;
  }
  // Nothing more after a dispose, and a signature for a socket that has since been replaced
  // is useless on the new one.
  if (!self || sourcesClosed_ || generation != socketGeneration_) co_return;
  if (failed) {
    // The service could not be asked (an error status, a time-out, no network): unlike a
    // refusal this says nothing about the channel and may pass. The connection is useless
    // without a subscription, so it counts as a failed attempt: the owner polls meanwhile,
    // and a fresh connection (with a fresh socket id) asks again on the reconnect schedule.
    dropSocket();
    failAttempt();
    co_return;
  }
  if (!auth) {
    setStatus(false);
    co_return;
  }
  Json data = Json::object();
  data["auth"] = toStd(*auth);
  data["channel"] = toStd(channelName);
  send(Json{{"event", "pusher:subscribe"}, {"data", std::move(data)}});
}

void ReverbClient::send(const Json &frame) {
  if (!socket_) return;
  // QWebSocket reports write failures through its signals, never by throwing.
  socket_->sendTextMessage(QString::fromUtf8(dumpJson(frame)));
}

void ReverbClient::setStatus(bool value) {
  connected_ = value;
  statusPublished_ = true;
  if (!sourcesClosed_) emit statusChanged(value);
}

void ReverbClient::scheduleReconnect() {
  if (closedByOwner_) return;
  if (reconnectAttempts_ >= kMaxReconnectAttempts) return;
  const qint64 delay =
      std::clamp<qint64>(kFirstDelayMs << reconnectAttempts_, kFirstDelayMs, kMaxDelayMs);
  ++reconnectAttempts_;
  if (!reconnectTimer_) {
    // One timer, restarted: a reconnect can be scheduled from inside its own timeout.
    reconnectTimer_ = clock_.createTimer();
    QObject::connect(reconnectTimer_.get(), &HvTimer::timeout, this, [this]() {
      if (closedByOwner_) return;
      dropSocket();
      open();
    });
  }
  reconnectTimer_->stop();
  reconnectTimer_->start(std::chrono::milliseconds(delay), true);
}

}  // namespace hv
