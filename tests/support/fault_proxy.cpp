/*
 * Accepts HTTP or HTTPS requests, looks up the newest matching fault rule, and either answers by
 * itself or forwards the request and spoils the service's answer on the way back. A request passes
 * from accept(), which gathers its bytes, through onRequest() to answer(), with an Exchange
 * holding the state in between. Realtime connections take another path: answer() rewrites the
 * realtime settings to name the relay port, and acceptRealtime() then copies bytes both ways. All
 * of it runs on socket signals, so it needs a running event loop. The certificate half drives the
 * openssl tool and changes the process-wide default TLS configuration.
 */
#include "fault_proxy.h"

#include "core/json.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <sys/socket.h>

#include <stdexcept>

namespace hv::test {
namespace {

struct Message {
  QByteArray head;  // without the blank line
  QByteArray body;
};

// Without a blank line everything counts as head and the body is empty, so callers that may hold a
// partial answer look for the blank line themselves.
Message split(const QByteArray &bytes) {
  const qsizetype end = bytes.indexOf("\r\n\r\n");
  if (end < 0) return {bytes, {}};
  return {bytes.left(end), bytes.mid(end + 4)};
}

// The Content-Length of a head, or -1 when it announces none.
qint64 contentLength(const QByteArray &head) {
  // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes off
  // the number.
  for (const QByteArray &line : head.split('\n')) {
    if (line.toLower().startsWith("content-length:")) return line.mid(15).trimmed().toLongLong();
  }
  return -1;
}

// The head with its framing replaced: the given body length and a connection that closes.
QByteArray reframed(const QByteArray &head, qint64 length) {
  QByteArray out;
  for (QByteArray line : head.split('\n')) {
    line = line.trimmed();
    const QByteArray lower = line.toLower();
    // The old framing headers must go, since the body may have been cut or replaced and a second,
    // differing length would contradict the one added below.
    if (line.isEmpty() || lower.startsWith("connection:") || lower.startsWith("content-length:") ||
        lower.startsWith("transfer-encoding:") || lower.startsWith("keep-alive:"))
      continue;
    out += line + "\r\n";
  }
  return out + "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
}

QByteArray made(int status, const QByteArray &reason, const QByteArray &type,
                const QByteArray &body) {
  return reframed(
             "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type,
             body.size()) +
         body;
}

int statusOf(const QByteArray &head) { return head.split(' ').value(1).toInt(); }

// Ends the connection with a reset instead of an orderly close.
void reset(QTcpSocket *socket) {
  if (!socket) return;
  const qintptr fd = socket->socketDescriptor();
  if (fd >= 0) {
    // Lingering on with a timeout of zero makes the close discard unsent data and send a TCP
    // reset. It has to be set before abort() closes the descriptor.
    linger hard{1, 0};
    ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  socket->abort();
}

}  // namespace

const char *FaultProxy::name(Fault fault) {
  switch (fault) {
    case Fault::None:
      return "none";
    case Fault::Delay:
      return "delay";
    case Fault::StallBody:
      return "stall_body";
    case Fault::ServerError:
      return "server_error";
    case Fault::ServerErrorJson:
      return "server_error_json";
    case Fault::BadGateway:
      return "bad_gateway";
    case Fault::MalformedJson:
      return "malformed_json";
    case Fault::TruncatedJson:
      return "truncated_json";
    case Fault::ResetMidAnswer:
      return "reset_mid_answer";
    case Fault::HangUp:
      return "hang_up";
    case Fault::StallHandshake:
      return "stall_handshake";
    case Fault::StallRequest:
      return "stall_request";
  }
  return "?";
}

bool FaultProxy::reachesService(Fault fault) {
  // Keep this list in step with onRequest(): the faults it answers before forwarding belong under
  // the default branch.
  switch (fault) {
    case Fault::None:
    case Fault::Delay:
    case Fault::StallBody:
    case Fault::MalformedJson:
    case Fault::TruncatedJson:
    case Fault::ResetMidAnswer:
      return true;
    default:
      return false;
  }
}

// Hands every accepted connection over as a QSslSocket, encrypting it when TLS is on.
class FaultProxy::Listener : public QTcpServer {
 public:
  explicit Listener(FaultProxy &owner) : owner_(owner) {}

