/*
 * Supplies what the tests share: an in-process server with HTTP helpers, a WebSocket client that
 * records frames, and a wrapper around an external media server. Calls look synchronous to a test,
 * but underneath they start a Qt operation and spin the event loop in waitUntil until it finishes
 * or a deadline passes. Harness prepares users and rooms over the same HTTP interface the tests
 * examine. Preparation steps throw on failure, while plain requests hand back the status for the
 * test to judge.
 */
#include "harness.h"

#include "crypto.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QProcessEnvironment>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QUdpSocket>

namespace hvtest {

// Processes events between checks, because sockets, replies and child processes on this thread
// make no progress while it blocks. The condition is tested before the clock, so one that is
// already true succeeds even with a deadline of 0. Conditions may call waitUntil themselves, as
// the media server start does.
bool waitUntil(const std::function<bool()> &done, int deadlineMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > deadlineMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// A starting point that tests may alter before building a Harness. The 1000 iterations keep
// password hashing cheap, as nearly all tests create users.
hv::Options Harness::defaults() {
  hv::Options o;
  o.adminSecret = kAdminSecret;
  o.appSecret = kAppSecret;
  o.livekitKey = "lk-test-key";
  o.livekitSecret = "lk-test-secret";
  o.livekitUrl = "ws://127.0.0.1:7880";
  o.pbkdf2Iterations = 1000;
  return o;
}

// Throws when the server can't start, so a test never runs against a dead one.
Harness::Harness(hv::Options options) : server_(std::make_unique<hv::Server>(std::move(options))) {
  std::string error;
  if (!server_->start(&error)) throw std::runtime_error("server did not start: " + error);
}

// Sends one request and waits for it. Status is 0 if no HTTP answer came in time.
Reply Harness::call(const std::string &method, const std::string &path, const Json &body,
                    const std::string &token, const std::string &rawBody,
                    const std::string &contentType) {
  QNetworkRequest request(QUrl(QString::fromStdString(base() + path)));
  request.setRawHeader("Accept", "application/json");
  if (!token.empty())
    request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
  QByteArray data;
  // Raw text wins over the JSON body, and a null body with no raw text sends nothing. The content
  // type is set only when there is data to describe.
  if (!rawBody.empty())
    data = QByteArray::fromStdString(rawBody);
  else if (!body.is_null())
    data = QByteArray::fromStdString(body.dump());
  if (!data.isEmpty())
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray::fromStdString(contentType));
  QNetworkReply *reply = nam_.sendCustomRequest(request, QByteArray::fromStdString(method), data);
  waitUntil([&] { return reply->isFinished(); });
  Reply out;
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.raw = reply->readAll().toStdString();
  // An empty answer, such as a 204, becomes null. Passing false makes the parser return a
  // discarded value for invalid JSON instead of throwing, so the test can still report the raw
  // text.
  out.body = out.raw.empty() ? Json(nullptr) : Json::parse(out.raw, nullptr, false);
  reply->deleteLater();
  return out;
}

// Adds the /_admin prefix and the secret header, so callers pass only the rest of the path:
// "/users" goes to "/_admin/users".
Reply Harness::admin(const std::string &method, const std::string &path, const Json &body) {
  QNetworkRequest request(QUrl(QString::fromStdString(base() + "/_admin" + path)));
  request.setRawHeader("X-Admin-Secret", kAdminSecret);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QNetworkReply *reply = nam_.sendCustomRequest(
      request, QByteArray::fromStdString(method),
      body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
  waitUntil([&] { return reply->isFinished(); });
  Reply out;
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.raw = reply->readAll().toStdString();
  out.body = out.raw.empty() ? Json(nullptr) : Json::parse(out.raw, nullptr, false);
  reply->deleteLater();
  return out;
}

Account Harness::user(const std::string &name, bool access, bool moderator) {
  const std::string email = "user" + std::to_string(++counter_) + "@test.halvarn";
  auto r = admin("POST", "/users",
                 Json{{"email", email},
                      {"name", name},
                      {"password", "password-" + std::to_string(counter_)},
                      {"access", access},
                      {"moderator", moderator},
                      {"issue_token", true}});
  if (r.status != 201) throw std::runtime_error("user creation failed: " + r.raw);
  return Account{r.body["user"]["id"].get<std::int64_t>(), r.body["token"].get<std::string>(), name,
                 email};
}

// The owner creates the room through the public API and so needs communication access. Members are
// then added through the admin interface, which avoids going through invites. Returns the public
// id.
std::string Harness::room(const Account &owner, const std::string &mode,
                          const std::vector<Account> &members, const std::string &name) {
  auto r = post("/communication/rooms", owner.token,
                Json{{"name", name},
                     {"topic", nullptr},
                     {"encryption_mode", mode},
                     {"max_members", 100},
                     {"members_can_invite", false}});
  if (r.status != 201) throw std::runtime_error("room creation failed: " + r.raw);
  const std::string id = r.body["data"]["public_id"].get<std::string>();
  for (const auto &m : members) setRole(id, m, "member");
  return id;
}

// Serves both for adding someone to a room and for changing the role they already have.
void Harness::setRole(const std::string &room, const Account &who, const std::string &role) {
  auto r = admin("POST", "/rooms/" + room + "/members", Json{{"user_id", who.id}, {"role", role}});
  if (r.status != 200) throw std::runtime_error("role failed: " + r.raw);
}

// Moves the server's clock through its admin route, so tests of expiry and timeouts needn't sleep.
void Harness::advance(double seconds) {
  auto r = admin("POST", "/clock", Json{{"advance_seconds", seconds}});
  if (r.status != 200) throw std::runtime_error("clock failed: " + r.raw);
}

// Pusher frames may carry data as JSON text inside a string or as a plain object; both
// {"data":"{\"a\":1}"} and {"data":{"a":1}} come out as {"a":1}. Missing data or text that doesn't
// parse gives an empty object, so callers can look up keys with a default.
Json frameData(const Json &frame) {
  if (!frame.is_object() || !frame.contains("data")) return Json::object();
  const Json &d = frame["data"];
  if (d.is_string()) {
    Json parsed = Json::parse(d.get<std::string>(), nullptr, false);
    return parsed.is_discarded() ? Json::object() : parsed;
  }
  return d;
}

// Returns once the server has greeted the client or closed the connection. After a refusal
// socketId_ stays empty and the close code is kept for the test.
WsClient::WsClient(const std::string &url, const std::string &query)
    : socket_(std::make_unique<QWebSocket>()) {
  // The handlers are attached before open, so no early frame or close is missed.
  QObject::connect(socket_.get(), &QWebSocket::connected, [this] { open_ = true; });
  QObject::connect(socket_.get(), &QWebSocket::disconnected, [this] {
    closed_ = true;
    closeCode_ = socket_->closeCode();
  });
  QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, [this](const QString &text) {
    Json frame = Json::parse(text.toStdString(), nullptr, false);
    if (frame.is_discarded()) return;
    // Two records are kept: seen_ holds the name of each parsed frame for good, while frames_
    // holds frames not yet taken. The name must be read before the frame is moved away.
    seen_.push_back(frame.value("event", ""));
    frames_.push_back(std::move(frame));
  });
  socket_->open(QUrl(QString::fromStdString(url + query)));
  waitUntil([this] { return closed_ || count("pusher:connection_established") > 0; });
  if (count("pusher:connection_established") > 0)
    socketId_ = frameData(next("pusher:connection_established")).value("socket_id", "");
}

WsClient::~WsClient() {
  // This is QObject::disconnect, which detaches the signal handlers; it doesn't close the
  // connection. It has to come before abort, whose disconnected signal would otherwise call a
  // lambda that uses this object during its destruction.
  socket_->disconnect();
  socket_->abort();
}

void WsClient::send(const Json &frame) { sendText(frame.dump()); }

void WsClient::sendText(const std::string &text) {
  socket_->sendTextMessage(QString::fromStdString(text));
}

// Takes the oldest waiting frame with this name and leaves the others in order: from A, B, A a
// call for B leaves A, A. Frames that arrived before the call count too. Returns null when the
// deadline passes.
Json WsClient::next(const std::string &event, int deadlineMs) {
  Json found;
  waitUntil(
      [&] {
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
          if (it->value("event", "") == event) {
            found = *it;
            // Erasing invalidates the iterator, so the loop is left at once; the frame was copied
            // just before.
            frames_.erase(it);
            return true;
          }
        }
        return false;
      },
      deadlineMs);
  return found;
}

