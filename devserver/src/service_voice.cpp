#include "crypto.h"
#include "media_rooms.h"
#include "service.h"
#include "store.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include <charconv>
#include <cmath>

namespace hv {

namespace {
// A token is only needed to connect (the media server refreshes it for a running call), so a
// leaked or kept one is good for minutes, not hours.
constexpr std::int64_t kTokenLifetimeSeconds = 15 * 60;
// How long a kicked member gets no new token for the room.
constexpr std::int64_t kKickBlockMs = 60 * 1000;
// Clock difference allowed between the media server and the service, as the media server
// allows it for the tokens it checks.
constexpr std::int64_t kMediaClockLeewaySeconds = 60;

bool isInteger(const Json &claims, const char *name) {
  return claims.contains(name) && claims[name].is_number_integer();
}

std::string stringAt(const Json &object, const char *name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An event the media server posts (its webhook): the body is signed by a token in the
// Authorization header, made with the LiveKit key pair, that carries the body's SHA-256. Anyone
// can post here, so nothing is read from the body before that holds.
Json signedMediaEvent(const Request &req, const Options &options) {
  std::string token = req.header("authorization");
  if (token.starts_with("Bearer ")) token.erase(0, 7);
  const auto parts = crypto::jwtHs256Verify(token, options.livekitSecret);
  const Json header = parts ? Json::parse(parts->headerJson, nullptr, false) : Json();
  const Json claims = parts ? Json::parse(parts->claimsJson, nullptr, false) : Json();
  const std::int64_t now = Service::wallClock() / 1000;
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(req.rawBody), QCryptographicHash::Sha256)
          .toBase64();
  const bool valid = header.is_object() && claims.is_object() &&
                     stringAt(header, "alg") == "HS256" &&
                     stringAt(claims, "iss") == options.livekitKey && isInteger(claims, "exp") &&
                     claims["exp"].get<std::int64_t>() + kMediaClockLeewaySeconds >= now &&
                     (!claims.contains("nbf") ||
                      (isInteger(claims, "nbf") &&
                       claims["nbf"].get<std::int64_t>() - kMediaClockLeewaySeconds <= now)) &&
                     crypto::constantTimeEquals(stringAt(claims, "sha256"), digest.toStdString());
  if (!valid) fail(401, "Событие медиасервера не подписано его ключом.", "bad_signature");
  Json event = Json::parse(req.rawBody, nullptr, false);
  if (!event.is_object()) fail(400, "Некорректный JSON в теле запроса.", "invalid_json");
  return event;
}
}  // namespace

// A row of voice_participants is a call session: from the join token until leave, kick or the
// end of the room. Sessions silent for longer than the heartbeat timeout are not counted but
// kept, so that a participant who was only dropped for silence comes back with a heartbeat,
// while a late heartbeat after leave or kick finds nothing.
std::int64_t Service::voicePresenceCutoff() const {
  return now() - static_cast<std::int64_t>(std::llround(options_.voiceHeartbeatTimeout * 1000.0));
}

std::int64_t Service::presentVoiceParticipants(std::int64_t roomId, std::int64_t except) {
  auto s = db_.prepare(
      "SELECT COUNT(*) FROM voice_participants WHERE room_id = ? AND user_id <> ? AND "
      "last_heartbeat > ?");
  s.bindAll(roomId, except, voicePresenceCutoff());
  s.step();
  return s.i64(0);
}

Json Service::voiceParticipants(const Room &room) {
  Json list = Json::array();
  auto s = db_.prepare(
      "SELECT u.id, u.name, u.username, u.avatar_url, COALESCE(m.role, 'member') FROM "
      "voice_participants p "
      "JOIN users u ON u.id = p.user_id LEFT JOIN room_members m ON m.room_id = p.room_id AND "
      "m.user_id = p.user_id "
      "WHERE p.room_id = ? AND p.last_heartbeat > ? ORDER BY p.joined_at, u.id");
  s.bindAll(room.id, voicePresenceCutoff());
  while (s.step()) {
    list.push_back(Json{{"id", s.i64(0)},
                        {"name", s.text(1)},
                        {"username", s.text(2)},
                        {"avatar_url", s.isNull(3) ? Json(nullptr) : Json(s.text(3))},
                        {"role", s.text(4)},
                        {"online", true},
                        {"is_muted", false},
                        {"is_deafened", false}});
  }
  return list;
}

Json Service::voiceRoomJson(const Room &room, const User &viewer) {
  const auto m = membership(room.id, viewer.id);
  const std::int64_t count = static_cast<std::int64_t>(voiceParticipants(room).size());
  auto owner = userById(room.ownerId);
  return Json{{"public_id", room.publicId},
              {"name", room.name},
              {"topic", room.topic ? Json(*room.topic) : Json(nullptr)},
              {"is_e2e", room.isE2e()},
              {"max_participants", room.maxParticipants},
              {"participants_count", count},
              {"online_count", count},
              {"can_moderate", canModerate(viewer, m)},
              {"can_end", !room.endedAt && m && (room.ownerId == viewer.id || viewer.isAdmin)},
              {"is_locked", false},
              {"role", m ? Json(m->role) : Json(nullptr)},
              {"owner", Json{{"id", room.ownerId}, {"name", owner ? owner->name : std::string()}}},
              {"ended_at", isoOrNull(room.endedAt)}};
}

void Service::voiceRoutes(Router &router) {
  router.add("GET", "api/communication/voice", [this](Request &req) {
    const User u = requireAccess(req);
    auto s = db_.prepare(
        "SELECT r.public_id FROM rooms r JOIN room_members m ON m.room_id = r.id AND m.user_id = ? "
        "WHERE r.kind = 'voice' AND r.ended_at IS NULL ORDER BY r.id DESC");
    s.bindAll(u.id);
    std::vector<std::string> ids;
    while (s.step()) ids.push_back(s.text(0));
    Json data = Json::array();
    for (const auto &id : ids) data.push_back(voiceRoomJson(*findRoom(id, "voice"), u));
    return Response{200, Json{{"data", data}}};
  });

  router.add("POST", "api/communication/voice", [this](Request &req) {
    const User u = requireAccess(req);
    store::NewRoom r;
    r.kind = "voice";
    r.name = req.requireString("name", "Название", 80);
    if (auto topic = req.optString("topic"); topic && !trimmed(*topic).empty()) {
      if (utf8Length(trimmed(*topic)) > 500)
        invalid("topic", "Тема не должна быть длиннее 500 символов.");
      r.topic = trimmed(*topic);
    }
    r.maxParticipants = req.optInt("max_participants").value_or(12);
    if (r.maxParticipants < 2 || r.maxParticipants > 50)
      invalid("max_participants", "Число участников: от 2 до 50.");
    r.encryptionMode = req.optBool("is_e2e").value_or(false) ? "e2e" : "server";
    r.ownerId = u.id;
    const auto ref = store::createRoom(db_, r, now());
    return Response{201, Json{{"data", voiceRoomJson(*findRoom(ref.publicId, "voice"), u)}}};
  });

  router.add("GET", "api/communication/voice/{room}", [this](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "voice");
    requireMember(room, u);
    return Response{
        200, Json{{"room", voiceRoomJson(room, u)}, {"participants", voiceParticipants(room)}}};
  });