 protected:
  // The descriptor is handed on instead of being queued as a pending connection, so listener_
  // emits no newConnection; accept() takes charge of it.
  void incomingConnection(qintptr descriptor) override { owner_.accept(descriptor); }

 private:
  FaultProxy &owner_;
};

struct FaultProxy::Exchange {
  // The client may hang up and be deleted while the service is still working, so answer() checks
  // this pointer first.
  QPointer<QSslSocket> client;
  QByteArray method;
  QByteArray path;
  QByteArray answer;  // the service's, as read
};

struct FaultProxy::Pipe {
  // Both sockets delete themselves after disconnecting. A pipe whose two pointers are null is over
  // and can be removed.
  QPointer<QTcpSocket> client;
  QPointer<QTcpSocket> upstream;
};

FaultProxy::FaultProxy(const QString &upstreamApiBaseUrl)
    : listener_(std::make_unique<Listener>(*this)) {
  repoint(upstreamApiBaseUrl);
  // Port 0 lets the system pick a free port, which serverPort() reports afterwards.
  if (!listener_->listen(QHostAddress::LocalHost, 0) ||
      !relay_.listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("fault proxy cannot listen");
  }
  connect(&relay_, &QTcpServer::newConnection, this, &FaultProxy::acceptRealtime);
}

FaultProxy::~FaultProxy() {
  dropRealtime();
  listener_->close();
}

QString FaultProxy::apiBaseUrl() const {
  return QStringLiteral("%1://127.0.0.1:%2%3")
      .arg(certificate_.isNull() ? QStringLiteral("http") : QStringLiteral("https"))
      .arg(listener_->serverPort())
      .arg(apiPath_);
}

void FaultProxy::repoint(const QString &upstreamApiBaseUrl, const QString &upstreamRealtimeUrl) {
  const QUrl url(upstreamApiBaseUrl);
  upstreamHost_ = url.host();
  // QUrl::port() returns -1 when the URL names no port, so the URL has to carry one explicitly.
  upstreamPort_ = quint16(url.port());
  apiPath_ = url.path();
  // With no realtime URL the former target stays, until answer() reads a new one from the
  // service's settings.
  if (!upstreamRealtimeUrl.isEmpty()) {
    const QUrl ws(upstreamRealtimeUrl);
    realtimeHost_ = ws.host();
    realtimePort_ = quint16(ws.port());
  }
}

void FaultProxy::useTls(const QSslCertificate &certificate, const QSslKey &key) {
  certificate_ = certificate;
  key_ = key;
}

void FaultProxy::setFault(Fault fault, QByteArray method, QByteArray pathEnd) {
  rules_.push_back({std::move(method), std::move(pathEnd), fault});
}

void FaultProxy::clearFaults() { rules_.clear(); }

// Walks from the newest rule to the oldest and takes the first match. With a Delay rule for
// everything, followed by a None rule for GET and "/me", GET /api/me passes untouched while POST
// /api/me is delayed.
FaultProxy::Fault FaultProxy::faultFor(const QByteArray &method, const QByteArray &path) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (!it->method.isEmpty() && it->method != method) continue;
    if (!it->pathEnd.isEmpty() && !path.endsWith(it->pathEnd)) continue;
    return it->fault;
  }
  return Fault::None;
}

