#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QSslSocket;
class QTcpSocket;

namespace hv::test {

// Stands on 127.0.0.1 between the client and the development service and breaks what the
// test asks for, at the level of bytes on the wire: late, cut, reset or wrong answers, TLS
// with a bad certificate, and dropped realtime connections. Every request goes to the
// service on a connection of its own, so that one held answer never blocks another.
class FaultProxy : public QObject {
  Q_OBJECT
 public:
  enum class Fault {
    None,
    Delay,            // the service answers; the answer is held back for delay()
    StallBody,        // the head and half the body come, then nothing more
    ServerError,      // 500 without a body, before the service sees the request
    ServerErrorJson,  // 500 with a JSON error text, before the service sees the request
    BadGateway,       // 502 with an HTML page, before the service sees the request
    MalformedJson,    // 200 with a JSON content type and a body that is not JSON
    TruncatedJson,    // the service's answer with its JSON body cut in half, length to match
    ResetMidAnswer,   // the head and half the body of the service's answer, then a TCP reset
    HangUp,           // the connection closes without an answer, before the service sees it
    StallHandshake,   // https only: connections are accepted and the handshake never answered
    StallRequest,     // the request body is not read past its head, so the client's upload stalls
  };
  static const char *name(Fault fault);
  // Whether the service has done the work by the time the client sees the fault.
  static bool reachesService(Fault fault);

  // `upstreamApiBaseUrl` is the service's API base, such as "http://127.0.0.1:4123/api".
  explicit FaultProxy(const QString &upstreamApiBaseUrl);
  ~FaultProxy() override;

  // The proxy's API base with the service's path; https once useTls was called.
  QString apiBaseUrl() const;
  // Sends what comes next to another service (after a restart on other ports).
  void repoint(const QString &upstreamApiBaseUrl, const QString &upstreamRealtimeUrl = {});

  // Serves https with this certificate from the next connection on.
  void useTls(const QSslCertificate &certificate, const QSslKey &key);

  // Breaks the answers to requests whose method and path end match (empty: any). The rule
  // added last wins; Fault::None as a rule lets matching requests through.
  void setFault(Fault fault, QByteArray method = {}, QByteArray pathEnd = {});
  void clearFaults();
  void setDelay(std::chrono::milliseconds delay) { delay_ = delay; }

  // Closes every realtime connection that runs through the proxy; the count closed.
  int dropRealtime();
  int realtimeConnections() const;
  // The realtime settings of the service are rewritten to lead through the proxy; off,
  // the client talks to the realtime server directly.
  void setRelayRealtime(bool relay) { relayRealtime_ = relay; }

  int faulted() const { return faulted_; }
  int forwarded() const { return forwarded_; }

 private:
  struct Exchange;
  struct Pipe;
  void accept(qintptr descriptor);
  void onRequest(QSslSocket *client, const QByteArray &request);
  void answer(const std::shared_ptr<Exchange> &exchange, Fault fault);
  void acceptRealtime();
  Fault faultFor(const QByteArray &method, const QByteArray &path) const;

  class Listener;
  std::unique_ptr<Listener> listener_;
  QTcpServer relay_;
  QString upstreamHost_;
  quint16 upstreamPort_ = 0;
  QString apiPath_;
  QString realtimeHost_;
  quint16 realtimePort_ = 0;
  bool relayRealtime_ = true;

  struct Rule {
    QByteArray method;
    QByteArray pathEnd;
    Fault fault;
  };
  std::vector<Rule> rules_;
  std::chrono::milliseconds delay_{60000};
  QSslCertificate certificate_;
  QSslKey key_;
  std::vector<std::shared_ptr<Pipe>> pipes_;
  int faulted_ = 0;
  int forwarded_ = 0;
};

// Certificates made at test time with the openssl tool: a certificate authority that this
// process trusts from construction on, and leaf certificates it signs.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();  // the process trusts what it trusted before

  struct Leaf {
    QSslCertificate certificate;
    QSslKey key;
  };
  // A leaf for `ip` (an address such as "127.0.0.1") or, when `dnsName` is set, for that
  // name only; expired ones ended before they began.
  Leaf leaf(const QString &ip, const QString &dnsName = {}, bool expired = false);

 private:
  void openssl(const QStringList &arguments);
  QTemporaryDir dir_;
  int serial_ = 0;
  QList<QSslCertificate> savedCas_;
};

}  // namespace hv::test