// True at once if the connection is already closed. The close code is set in the same handler as
// the flag, so it is ready when this returns.
bool WsClient::waitClosed(int deadlineMs) {
  return waitUntil([&] { return closed_; }, deadlineMs);
}

// Counts over the whole connection, including frames that next has already taken, so it can show
// that an event came exactly once or not at all.
int WsClient::count(const std::string &event) const {
  return static_cast<int>(std::count(seen_.begin(), seen_.end(), event));
}

// Follows the client's two steps, getting a signature over HTTP and then subscribing on the
// socket. The result tells the outcomes apart: "auth-403" for a refused signature, the name of the
// answering event, or an empty string when no answer came.
std::string WsClient::subscribe(Harness &h, const std::string &token, const std::string &channel) {
  auto auth = h.post("/communication/broadcast/auth", token,
                     Json{{"socket_id", socketId_}, {"channel_name", channel}});
  if (auth.status != 200) return "auth-" + std::to_string(auth.status);
  const Json answer =
      subscribeWith(Json{{"event", "pusher:subscribe"},
                         {"data", Json{{"auth", auth.body["auth"]}, {"channel", channel}}}});
  return answer.is_null() ? std::string() : answer.value("event", "");
}

// Accepts a ready-made frame so tests can also send faulty ones. The answer isn't matched to a
// channel: the first success or error frame in the queue is taken, so subscribe to one channel at
// a time and take earlier errors out first.
Json WsClient::subscribeWith(const Json &frame) {
  send(frame);
  Json answer;
  waitUntil([&] {
    for (auto it = frames_.begin(); it != frames_.end(); ++it) {
      const std::string e = it->value("event", "");
      if (e == "pusher_internal:subscription_succeeded" || e == "pusher:error") {
        answer = *it;
        frames_.erase(it);
        return true;
      }
    }
    return false;
  });
  return answer;
}