void FaultProxy::accept(qintptr descriptor) {
  auto *client = new QSslSocket(this);
  if (!client->setSocketDescriptor(descriptor)) {
    delete client;
    return;
  }
  // Small, so that a request that is no longer read stalls the sender.
  client->setReadBufferSize(64 * 1024);
  // The socket frees itself when the connection ends, so code that outlives this call has to hold
  // it through a QPointer or use it as the connection's context.
  connect(client, &QAbstractSocket::disconnected, client, &QObject::deleteLater);
  if (!certificate_.isNull()) {
    // Method and path are still unknown before the handshake, so a StallHandshake rule applies
    // whatever it names, even if a later rule would override it. clearFaults() lifts it for new
    // connections.
    const bool stall = std::any_of(rules_.begin(), rules_.end(),
                                   [](const Rule &r) { return r.fault == Fault::StallHandshake; });
    if (stall) {
      ++faulted_;
      return;  // accepted, and never a word back
    }
    client->setLocalCertificate(certificate_);
    client->setPrivateKey(key_);
    client->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(client, &QSslSocket::sslErrors, client,
            [client](const QList<QSslError> &) { client->abort(); });
    client->startServerEncryption();
  }
  // Shared between calls of the handler below and released with it when the client is deleted.
  auto buffer = std::make_shared<QByteArray>();
  auto stalled = std::make_shared<bool>(false);
  connect(client, &QIODevice::readyRead, this, [this, client, buffer, stalled]() {
    // Unread data now fills the socket's 64 KiB buffer and then the system's, until TCP flow
    // control halts the sender.
    if (*stalled) return;
    *buffer += client->readAll();
    // One read can bring part of a request or more than one. Whole requests are cut off the front,
    // and the rest waits for the next readyRead.
    while (true) {
      // Only the head is looked at until the body is whole: a long upload arrives in many
      // pieces, and copying what came so far for each of them would stall the proxy.
      const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
      if (headEnd < 0) return;
      const QByteArray head = buffer->left(headEnd);
      // "POST /api/rooms?x=1 HTTP/1.1" gives the method POST and the path /api/rooms. The query is
      // dropped so that a rule's path end can match.
      const QList<QByteArray> first = head.left(head.indexOf('\r')).split(' ');
      const QByteArray method = first.value(0);
      const QByteArray path = first.value(1).split('?').value(0);
      if (faultFor(method, path) == Fault::StallRequest) {
        ++faulted_;
        *stalled = true;  // nothing more is read from this connection
        return;
      }
      // A request without a length counts as having no body. A head of 120 bytes announcing 30
      // needs 120 + 4 + 30 = 154 bytes, the 4 being the blank line that ends the head.
      const qint64 length = std::max<qint64>(0, contentLength(head));
      const qint64 total = head.size() + 4 + length;
      if (buffer->size() < total) return;
      const QByteArray whole = buffer->left(total);
      buffer->remove(0, total);
      onRequest(client, whole);
    }
  });
}

