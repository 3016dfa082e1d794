#include "harness.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtNetwork/QNetworkReply>

namespace hvtest {

bool waitUntil(const std::function<bool()> &done, int deadlineMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > deadlineMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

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

Harness::Harness(hv::Options options) : server_(std::make_unique<hv::Server>(std::move(options))) {
  std::string error;
  if (!server_->start(&error)) throw std::runtime_error("server did not start: " + error);
}

Reply Harness::call(const std::string &method, const std::string &path, const Json &body, const std::string &token,
                    const std::string &rawBody, const std::string &contentType) {
  QNetworkRequest request(QUrl(QString::fromStdString(base() + path)));
  request.setRawHeader("Accept", "application/json");
  if (!token.empty()) request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
  QByteArray data;
  if (!rawBody.empty()) data = QByteArray::fromStdString(rawBody);
  else if (!body.is_null()) data = QByteArray::fromStdString(body.dump());
  if (!data.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray::fromStdString(contentType));
  QNetworkReply *reply = nam_.sendCustomRequest(request, QByteArray::fromStdString(method), data);
  waitUntil([&] { return reply->isFinished(); });
  Reply out;
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.raw = reply->readAll().toStdString();
  out.body = out.raw.empty() ? Json(nullptr) : Json::parse(out.raw, nullptr, false);
  reply->deleteLater();
  return out;
}

Reply Harness::admin(const std::string &method, const std::string &path, const Json &body) {
  QNetworkRequest request(QUrl(QString::fromStdString(base() + "/_admin" + path)));
  request.setRawHeader("X-Admin-Secret", kAdminSecret);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QNetworkReply *reply = nam_.sendCustomRequest(request, QByteArray::fromStdString(method),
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
  return Account{r.body["user"]["id"].get<std::int64_t>(), r.body["token"].get<std::string>(), name, email};
}

std::string Harness::room(const Account &owner, const std::string &mode, const std::vector<Account> &members,
                          const std::string &name) {
  auto r = post("/communication/rooms", owner.token,
                Json{{"name", name}, {"topic", nullptr}, {"encryption_mode", mode}, {"max_members", 100},
                     {"members_can_invite", false}});
  if (r.status != 201) throw std::runtime_error("room creation failed: " + r.raw);
  const std::string id = r.body["data"]["public_id"].get<std::string>();
  for (const auto &m : members) setRole(id, m, "member");
  return id;
}

void Harness::setRole(const std::string &room, const Account &who, const std::string &role) {
  auto r = admin("POST", "/rooms/" + room + "/members", Json{{"user_id", who.id}, {"role", role}});
  if (r.status != 200) throw std::runtime_error("role failed: " + r.raw);
}

void Harness::advance(double seconds) {
  auto r = admin("POST", "/clock", Json{{"advance_seconds", seconds}});
  if (r.status != 200) throw std::runtime_error("clock failed: " + r.raw);
}

Json frameData(const Json &frame) {
  if (!frame.is_object() || !frame.contains("data")) return Json::object();
  const Json &d = frame["data"];
  if (d.is_string()) {
    Json parsed = Json::parse(d.get<std::string>(), nullptr, false);
    return parsed.is_discarded() ? Json::object() : parsed;
  }
  return d;
}

WsClient::WsClient(const std::string &url, const std::string &query) : socket_(std::make_unique<QWebSocket>()) {
  QObject::connect(socket_.get(), &QWebSocket::connected, [this] { open_ = true; });
  QObject::connect(socket_.get(), &QWebSocket::disconnected, [this] {
    closed_ = true;
    closeCode_ = socket_->closeCode();
  });
  QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, [this](const QString &text) {
    Json frame = Json::parse(text.toStdString(), nullptr, false);
    if (frame.is_discarded()) return;
    seen_.push_back(frame.value("event", ""));
    frames_.push_back(std::move(frame));
  });
  socket_->open(QUrl(QString::fromStdString(url + query)));
  waitUntil([this] { return closed_ || count("pusher:connection_established") > 0; });
  if (count("pusher:connection_established") > 0)
    socketId_ = frameData(next("pusher:connection_established")).value("socket_id", "");
}

WsClient::~WsClient() {
  socket_->disconnect();
  socket_->abort();
}

void WsClient::send(const Json &frame) { sendText(frame.dump()); }

void WsClient::sendText(const std::string &text) { socket_->sendTextMessage(QString::fromStdString(text)); }

Json WsClient::next(const std::string &event, int deadlineMs) {
  Json found;
  waitUntil(
      [&] {
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
          if (it->value("event", "") == event) {
            found = *it;
            frames_.erase(it);
            return true;
          }
        }
        return false;
      },
      deadlineMs);
  return found;
}

bool WsClient::waitClosed(int deadlineMs) {
  return waitUntil([&] { return closed_; }, deadlineMs);
}

int WsClient::count(const std::string &event) const {
  return static_cast<int>(std::count(seen_.begin(), seen_.end(), event));
}

std::string WsClient::subscribe(Harness &h, const std::string &token, const std::string &channel) {
  auto auth = h.post("/communication/broadcast/auth", token, Json{{"socket_id", socketId_}, {"channel_name", channel}});
  if (auth.status != 200) return "auth-" + std::to_string(auth.status);
  const Json answer = subscribeWith(
      Json{{"event", "pusher:subscribe"}, {"data", Json{{"auth", auth.body["auth"]}, {"channel", channel}}}});
  return answer.is_null() ? std::string() : answer.value("event", "");
}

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

}  // namespace hvtest
