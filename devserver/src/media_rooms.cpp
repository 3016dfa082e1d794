/*
 * Turns room operations into blocking HTTP POSTs to the media server. The public methods differ in
 * method name, JSON body and two flags, and call() does the rest: it signs a fresh token, opens a
 * plain or TLS socket, writes the request, reads until the peer closes and interprets the status.
 * An empty optional means success, a string the reason for failure. Neither socket nor token
 * outlives a call, so calls share just the base URL and the key pair.
 */
#include "media_rooms.h"

#include "crypto.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpSocket>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace hv {

namespace {
using Json = nlohmann::ordered_json;
// Added to the current time in seconds: a token made at 1000 expires at 1600.
constexpr std::int64_t kAdminTokenSeconds = 600;
// Applied once to connecting and again, with a fresh clock, to reading the answer.
constexpr int kCallTimeoutMs = 10000;
}  // namespace

MediaRooms::MediaRooms(const std::string &signallingUrl, std::string apiKey, std::string apiSecret)
    : apiBase_(apiBaseFor(signallingUrl)), key_(std::move(apiKey)), secret_(std::move(apiSecret)) {}

// Maps wss to https and ws to http and keeps host, port and path. Trailing slashes go because
// call() appends a path that starts with one: a path of /lk/ becomes /lk, then /lk/twirp/...
QString MediaRooms::apiBaseFor(const std::string &signallingUrl) {
  QUrl url(QString::fromStdString(signallingUrl));
  if (url.scheme() == QLatin1String("wss"))
    url.setScheme(QStringLiteral("https"));
  else if (url.scheme() == QLatin1String("ws"))
    url.setScheme(QStringLiteral("http"));
  url.setQuery(QString());
  url.setFragment(QString());
  QString base = url.toString();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

std::optional<std::string> MediaRooms::createRoom(const std::string &room) {
  // Closed by the media server a while after its last participant leaves; the next token
  // creates it again.
  return call("CreateRoom", room, Json{{"name", room}, {"empty_timeout", 300}}.dump(), true, false);
}

std::optional<std::string> MediaRooms::removeParticipant(const std::string &room,
                                                         const std::string &identity) {
  return call("RemoveParticipant", room, Json{{"room", room}, {"identity", identity}}.dump(), false,
              true);
}

std::optional<std::string> MediaRooms::deleteRoom(const std::string &room) {
  // LiveKit checks the roomCreate grant for deleting a room as well as for creating one, hence the
  // first true.
  return call("DeleteRoom", room, Json{{"room", room}}.dump(), true, true);
}

// notFoundIsDone turns the server's not_found answer into success, for operations whose goal is
// that something is gone. Other failures are logged to stderr and returned as text.
std::optional<std::string> MediaRooms::call(const char *method, const std::string &room,
                                            const std::string &bodyJson, bool roomCreate,
                                            bool notFoundIsDone) {
  // Short-lived admin grant for this one room; wall time, as the media server checks it.
  const std::int64_t now = QDateTime::currentSecsSinceEpoch();
  Json video{{"room", room}, {"roomAdmin", true}};
  if (roomCreate) video["roomCreate"] = true;
  const Json claims{
      {"iss", key_}, {"nbf", now}, {"exp", now + kAdminTokenSeconds}, {"video", video}};
  const std::string token = crypto::jwtHs256(claims.dump(), secret_);

  const QUrl url(apiBase_ + QStringLiteral("/twirp/livekit.RoomService/") + QLatin1String(method));
  const bool tls = url.scheme() == QLatin1String("https");
  std::unique_ptr<QTcpSocket> socket;
  if (tls) {
    // Created as QSslSocket because connectToHostEncrypted belongs to that class, then handed to
    // the common base pointer. The ports 443 and 80 apply when the URL names none.
    auto ssl = std::make_unique<QSslSocket>();
    ssl->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    socket = std::move(ssl);
  } else {
    socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(url.host(), quint16(url.port(80)));
  }
  const std::string label = std::string(method) + " (room " + room + ")";
  auto failed = [&](const std::string &reason) -> std::optional<std::string> {
    std::fprintf(stderr, "halvarn-devserver: media server %s failed: %s\n", label.c_str(),
                 reason.c_str());
    return reason;
  };
  // waitForEncrypted is missing from QTcpSocket, so the cast is needed; tls guarantees the real
  // type. Waiting for the TCP connection alone would not cover the TLS handshake.
  const bool ready = tls ? static_cast<QSslSocket *>(socket.get())->waitForEncrypted(kCallTimeoutMs)
                         : socket->waitForConnected(kCallTimeoutMs);
  if (!ready) return failed(socket->errorString().toStdString());
  QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
  // Content-Length counts bytes of the UTF-8 body, not characters. Connection: close asks the
  // server to hang up after answering, which is what ends the read loop below.
  QByteArray request = "POST " + path + " HTTP/1.1\r\nHost: " + url.authority().toUtf8() +
                       "\r\nAuthorization: Bearer " + QByteArray::fromStdString(token) +
                       "\r\nContent-Type: application/json\r\nContent-Length: " +
                       QByteArray::number(qsizetype(bodyJson.size())) +
                       "\r\nConnection: close\r\n\r\n" + QByteArray::fromStdString(bodyJson);
  socket->write(request);
  QByteArray answer;
  QElapsedTimer elapsed;
  elapsed.start();
  // Each wait gets what is left of the budget: after 3000 ms the next one may take 7000.
  while (socket->state() == QAbstractSocket::ConnectedState && elapsed.elapsed() < kCallTimeoutMs) {
    socket->waitForReadyRead(int(kCallTimeoutMs - elapsed.elapsed()));
    answer += socket->readAll();
  }
  // Picks up bytes still buffered when the socket left the connected state and the loop ended.
  answer += socket->readAll();
  const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
  if (headerEnd < 0) return failed(socket->errorString().toStdString());
  const QByteArray head = answer.left(headerEnd);
  QByteArray body = answer.mid(headerEnd + 4);
  // "HTTP/1.1 200 OK" splits into three parts with the code at index 1. A line without a number
  // gives 0, which later counts as failure.
  const QList<QByteArray> statusLine = head.left(head.indexOf("\r\n")).split(' ');
  const int status = statusLine.size() > 1 ? statusLine[1].toInt() : 0;
  if (head.toLower().contains("transfer-encoding: chunked")) {
    QByteArray decoded;
    qsizetype at = 0;
    // A chunk is a hexadecimal size line, the data and a closing line break. With "1a" at 0 the
    // line ends at 2, 26 bytes start at 4 and the next chunk starts at 32. Size zero ends the
    // body; a malformed size stops decoding and keeps what was gathered.
    while (at < body.size()) {
      const qsizetype lineEnd = body.indexOf("\r\n", at);
      if (lineEnd < 0) break;
      bool ok = false;
      const qsizetype size = body.mid(at, lineEnd - at).trimmed().toLongLong(&ok, 16);
      if (!ok || size <= 0) break;
      decoded += body.mid(lineEnd + 2, size);
      at = lineEnd + 2 + size + 2;
    }
    body = decoded;
  }
  if (status >= 200 && status < 300) return std::nullopt;
  // Twirp errors carry {"code", "msg"}.
  const Json error = Json::parse(body.toStdString(), nullptr, false);
  // Parsing runs without exceptions, so a body that is not JSON leaves code empty and the reason
  // is the bare status, such as "HTTP 502".
  const std::string code = error.is_object() && error.contains("code") && error["code"].is_string()
                               ? error["code"].get<std::string>()
                               : std::string();
  if (notFoundIsDone && code == "not_found") return std::nullopt;
  std::string reason = "HTTP " + std::to_string(status);
  if (error.is_object() && error.contains("msg") && error["msg"].is_string())
    reason += ": " + error["msg"].get<std::string>();
  return failed(reason);
}

}  // namespace hv