void FaultProxy::onRequest(QSslSocket *client, const QByteArray &request) {
  const Message message = split(request);
  const QList<QByteArray> first = message.head.left(message.head.indexOf('\r')).split(' ');
  auto exchange = std::make_shared<Exchange>();
  exchange->client = client;
  exchange->method = first.value(0);
  exchange->path = first.value(1).split('?').value(0);
  const Fault fault = faultFor(exchange->method, exchange->path);
  if (fault != Fault::None) ++faulted_;

  // The faults that return here are played by the proxy alone: no upstream connection is opened
  // and forwarded_ stays as it is. disconnectFromHost() still sends what was written before it
  // closes.
  switch (fault) {
    case Fault::ServerError:
      client->write(made(500, "Internal Server Error", "text/plain", {}));
      client->disconnectFromHost();
      return;
    case Fault::ServerErrorJson:
      client->write(made(500, "Internal Server Error", "application/json",
                         R"({"message":"Сервис временно перегружен.","code":"overloaded"})"));
      client->disconnectFromHost();
      return;
    case Fault::BadGateway:
      client->write(
          made(502, "Bad Gateway", "text/html",
               "<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>"));
      client->disconnectFromHost();
      return;
    case Fault::HangUp:
      client->disconnectFromHost();
      return;
    default:
      break;
  }

  ++forwarded_;
  auto *upstream = new QTcpSocket(this);
  // One exchange per connection to the service, which then closes it.
  QByteArray head;
  for (QByteArray line : message.head.split('\n')) {
    line = line.trimmed();
    if (line.isEmpty() || line.toLower().startsWith("connection:")) continue;
    head += line + "\r\n";
  }
  // Asking the service to close lets the end of the connection mark the end of an answer that
  // announces no length.
  const QByteArray forwarded = head + "Connection: close\r\n\r\n" + message.body;
  connect(upstream, &QTcpSocket::connected, upstream,
          [upstream, forwarded]() { upstream->write(forwarded); });
  // Reading, disconnecting and errors can each end the exchange, and more than one of them may
  // occur. The flag lets the first one through, so the client gets one answer.
  auto finished = std::make_shared<bool>(false);
  auto finish = [this, upstream, exchange, fault, finished]() {
    if (*finished) return;
    *finished = true;
    // The handlers are cut off before abort(), which would otherwise emit disconnected into them.
    // Deletion is deferred because this runs inside one of the socket's own signals.
    upstream->disconnect(this);
    upstream->abort();
    upstream->deleteLater();
    answer(exchange, fault);
  };
  connect(upstream, &QTcpSocket::readyRead, this, [upstream, exchange, finish]() {
    exchange->answer += upstream->readAll();
    const Message answer = split(exchange->answer);
    if (!exchange->answer.contains("\r\n\r\n")) return;
    // With a length the answer is complete once that many body bytes are in. Without one (-1) it
    // is complete when the service closes, which the disconnected handler sees.
    const qint64 length = contentLength(answer.head);
    if (length >= 0 && answer.body.size() >= length) finish();
  });
  connect(upstream, &QTcpSocket::disconnected, this, [upstream, exchange, finish]() {
    exchange->answer += upstream->readAll();
    finish();
  });
  // Covers a refused connection too: the answer is then empty, and answer() closes the client
  // without a reply.
  connect(upstream, &QTcpSocket::errorOccurred, this,
          [finish](QAbstractSocket::SocketError) { finish(); });
  upstream->connectToHost(upstreamHost_, upstreamPort_);
}

void FaultProxy::answer(const std::shared_ptr<Exchange> &exchange, Fault fault) {
  QSslSocket *client = exchange->client;
  if (!client) return;
  if (!exchange->answer.contains("\r\n\r\n")) {
    client->disconnectFromHost();  // the service is gone: so is the answer
    return;
  }
  Message answer = split(exchange->answer);
  const qint64 length = contentLength(answer.head);
  // Bytes beyond the announced length are not part of the answer and would otherwise be counted
  // into the new length.
  if (length >= 0) answer.body.truncate(length);

  if (relayRealtime_ && exchange->path.endsWith("/communication/realtime") &&
      statusOf(answer.head) == 200) {
    // The service's real realtime address is remembered for acceptRealtime() before the client is
    // shown the relay's. The scheme becomes "ws" because relay_ accepts plain TCP, even when the
    // API is served over https. Settings without a host string pass through unchanged.
    Json settings = parseJson(answer.body);
    if (settings.is_object() && settings.contains("host") && settings["host"].is_string()) {
      realtimeHost_ = QString::fromStdString(settings["host"].get<std::string>());
      if (settings.contains("port") && settings["port"].is_number_integer())
        realtimePort_ = quint16(settings["port"].get<int>());
      settings["host"] = "127.0.0.1";
      settings["port"] = relay_.serverPort();
      settings["scheme"] = "ws";
      answer.body = dumpJson(settings);
    }
  }

  const QByteArray whole = reframed(answer.head, answer.body.size()) + answer.body;
  // Announces the full length but carries half the body: for 200 bytes the head says 200 and 100
  // follow, so the client goes on waiting for the rest.
  const QByteArray half =
      reframed(answer.head, answer.body.size()) + answer.body.left(answer.body.size() / 2);
  switch (fault) {
    case Fault::Delay:
      // With the client as context, the timer's callback is dropped if the client is deleted
      // during the delay.
      QTimer::singleShot(delay_, client, [client, whole]() {
        client->write(whole);
        client->disconnectFromHost();
      });
      return;
    case Fault::StallBody:
      client->write(half);
      return;  // and nothing more, until the client gives up
    case Fault::MalformedJson:
      // Replaces the service's answer whole, its status included, although the service has already
      // handled the request.
      client->write(made(200, "OK", "application/json", R"({"data": [{"id": 1,, "body": })"));
      client->disconnectFromHost();
      return;
    case Fault::TruncatedJson: {
      const QByteArray cut = answer.body.left(answer.body.size() / 2);
      // Here the length matches the cut, 100 for a body that had 200 bytes, so the HTTP exchange
      // completes and the damage shows up only when the JSON is parsed.
      client->write(reframed(answer.head, cut.size()) + cut);
      client->disconnectFromHost();
      return;
    }
    case Fault::ResetMidAnswer: {
      client->write(half);
      // The reset throws away unsent data, so the half answer is pushed out first and given 50 ms
      // to reach the client. The socket may be gone by then, hence the guarded pointer.
      client->flush();
      QPointer<QSslSocket> guarded(client);
      QTimer::singleShot(50, this, [guarded]() { reset(guarded); });
      return;
    }
    default:
      client->write(whole);
      client->disconnectFromHost();
      return;
  }
}

