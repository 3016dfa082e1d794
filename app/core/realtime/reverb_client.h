#pragma once

#include "core/async/clock.h"
#include "core/json.h"
#include "core/realtime/realtime_config.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <optional>

namespace hv {

// One application event of the subscribed channel.
struct RealtimeEvent {
  QString event;               // empty when the frame had none
  Json data = Json::object();  // always an object; empty when absent or unreadable
};

// Keeps one WebSocket to the Pusher-protocol (version 7) realtime server, subscribes to one
// private channel and hands its application events to the owner. Signals broadcast: a
// listener sees only what is emitted after it connected.
class ReverbClient : public QObject {
  Q_OBJECT
 public:
  // Obtains the signature of a private channel; none when the service refuses.
  using Authoriser =
      std::function<QCoro::Task<std::optional<QString>>(QString channelName, QString socketId)>;

  // `ssl` replaces the default TLS settings of wss connections (for example to trust a
  // private certificate authority); peers are always verified. Timers come from the clock
  // installed when the client is made.
  ReverbClient(Authoriser authoriser, RealtimeConfig config,
               std::optional<QSslConfiguration> ssl = std::nullopt, QObject *parent = nullptr);
  // Timers from `clock`, as the holder that owns the client has them.
  ReverbClient(Authoriser authoriser, RealtimeConfig config, Clock &clock,
               std::optional<QSslConfiguration> ssl = std::nullopt, QObject *parent = nullptr);
  ~ReverbClient() override;

  // Opens the connection and subscribes to `channelName` once the server accepts it.
  // Completes once the socket is open and listened to, or its failure (no connection, a
  // failed handshake, or none within 10 s) was reported and a reconnect scheduled; never
  // fails. Called once per client.
  QCoro::Task<> connect(QString channelName);

  // The last status emitted: true only while the subscription is live.
  bool connected() const { return connected_; }

  // Ends the client for good: no reconnect, no further signal (not even a last false).
  void dispose();

  // Handles one incoming frame as the socket's listener does. Public so that tests and the
  // fuzzer can feed frames without a server.
  void handleFrame(const QByteArray &frame, bool isText);

  const RealtimeConfig &config() const { return config_; }

 signals:
  // One application event of the subscribed channel.
  void eventReceived(const hv::RealtimeEvent &event);
  // true: the subscription is live. false: realtime is off, the connection failed or
  // closed, the server reported an error, or the authoriser refused or failed; the owner
  // polls until the next true.
  void statusChanged(bool connected);

 private:
  QCoro::Task<> open();
  void onMessage(const QByteArray &frame, bool isText);
  void onClosed(quint64 socketGeneration);
  QCoro::Task<> subscribe();
  void send(const Json &frame);
  void setStatus(bool value);
  void scheduleReconnect();
  // A connection that could not be made usable: status false, then a reconnect.
  void failAttempt();

  void attachListener(QWebSocket *socket, quint64 socketGeneration);
  void dropSocket();

  Authoriser authoriser_;
  RealtimeConfig config_;
  std::optional<QSslConfiguration> ssl_;
  Clock &clock_;
  bool sourcesClosed_ = false;
  QPointer<QWebSocket> socket_;
  quint64 socketGeneration_ = 0;  // bumped whenever the socket is replaced or dropped
  std::unique_ptr<HvTimer> reconnectTimer_;
  std::optional<QString> socketId_;
  std::optional<QString> channelName_;
  qint64 reconnectAttempts_ = 0;
  bool closedByOwner_ = false;
  bool connected_ = false;
  bool statusPublished_ = false;
};

}  // namespace hv

Q_DECLARE_METATYPE(hv::RealtimeEvent)