// ---- media server -------------------------------------------------------------

namespace {

// Binding to port 0 lets the system pick a free number. The probe closes on return, which frees
// the port for the media server to bind.
quint16 freePort(bool udp) {
  if (udp) {
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free UDP port");
    return probe.localPort();
  }
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free TCP port");
  return probe.serverPort();
}

}  // namespace

// An unset variable and a path that isn't executable both give an empty string, so callers have a
// single case to check.
std::string MediaServer::binary() {
  const QString path =
      QProcessEnvironment::systemEnvironment().value(QStringLiteral("HV_LIVEKIT_SERVER"));
  return !path.isEmpty() && QFileInfo(path).isExecutable() ? path.toStdString() : std::string();
}

// Only the presence of the variable counts; even a value of 0 turns the requirement on.
bool MediaServer::required() {
  return QProcessEnvironment::systemEnvironment().contains(QStringLiteral("HV_REQUIRE_VOICE"));
}

// Returns only when the media server answers HTTP, so tests can use it right away. Otherwise it
// throws.
MediaServer::MediaServer() {
  const std::string path = binary();
  if (path.empty()) throw std::runtime_error("no media server binary (HV_LIVEKIT_SERVER)");
  port_ = freePort(false);
  const quint16 tcp = freePort(false), udp = freePort(true);
  // Standard error is merged into standard output and both are discarded, which keeps the child's
  // log out of the test output.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.setStandardOutputFile(QProcess::nullDevice());
  process_.start(QString::fromStdString(path),
                 {"--dev", "--bind", "127.0.0.1", "--node-ip", "127.0.0.1", "--config-body",
                  QStringLiteral("port: %1\nrtc:\n  tcp_port: %2\n  udp_port: %3\n")
                      .arg(port_)
                      .arg(tcp)
                      .arg(udp)});
  if (!process_.waitForStarted(10000)) throw std::runtime_error("media server did not start");
  // Up once its HTTP endpoint answers.
  const QUrl health(QStringLiteral("http://127.0.0.1:%1/").arg(port_));
  const bool up = waitUntil(
      [&] {
        // Returning true here only ends the polling early when the process has died. The state
        // check after the loop then turns that into the error.
        if (process_.state() != QProcess::Running) return true;
        QNetworkReply *reply = nam_.get(QNetworkRequest(health));
        // Each probe has its own limit of two seconds, so one hanging request can't use up the
        // whole 30. An unfinished reply counts as not ready and is tried again.
        waitUntil([&] { return reply->isFinished(); }, 2000);
        const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
        reply->deleteLater();
        return ok;
      },
      30000);
  if (!up || process_.state() != QProcess::Running)
    throw std::runtime_error("media server did not come up (exit code " +
                             std::to_string(process_.exitCode()) + ")");
}