void FaultProxy::acceptRealtime() {
  // One newConnection signal can stand for several waiting connections, so the queue is emptied.
  while (QTcpSocket *client = relay_.nextPendingConnection()) {
    client->setParent(this);
    auto pipe = std::make_shared<Pipe>();
    pipe->client = client;
    auto *upstream = new QTcpSocket(this);
    pipe->upstream = upstream;
    pipes_.push_back(pipe);
    // Holds what the client sends before the upstream connection is up, typically its opening
    // handshake. The connected handler writes it out first, which keeps the bytes in order.
    auto pending = std::make_shared<QByteArray>();
    connect(client, &QIODevice::readyRead, this, [client, upstream, pending]() {
      if (upstream->state() == QAbstractSocket::ConnectedState) {
        upstream->write(client->readAll());
      } else {
        *pending += client->readAll();
      }
    });
    connect(upstream, &QTcpSocket::connected, this, [upstream, pending]() {
      upstream->write(*pending);
      pending->clear();
    });
    connect(upstream, &QIODevice::readyRead, this,
            [client, upstream]() { client->write(upstream->readAll()); });
    // Either side ending closes the other. disconnectFromHost() lets data already written drain,
    // unlike the reset in dropRealtime().
    const auto close = [pipe]() {
      if (pipe->client) pipe->client->disconnectFromHost();
      if (pipe->upstream) pipe->upstream->disconnectFromHost();
    };
    connect(client, &QAbstractSocket::disconnected, this, close);
    connect(upstream, &QAbstractSocket::disconnected, this, close);
    connect(upstream, &QAbstractSocket::errorOccurred, this,
            [close](QAbstractSocket::SocketError) { close(); });
    connect(client, &QAbstractSocket::disconnected, client, &QObject::deleteLater);
    connect(upstream, &QAbstractSocket::disconnected, upstream, &QObject::deleteLater);
    // The target is read at this moment, so a later repoint() affects new connections and leaves
    // open pipes where they are.
    upstream->connectToHost(realtimeHost_, realtimePort_);
  }
  // Finished pipes stay in the list until the next connection or dropRealtime(), which is why the
  // counting code also checks the socket state.
  std::erase_if(pipes_, [](const std::shared_ptr<Pipe> &p) { return !p->client && !p->upstream; });
}

