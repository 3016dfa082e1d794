#include "realtime.h"
#include "service.h"
#include "store.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <set>

namespace hv {

namespace {

constexpr std::size_t kMaxBody = 4000;
constexpr std::size_t kMaxPayload = 65536;

std::string mutedText(std::int64_t untilMs) {
  const auto until = QDateTime::fromMSecsSinceEpoch(untilMs, Qt::UTC);
  return "Вы не можете писать в этой комнате до " +
         until.toString(QStringLiteral("dd.MM.yyyy HH:mm")).toStdString() + " (UTC).";
}

}  // namespace

void Service::roomRoutes(Router &router) {
  // Members currently allowed to write: not muted.
  auto requireWriter = [this](const Membership &m) {
    if (m.mutedUntil && *m.mutedUntil > now()) fail(403, mutedText(*m.mutedUntil), "muted");
  };

  // @username mentions of room members (server rooms only; envelopes are opaque).
  auto mentionsOf = [this](const Room &room, const std::string &body, std::int64_t author) {
    std::set<std::int64_t> ids;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] != '@' || (i > 0 && !std::isspace(static_cast<unsigned char>(body[i - 1]))))
        continue;
      std::size_t j = i + 1;
      while (j < body.size() && (std::isalnum(static_cast<unsigned char>(body[j])) ||
                                 body[j] == '_' || body[j] == '.'))
        ++j;
      std::string name = body.substr(i + 1, j - i - 1);
      while (!name.empty() && name.back() == '.') name.pop_back();
      if (name.empty()) continue;
      auto s = db_.prepare(
          "SELECT u.id FROM users u JOIN room_members m ON m.user_id = u.id AND m.room_id = ? "
          "WHERE u.username = ?");
      s.bindAll(room.id, name);
      if (s.step() && s.i64(0) != author) ids.insert(s.i64(0));
    }
    Json out = Json::array();
    for (auto id : ids) out.push_back(id);
    return out;
  };

  // Validates the body/payload pair for the room's mode; returns {body, payload text}.
  auto readContent = [](const Room &room, const Request &req) {
    std::optional<std::string> body;
    std::optional<std::string> payload;
    if (room.isE2e()) {
      if (req.has("body"))
        invalid("body",
                "В зашифрованной комнате сообщения отправляются только в зашифрованном виде.");
      const Json &b = req.body();
      auto it = b.find("payload");
      if (it == b.end() || it->is_null()) invalid("payload", "Нужно зашифрованное сообщение.");
      if (!it->is_object() || !it->contains("iv") || !(*it)["iv"].is_string() ||
          !it->contains("ct") || !(*it)["ct"].is_string())
        invalid("payload", "Некорректный формат зашифрованного сообщения.");
      payload = it->dump();
      if (payload->size() > kMaxPayload) invalid("payload", "Сообщение слишком длинное.");
    } else {
      if (req.has("payload")) invalid("payload", "В этой комнате сообщения не шифруются.");
      const std::string text = trimmed(req.optString("body").value_or(""));
      if (text.empty()) invalid("body", "Сообщение не может быть пустым.");
      if (utf8Length(text) > kMaxBody)
        invalid("body",
                "Сообщение не должно быть длиннее " + std::to_string(kMaxBody) + " символов.");
      body = text;
    }
    return std::make_pair(body, payload);
  };

  router.add("GET", "api/communication/rooms", [this](Request &req) {
    const User u = requireAccess(req);
    auto s = db_.prepare(
        "SELECT r.public_id FROM rooms r JOIN room_members m ON m.room_id = r.id AND m.user_id = ? "
        "WHERE r.kind = 'chat' ORDER BY COALESCE((SELECT MAX(id) FROM messages WHERE room_id = "
        "r.id), 0) DESC, "
        "r.id DESC");
    s.bindAll(u.id);
    std::vector<std::string> ids;
    while (s.step()) ids.push_back(s.text(0));
    Json data = Json::array();
    for (const auto &id : ids)
      if (auto room = findRoom(id, "chat")) data.push_back(roomJson(*room, u));
    return Response{200, Json{{"data", data}}};
  });

  router.add("POST", "api/communication/rooms", [this](Request &req) {
    const User u = requireAccess(req);
    store::NewRoom r;
    r.name = req.requireString("name", "Название", 80);
    if (auto topic = req.optString("topic"); topic && !trimmed(*topic).empty()) {
      if (utf8Length(trimmed(*topic)) > 500)
        invalid("topic", "Тема не должна быть длиннее 500 символов.");
      r.topic = trimmed(*topic);
    }
    r.encryptionMode = req.optString("encryption_mode").value_or("server");
    if (r.encryptionMode != "server" && r.encryptionMode != "e2e")
      invalid("encryption_mode", "Режим шифрования должен быть «server» или «e2e».");
    r.maxMembers = req.optInt("max_members").value_or(100);
    if (r.maxMembers < 2 || r.maxMembers > 1000)
      invalid("max_members", "Число участников: от 2 до 1000.");
    r.membersCanInvite = req.optBool("members_can_invite").value_or(false);
    r.ownerId = u.id;
    const auto ref = store::createRoom(db_, r, now());
    return Response{201, Json{{"data", roomJson(*findRoom(ref.publicId, "chat"), u)}}};
  });

  router.add("GET", "api/communication/rooms/{room}", [this](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "chat");
    requireMember(room, u);
    std::vector<std::pair<std::int64_t, Membership>> members;
    auto s = db_.prepare(
        "SELECT m.user_id, m.role, m.muted_until, m.last_read_id FROM room_members m JOIN users u "
        "ON u.id = m.user_id "
        "WHERE m.room_id = ? ORDER BY CASE m.role WHEN 'owner' THEN 0 WHEN 'admin' THEN 1 WHEN "
        "'moderator' THEN 2 "
        "ELSE 3 END, u.name COLLATE NOCASE");
    s.bindAll(room.id);
    while (s.step()) members.emplace_back(s.i64(0), Membership{s.text(1), s.optI64(2), s.i64(3)});
    Json list = Json::array();
    for (const auto &[id, m] : members) list.push_back(memberJson(id, m));
    return Response{200, Json{{"room", roomJson(room, u)}, {"members", list}}};
  });

  router.add("GET", "api/communication/rooms/{room}/messages", [this](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "chat");
    const Membership m = requireMember(room, u);
    const auto before = req.queryInt("before_id");
    const auto after = req.queryInt("after_id");
    if (before && after)
      invalid("before_id", "Укажите только один из параметров before_id и after_id.");
    const std::int64_t limit = std::clamp<std::int64_t>(req.queryInt("limit").value_or(50), 1, 100);
    std::vector<std::int64_t> ids;
    {
      auto s =
          after
              ? db_.prepare(
                    "SELECT id FROM messages WHERE room_id = ? AND id > ? ORDER BY id ASC LIMIT ?")
              : db_.prepare(
                    "SELECT id FROM messages WHERE room_id = ? AND id < ? ORDER BY id DESC LIMIT "
                    "?");
      s.bindAll(room.id, after ? *after : before.value_or(INT64_MAX), limit + 1);
      while (s.step()) ids.push_back(s.i64(0));
    }
    const bool hasMore = static_cast<std::int64_t>(ids.size()) > limit;
    if (hasMore) ids.pop_back();
    if (after) std::reverse(ids.begin(), ids.end());  // pages are always newest first
    const bool moderate = canModerate(u, m);
    Json data = Json::array();
    for (auto id : ids)
      if (auto msg = loadMessage(id)) data.push_back(messageJson(*msg, u.id, moderate));
    return Response{200, Json{{"data", data},
                              {"meta", Json{{"has_more", hasMore}, {"can_moderate", moderate}}}}};
  });

  router.add(
      "POST", "api/communication/rooms/{room}/messages",
      [this, requireWriter, mentionsOf, readContent](Request &req) {
        const User u = requireAccess(req);
        const Room room = roomOr404(req.param("room"), "chat");
        const Membership m = requireMember(room, u);
        requireWriter(m);
        const auto [body, payload] = readContent(room, req);
        const auto replyTo = req.optInt("reply_to_id");
        if (replyTo) {
          auto target = loadMessage(*replyTo);
          if (!target || target->roomId != room.id)
            invalid("reply_to_id", "Сообщение для ответа не найдено.");
        }
        const Json mentions = body ? mentionsOf(room, *body, u.id) : Json::array();
        const std::int64_t t = now();
        std::int64_t id = 0;
        {
          Transaction tx(db_);
          db_.run(
              "INSERT INTO messages(room_id, user_id, body, payload, reply_to_id, mentions, "
              "created_at) "
              "VALUES (?,?,?,?,?,?,?)",
              room.id, u.id, body, payload, replyTo, mentions.dump(), t);
          id = db_.lastInsertId();
          db_.run("UPDATE room_members SET last_read_id = ? WHERE room_id = ? AND user_id = ?", id,
                  room.id, u.id);
          const std::string text = body ? utf8Prefix(*body, 200) : "Зашифрованное сообщение";
          db_.run(
              "INSERT INTO notifications(user_id, type, title, body, room_public_id, message_id, "
              "mentioned_user_ids, is_e2e, created_at) "
              "SELECT user_id, 'chat_message', ?, ?, ?, ?, ?, ?, ? FROM room_members "
              "WHERE room_id = ? AND user_id != ?",
              room.name, text, room.publicId, id, mentions.dump(), room.isE2e(), t, room.id, u.id);
        }
        const MessageRow msg = *loadMessage(id);
        if (realtime_) {
          realtime_->publish(
              channelFor(room.publicId), "message.sent",
              [&](std::int64_t viewer) {
                return messageJson(
                    msg, viewer,
                    viewer != 0 && canModerate(*userById(viewer), membership(room.id, viewer)));
              },
              0, req.header("x-socket-id"));
        }
        return Response{201, Json{{"data", messageJson(msg, u.id, canModerate(u, m))}}};
      });

  router.add(
      "PATCH", "api/communication/rooms/{room}/messages/{message}",
      [this, requireWriter, mentionsOf, readContent](Request &req) {
        const User u = requireAccess(req);
        const Room room = roomOr404(req.param("room"), "chat");
        const Membership m = requireMember(room, u);
        auto existing = loadMessage(req.idParam("message"));
        if (!existing || existing->roomId != room.id)
          fail(404, "Сообщение не найдено.", "message_not_found");
        if (existing->userId != u.id)
          fail(403, "Редактировать можно только свои сообщения.", "forbidden");
        requireWriter(m);
        const auto [body, payload] = readContent(room, req);
        const Json mentions = body ? mentionsOf(room, *body, u.id) : Json::array();
        db_.run(
            "UPDATE messages SET body = ?, payload = ?, mentions = ?, edited_at = ? WHERE id = ?",
            body, payload, mentions.dump(), now(), existing->id);
        const MessageRow msg = *loadMessage(existing->id);
        if (realtime_) {
          realtime_->publish(
              channelFor(room.publicId), "message.updated",
              [&](std::int64_t viewer) {
                return messageJson(
                    msg, viewer,
                    viewer != 0 && canModerate(*userById(viewer), membership(room.id, viewer)));
              },
              0, req.header("x-socket-id"));
        }
        return Response{200, Json{{"data", messageJson(msg, u.id, canModerate(u, m))}}};
      });

  router.add("DELETE", "api/communication/rooms/{room}/messages/{message}", [this](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "chat");
    const Membership m = requireMember(room, u);
    auto existing = loadMessage(req.idParam("message"));
    if (!existing || existing->roomId != room.id)
      fail(404, "Сообщение не найдено.", "message_not_found");
    if (existing->userId != u.id && !canModerate(u, m))
      fail(403, "Недостаточно прав для удаления сообщения.", "forbidden");
    db_.run("DELETE FROM messages WHERE id = ?", existing->id);
    if (realtime_) {
      const Json data{{"id", existing->id}, {"room_public_id", room.publicId}};
      realtime_->publish(
          channelFor(room.publicId), "message.deleted", [&](std::int64_t) { return data; }, 0,
          req.header("x-socket-id"));
    }
    return Response::noContent();
  });

  router.add("POST", "api/communication/rooms/{room}/read", [this](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "chat");
    requireMember(room, u);
    db_.run(
        "UPDATE room_members SET last_read_id = (SELECT COALESCE(MAX(id), 0) FROM messages WHERE "
        "room_id = ?1) "
        "WHERE room_id = ?1 AND user_id = ?2",
        room.id, u.id);
    return Response::noContent();
  });

  router.add("POST", "api/communication/rooms/{room}/typing", [this, requireWriter](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "chat");
    requireWriter(requireMember(room, u));
    if (realtime_) {
      const Json data{{"user", Json{{"id", u.id}, {"name", u.name}}},
                      {"room_public_id", room.publicId}};
      realtime_->publish(
          channelFor(room.publicId), "typing.started", [&](std::int64_t) { return data; }, u.id,
          req.header("x-socket-id"));
    }
    return Response::noContent();
  });

  // Moderation: the actor must outrank the target; nobody moderates themselves.
  auto moderationTarget = [this](const Request &req, const Room &room, const User &actor,
                                 std::int64_t targetId, bool mustBeMember) {
    const auto actorMembership = requireMember(room, actor);
    if (!canModerate(actor, actorMembership))
      fail(403, "Недостаточно прав для модерации.", "forbidden");
    (void)req;
    if (targetId == actor.id) fail(422, "Нельзя применить это действие к себе.", "self");
    auto target = userById(targetId);
    if (!target) fail(404, "Участник не найден.", "member_not_found");
    auto tm = membership(room.id, targetId);
    if (mustBeMember && !tm) fail(404, "Участник не найден.", "member_not_found");
    if (tm && actorRank(actor, actorMembership) <= actorRank(*target, tm))
      fail(403, "Недостаточно прав для модерации этого участника.", "forbidden");
    return tm;
  };

  router.add("POST", "api/communication/rooms/{room}/members/{user}/mute",
             [this, moderationTarget](Request &req) {
               const User u = requireAccess(req);
               const Room room = roomOr404(req.param("room"), "chat");
               const std::int64_t targetId = req.idParam("user");
               moderationTarget(req, room, u, targetId, true);
               const std::int64_t minutes = req.optInt("minutes").value_or(60);
               if (minutes < 1 || minutes > 43200)
                 invalid("minutes", "Срок заглушения: от 1 до 43200 минут.");
               db_.run("UPDATE room_members SET muted_until = ? WHERE room_id = ? AND user_id = ?",
                       now() + minutes * 60000, room.id, targetId);
               return Response{
                   200, Json{{"member", memberJson(targetId, *membership(room.id, targetId))}}};
             });

  router.add("DELETE", "api/communication/rooms/{room}/members/{user}/mute",
             [this, moderationTarget](Request &req) {
               const User u = requireAccess(req);
               const Room room = roomOr404(req.param("room"), "chat");
               const std::int64_t targetId = req.idParam("user");
               moderationTarget(req, room, u, targetId, true);
               db_.run(
                   "UPDATE room_members SET muted_until = NULL WHERE room_id = ? AND user_id = ?",
                   room.id, targetId);
               return Response{
                   200, Json{{"member", memberJson(targetId, *membership(room.id, targetId))}}};
             });

  router.add("POST", "api/communication/rooms/{room}/members/{user}/kick",
             [this, moderationTarget](Request &req) {
               const User u = requireAccess(req);
               const Room room = roomOr404(req.param("room"), "chat");
               const std::int64_t targetId = req.idParam("user");
               moderationTarget(req, room, u, targetId, true);
               db_.run("DELETE FROM room_members WHERE room_id = ? AND user_id = ?", room.id,
                       targetId);
               if (realtime_) realtime_->dropUser(channelFor(room.publicId), targetId);
               return Response::noContent();
             });

  router.add("POST", "api/communication/rooms/{room}/bans", [this, moderationTarget](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "chat");
    const auto targetId = req.optInt("user_id");
    if (!targetId) invalid("user_id", "Укажите участника.");
    const std::string reason = utf8Prefix(trimmed(req.optString("reason").value_or("")), 500);
    moderationTarget(req, room, u, *targetId, false);
    {
      Transaction tx(db_);
      db_.run(
          "INSERT OR REPLACE INTO room_bans(room_id, user_id, reason, banned_by, created_at) "
          "VALUES (?,?,?,?,?)",
          room.id, *targetId, reason, u.id, now());
      db_.run("DELETE FROM room_members WHERE room_id = ? AND user_id = ?", room.id, *targetId);
    }
    if (realtime_) realtime_->dropUser(channelFor(room.publicId), *targetId);
    return Response{201, Json{{"message", "Участник заблокирован."}, {"user_id", *targetId}}};
  });

  router.add("DELETE", "api/communication/rooms/{room}/bans/{user}", [this](Request &req) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), "chat");
    if (!canModerate(u, requireMember(room, u)))
      fail(403, "Недостаточно прав для модерации.", "forbidden");
    db_.run("DELETE FROM room_bans WHERE room_id = ? AND user_id = ?", room.id,
            req.idParam("user"));
    return Response::noContent();
  });
}

}  // namespace hv