MediaServer::~MediaServer() {
  // It drains for a long while on a polite stop; nothing it holds outlives the test.
  process_.terminate();
  // The forced stop is followed by another wait, so the process is normally gone before its
  // QProcess is destroyed.
  if (!process_.waitForFinished(1000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

// Signs a new token for each call, carrying just the rights passed in videoGrant and valid for 600
// seconds. It uses the real time, because Harness::advance doesn't move the media server's clock.
// kKey and kSecret must be a pair that server accepts.
Reply MediaServer::api(const std::string &method, const Json &body, const Json &videoGrant) {
  const std::int64_t now = QDateTime::currentSecsSinceEpoch();
  const Json claims{{"iss", kKey}, {"nbf", now}, {"exp", now + 600}, {"video", videoGrant}};
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/twirp/livekit.RoomService/%2")
                                   .arg(port_)
                                   .arg(method.c_str())));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  request.setRawHeader(
      "Authorization",
      QByteArray::fromStdString("Bearer " + hv::crypto::jwtHs256(claims.dump(), kSecret)));
  QNetworkReply *reply = nam_.post(request, QByteArray::fromStdString(body.dump()));
  waitUntil([&] { return reply->isFinished(); });
  Reply out;
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.raw = reply->readAll().toStdString();
  out.body = out.raw.empty() ? Json(nullptr) : Json::parse(out.raw, nullptr, false);
  reply->deleteLater();
  return out;
}

// A failed call and a room without participants both give an empty list, so an empty result alone
// doesn't prove the room exists; use roomExists for that.
std::vector<std::string> MediaServer::participants(const std::string &room) {
  const Reply r =
      api("ListParticipants", Json{{"room", room}}, Json{{"room", room}, {"roomAdmin", true}});
  std::vector<std::string> identities;
  if (r.status == 200 && r.body.contains("participants"))
    for (const auto &p : r.body["participants"]) identities.push_back(p.value("identity", ""));
  return identities;
}

// Unlike participants, this throws when the call fails, so false really means the server didn't
// list the room. An answer without a rooms key is read as an empty list.
bool MediaServer::roomExists(const std::string &room) {
  const Reply r = api("ListRooms", Json{{"names", Json::array({room})}}, Json{{"roomList", true}});
  if (r.status != 200) throw std::runtime_error("ListRooms failed: " + r.raw);
  for (const auto &listed : r.body.value("rooms", Json::array()))
    if (listed.value("name", "") == room) return true;
  return false;
}

}  // namespace hvtest