int FaultProxy::dropRealtime() {
  int dropped = 0;
  for (const auto &pipe : pipes_) {
    // Counted before the reset, which takes the socket out of the connected state.
    if (pipe->client && pipe->client->state() == QAbstractSocket::ConnectedState) ++dropped;
    reset(pipe->client);
    reset(pipe->upstream);
  }
  pipes_.clear();
  return dropped;
}

int FaultProxy::realtimeConnections() const {
  return int(std::count_if(pipes_.begin(), pipes_.end(), [](const std::shared_ptr<Pipe> &p) {
    return p->client && p->client->state() == QAbstractSocket::ConnectedState;
  }));
}

// ---- TestCertificates ------------------------------------------------------------------

TestCertificates::TestCertificates() {
  if (!dir_.isValid()) throw std::runtime_error("no directory for certificates");
  // The key is written without a passphrase (-nodes), since nobody is there to type one when
  // leaf() signs with it.
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
           "-keyout", dir_.filePath("ca.key"), "-out", dir_.filePath("ca.pem"), "-days", "2",
           "-subj", "/CN=Halvarn Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
           "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  // Saved before the new authority is added, so the destructor can put the former list back.
  savedCas_ = config.caCertificates();
  config.addCaCertificates(QSslCertificate::fromPath(dir_.filePath("ca.pem")));
  // Sockets take the default configuration when they are created; ones that already exist do not
  // gain the new authority.
  QSslConfiguration::setDefaultConfiguration(config);
}

TestCertificates::~TestCertificates() {
  // Starts from the current default and replaces just the authorities, so other settings changed
  // meanwhile survive. Overlapping instances must end in reverse order, or an older list
  // overwrites a newer one.
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setCaCertificates(savedCas_);
  QSslConfiguration::setDefaultConfiguration(config);
}

TestCertificates::Leaf TestCertificates::leaf(const QString &ip, const QString &dnsName,
                                              bool expired) {
  // The counter keeps file names and certificate serials distinct: the first leaf uses leaf1 and
  // serial 1001.
  const QString base = dir_.filePath(QStringLiteral("leaf%1").arg(++serial_));
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
           base + ".key", "-out", base + ".csr", "-subj",
           "/CN=" + (dnsName.isEmpty() ? ip : dnsName)});
  QFile ext(base + ".ext");
  ext.open(QIODevice::WriteOnly);
  // The host is checked against this extension, which holds either the address or the name. With a
  // dnsName set, a client connecting to the bare IP gets a host mismatch.
  ext.write(
      ("subjectAltName=" + (dnsName.isEmpty() ? "IP:" + ip : "DNS:" + dnsName) + "\n").toUtf8());
  // Closing flushes the text to disk before openssl reads it.
  ext.close();
  // A negative validity gives a certificate whose end lies before its start: expired.
  openssl({"x509", "-req", "-in", base + ".csr", "-CA", dir_.filePath("ca.pem"), "-CAkey",
           dir_.filePath("ca.key"), "-set_serial", QString::number(1000 + serial_), "-days",
           expired ? "-1" : "1", "-extfile", base + ".ext", "-out", base + ".pem"});
  QFile keyFile(base + ".key");
  keyFile.open(QIODevice::ReadOnly);
  Leaf leaf;
  // An unreadable file gives an empty list, and value(0) then a null certificate, which the check
  // below turns into an exception.
  leaf.certificate = QSslCertificate::fromPath(base + ".pem").value(0);
  leaf.key = QSslKey(keyFile.readAll(), QSsl::Ec);
  if (leaf.certificate.isNull() || leaf.key.isNull())
    throw std::runtime_error("test certificate unreadable");
  return leaf;
}

void TestCertificates::openssl(const QStringList &arguments) {
  QProcess process;
  process.start(QStringLiteral("openssl"), arguments);
  // waitForFinished() is false both after a minute's timeout and when the tool could not be
  // started; either one throws, as does a non-zero exit code.
  if (!process.waitForFinished(60000) || process.exitCode() != 0) {
    throw std::runtime_error("openssl failed: " + process.readAllStandardError().toStdString());
  }
}

}  // namespace hv::test