  router.add("POST", "api/communication/voice/{room}/token", [this](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "voice");
    requireMember(room, u);
    if (room.endedAt) fail(410, "Голосовая комната завершена.", "room_ended");
    if (auto kicked = voiceKickedUntil_.find({room.id, u.id}); kicked != voiceKickedUntil_.end()) {
      if (now() < kicked->second)
        fail(403, "Вас удалили из звонка. Вернуться можно чуть позже.", "kicked");
      voiceKickedUntil_.erase(kicked);
    }
    if (presentVoiceParticipants(room.id, u.id) >= room.maxParticipants)
      fail(422, "Голосовая комната заполнена.", "room_full");
    // The media server creates no rooms by itself: the room exists while the service hands out
    // tokens for it, and one that has ended cannot be brought back by a token issued before.
    if (media_) {
      if (auto refused = media_->createRoom(room.publicId))
        fail(502, "Медиасервер не открыл комнату для звонка.", "media_unavailable");
    }
    const std::int64_t t = now();
    // A session that had gone silent starts afresh; a present one keeps its place in the list.
    db_.run(
        "INSERT INTO voice_participants(room_id, user_id, joined_at, last_heartbeat) VALUES "
        "(?,?,?,?) "
        "ON CONFLICT(room_id, user_id) DO UPDATE SET last_heartbeat = excluded.last_heartbeat, "
        "joined_at = CASE WHEN last_heartbeat > ? THEN joined_at ELSE excluded.joined_at END",
        room.id, u.id, t, t, voicePresenceCutoff());
    const std::string identity = std::to_string(u.id);
    // The media server checks these against its own clock, never the service's test clock.
    const std::int64_t nowSeconds = wallClock() / 1000;
    const Json claims{{"iss", options_.livekitKey},
                      {"sub", identity},
                      {"name", u.name},
                      {"nbf", nowSeconds},
                      {"exp", nowSeconds + kTokenLifetimeSeconds},
                      {"jti", identity + "-" + crypto::randomAlnum(8)},
                      {"metadata", Json{{"user_id", u.id}, {"username", u.username}}.dump()},
                      {"video", Json{{"room", room.publicId},
                                     {"roomJoin", true},
                                     {"canPublish", true},
                                     {"canSubscribe", true},
                                     {"canPublishData", true}}}};
    return Response{200, Json{{"token", crypto::jwtHs256(claims.dump(), options_.livekitSecret)},
                              {"url", options_.livekitUrl},
                              {"room", room.publicId},
                              {"identity", identity},
                              {"e2ee", room.isE2e()},
                              {"expires_at", iso((nowSeconds + kTokenLifetimeSeconds) * 1000)},
                              {"rtc", Json{{"iceServers", Json::array()}}}}};
  });

  router.add("POST", "api/communication/voice/{room}/heartbeat", [this](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "voice");
    requireMember(room, u);
    std::optional<std::int64_t> last;
    {
      auto s = db_.prepare(
          "SELECT last_heartbeat FROM voice_participants WHERE room_id = ? AND user_id = ?");
      s.bindAll(room.id, u.id);
      if (s.step()) last = s.i64(0);
    }
    // No session: never joined, left, kicked, or the room ended.
    if (!last) fail(404, "Вы не участвуете в звонке.", "not_in_call");
    const std::int64_t t = now();
    if (*last <= voicePresenceCutoff()) {
      // Dropped for silence and still in the call: back in, if a seat is free.
      if (presentVoiceParticipants(room.id, u.id) >= room.maxParticipants)
        fail(422, "Голосовая комната заполнена.", "room_full");
      db_.run(
          "UPDATE voice_participants SET last_heartbeat = ?, joined_at = ? WHERE room_id = ? AND "
          "user_id = ?",
          t, t, room.id, u.id);
    } else {
      db_.run("UPDATE voice_participants SET last_heartbeat = ? WHERE room_id = ? AND user_id = ?",
              t, room.id, u.id);
    }
    return Response::noContent();
  });

  router.add("POST", "api/communication/voice/{room}/leave", [this](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "voice");
    db_.run("DELETE FROM voice_participants WHERE room_id = ? AND user_id = ?", room.id, u.id);
    return Response::noContent();
  });

  router.add("POST", "api/communication/voice/{room}/members/{user}/kick", [this](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "voice");
    const Membership m = requireMember(room, u);
    if (!canModerate(u, m)) fail(403, "Недостаточно прав для модерации.", "forbidden");
    const std::int64_t targetId = req.idParam("user");
    if (targetId == u.id) fail(422, "Нельзя применить это действие к себе.", "self");
    auto target = userById(targetId);
    if (!target) fail(404, "Участник не найден.", "member_not_found");
    if (actorRank(u, m) <= actorRank(*target, membership(room.id, targetId)))
      fail(403, "Недостаточно прав для модерации этого участника.", "forbidden");
    {
      auto s = db_.prepare("SELECT 1 FROM voice_participants WHERE room_id = ? AND user_id = ?");
      s.bindAll(room.id, targetId);
      if (!s.step()) fail(404, "Участник не в звонке.", "not_in_call");
    }
    // The media server drops the connection first: when it refuses, the member is still in
    // the call and the moderator is told so.
    if (media_) {
      if (auto refused = media_->removeParticipant(room.publicId, std::to_string(targetId)))
        fail(502, "Медиасервер не удалил участника из звонка. Попробуйте ещё раз.",
             "media_refused");
    }
    // The session is gone, so a late heartbeat cannot bring the member back, and no new token
    // takes them straight back in.
    db_.run("DELETE FROM voice_participants WHERE room_id = ? AND user_id = ?", room.id, targetId);
    voiceKickedUntil_[{room.id, targetId}] = now() + kKickBlockMs;
    return Response::noContent();
  });

  // The media server tells the service who joined. Its rooms have no token revocation: a token
  // issued before a kick or the end of the room stays good until it expires, so whoever joins
  // with one is taken out here. Rooms this service does not know are left alone (a media
  // server may post to several services).
  router.add("POST", "api/media/webhook", [this](Request &req) {
    const Json event = signedMediaEvent(req, options_);
    if (stringAt(event, "event") != "participant_joined" || !media_) return Response::noContent();
    const auto roomIt = event.find("room");
    const auto participantIt = event.find("participant");
    if (roomIt == event.end() || participantIt == event.end()) return Response::noContent();
    const auto room = findRoom(stringAt(*roomIt, "name"), "voice");
    if (!room) return Response::noContent();
    if (room->endedAt) {
      // Come back through a media server that makes rooms on a join: closed again.
      if (auto refused = media_->deleteRoom(room->publicId))
        fail(502, "Медиасервер не завершил звонок.", "media_refused");
      return Response::noContent();
    }
    const std::string identity = stringAt(*participantIt, "identity");
    std::int64_t userId = 0;
    const auto [end, error] =
        std::from_chars(identity.data(), identity.data() + identity.size(), userId);
    if (error != std::errc() || end != identity.data() + identity.size())
      return Response::noContent();
    const auto kicked = voiceKickedUntil_.find({room->id, userId});
    if (kicked == voiceKickedUntil_.end() || now() >= kicked->second) return Response::noContent();
    // A failure is answered with a server error, so that the media server posts the event again.
    if (auto refused = media_->removeParticipant(room->publicId, identity))
      fail(502, "Медиасервер не удалил участника из звонка.", "media_refused");
    return Response::noContent();
  });

  router.add("POST", "api/communication/voice/{room}/end", [this](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "voice");
    requireMember(room, u);
    if (room.ownerId != u.id && !u.isAdmin)
      fail(403, "Завершить комнату может только её владелец.", "forbidden");
    if (room.endedAt) fail(410, "Голосовая комната уже завершена.", "room_ended");
    if (media_) {
      if (auto refused = media_->deleteRoom(room.publicId))
        fail(502, "Медиасервер не завершил звонок. Попробуйте ещё раз.", "media_refused");
    }
    {
      Transaction tx(db_);
      db_.run("UPDATE rooms SET ended_at = ? WHERE id = ?", now(), room.id);
      db_.run("DELETE FROM voice_participants WHERE room_id = ?", room.id);
    }
    return Response::noContent();
  });
}

}  // namespace hv
