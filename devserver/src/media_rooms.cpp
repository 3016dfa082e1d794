#include "media_rooms.h"

#include "crypto.h"

#include <QtCore/QDateTime>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace hv {

namespace {
using Json = nlohmann::ordered_json;
constexpr std::int64_t kAdminTokenSeconds = 600;
constexpr int kCallTimeoutMs = 10000;
}  // namespace

MediaRooms::MediaRooms(const std::string &signallingUrl, std::string apiKey, std::string apiSecret)
    : apiBase_(apiBaseFor(signallingUrl)), key_(std::move(apiKey)), secret_(std::move(apiSecret)) {}

QString MediaRooms::apiBaseFor(const std::string &signallingUrl) {
  QUrl url(QString::fromStdString(signallingUrl));
  if (url.scheme() == QLatin1String("wss")) url.setScheme(QStringLiteral("https"));
  else if (url.scheme() == QLatin1String("ws")) url.setScheme(QStringLiteral("http"));
  url.setQuery(QString());
  url.setFragment(QString());
  QString base = url.toString();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

void MediaRooms::removeParticipant(const std::string &room, const std::string &identity) {
  call("RemoveParticipant", room, Json{{"room", room}, {"identity", identity}}.dump(), false,
       "room " + room + ", participant " + identity);
}

void MediaRooms::deleteRoom(const std::string &room) {
  call("DeleteRoom", room, Json{{"room", room}}.dump(), true, "room " + room);
}

void MediaRooms::call(const char *method, const std::string &room, const std::string &bodyJson, bool roomCreate,
                      const std::string &what) {
  // Short-lived admin grant for this one room; wall time, as the media server checks it.
  const std::int64_t now = QDateTime::currentSecsSinceEpoch();
  Json video{{"room", room}, {"roomAdmin", true}};
  if (roomCreate) video["roomCreate"] = true;
  const Json claims{{"iss", key_}, {"nbf", now}, {"exp", now + kAdminTokenSeconds}, {"video", video}};
  const std::string token = crypto::jwtHs256(claims.dump(), secret_);

  QNetworkRequest request(QUrl(apiBase_ + QStringLiteral("/twirp/livekit.RoomService/") + QLatin1String(method)));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(token));
  request.setTransferTimeout(kCallTimeoutMs);
  QNetworkReply *reply = network_.post(request, QByteArray::fromStdString(bodyJson));
  ++inFlight_;
  QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, label = std::string(method) + " (" + what + ")"] {
    --inFlight_;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status < 300) return;
    std::string reason;
    if (status != 0) {
      // Twirp errors carry {"code", "msg"}; anything else is shown by its status alone.
      const Json body = Json::parse(reply->readAll().toStdString(), nullptr, false);
      reason = "HTTP " + std::to_string(status);
      if (body.is_object() && body.contains("msg") && body["msg"].is_string())
        reason += ": " + body["msg"].get<std::string>();
    } else {
      reason = reply->errorString().toStdString();
    }
    std::fprintf(stderr, "halvarn-devserver: media server %s failed: %s\n", label.c_str(), reason.c_str());
  });
}

}  // namespace hv
