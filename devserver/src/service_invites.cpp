#include "crypto.h"
#include "service.h"
#include "store.h"

#include <algorithm>

namespace hv {

namespace {

struct Invite {
  std::int64_t id = 0, roomId = 0, createdBy = 0, maxUses = 1, uses = 0, openedCount = 0,
               createdAt = 0;
  std::string code, kind, role;
  std::optional<std::int64_t> expiresAt, revokedAt, redeemedBy, ttlMinutes;
};

}  // namespace

void Service::inviteRoutes(Router &router) {
  auto loadInvite = [this](const std::string &code) -> std::optional<Invite> {
    auto s = db_.prepare(
        "SELECT id, room_id, created_by, max_uses, uses, opened_count, created_at, code, kind, "
        "role, expires_at, "
        "revoked_at, redeemed_by, ttl_minutes FROM invites WHERE code = ?");
    s.bindAll(code);
    if (!s.step()) return std::nullopt;
    Invite i;
    i.id = s.i64(0);
    i.roomId = s.i64(1);
    i.createdBy = s.i64(2);
    i.maxUses = s.i64(3);
    i.uses = s.i64(4);
    i.openedCount = s.i64(5);
    i.createdAt = s.i64(6);
    i.code = s.text(7);
    i.kind = s.text(8);
    i.role = s.text(9);
    i.expiresAt = s.optI64(10);
    i.revokedAt = s.optI64(11);
    i.redeemedBy = s.optI64(12);
    i.ttlMinutes = s.optI64(13);
    return i;
  };
  auto roomOfInvite = [this](const Invite &i) -> Room {
    auto s = db_.prepare("SELECT public_id, kind FROM rooms WHERE id = ?");
    s.bindAll(i.roomId);
    if (!s.step()) fail(404, "Приглашение не найдено.", "invite_not_found");
    return *findRoom(s.text(0), s.text(1));
  };
  auto closed = [this](const Invite &i, const Room &room) {
    return i.revokedAt || (i.expiresAt && *i.expiresAt <= now()) || i.uses >= i.maxUses ||
           room.endedAt;
  };
  auto membersCount = [this](const Room &room) {
    auto s = db_.prepare("SELECT COUNT(*) FROM room_members WHERE room_id = ?");
    s.bindAll(room.id);
    return s.step() ? s.i64(0) : 0;
  };
  auto pulseStatus = [this](const Invite &i) -> std::string {
    if (i.revokedAt) return "revoked";
    if (i.redeemedBy) return "redeemed";
    if (i.expiresAt && *i.expiresAt <= now()) return "expired";
    if (i.openedCount > 0) return "opened";
    return "waiting";
  };
  auto secondsLeft = [this](const Invite &i) -> std::int64_t {
    if (!i.expiresAt) return 0;
    return std::max<std::int64_t>(0, (*i.expiresAt - now() + 999) / 1000);
  };

  // Creating invite codes (text and voice rooms).
  auto createInvite = [this](Request &req, const std::string &kind) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), kind);
    const Membership m = requireMember(room, u);
    if (!canInvite(u, room, m))
      fail(403, "Недостаточно прав для приглашения в эту комнату.", "forbidden");
    const std::string role = req.optString("role").value_or("member");
    if (role != "member" && role != "moderator" && role != "admin")
      invalid("role", "Роль приглашения: member, moderator или admin.");
    if (roleRank(role) >= actorRank(u, m) && role != "member")
      fail(403, "Нельзя пригласить с ролью выше своей.", "forbidden");
    const std::int64_t maxUses = req.optInt("max_uses").value_or(1);
    if (maxUses < 1 || maxUses > 1000) invalid("max_uses", "Число использований: от 1 до 1000.");
    std::optional<std::int64_t> expiresAt = now() + 7LL * 24 * 3600 * 1000;
    if (auto minutes = req.optInt("expires_in_minutes")) {
      if (*minutes < 1 || *minutes > 525600)
        invalid("expires_in_minutes", "Срок действия: от 1 минуты до года.");
      expiresAt = now() + *minutes * 60000;
    }
    const std::string code =
        store::createInvite(db_, room.id, u.id, role, maxUses, expiresAt, now());
    return Response{201, Json{{"invite", Json{{"code", code},
                                              {"url", webLink("invite", code)},
                                              {"deep_link", "halvarn://invite/" + code},
                                              {"room_type", kind},
                                              {"role", role},
                                              {"uses", 0},
                                              {"max_uses", maxUses},
                                              {"expires_at", isoOrNull(expiresAt)}}}}};
  };
  router.add("POST", "api/communication/rooms/{room}/invites",
             [createInvite](Request &req) { return createInvite(req, "chat"); });
  router.add("POST", "api/communication/voice/{room}/invites",
             [createInvite](Request &req) { return createInvite(req, "voice"); });

  // Preview and redeem are open to members without club access: an invitation is a way into the
  // club.
  router.add(
      "GET", "api/communication/invites/{code}",
      [this, loadInvite, roomOfInvite, closed, membersCount](Request &req) {
        const User u = authenticate(req);
        auto invite = loadInvite(req.param("code"));
        if (!invite) fail(404, "Приглашение не найдено.", "invite_not_found");
        const Room room = roomOfInvite(*invite);
        // A pulse counts as opened once someone other than its author looks at it.
        if (invite->kind == "pulse" && u.id != invite->createdBy && !closed(*invite, room)) {
          db_.run("UPDATE invites SET opened_count = opened_count + 1 WHERE id = ?", invite->id);
          ++invite->openedCount;
        }
        const bool isClosed = closed(*invite, room);
        const bool banned = isBanned(room.id, u.id);
        const bool already = membership(room.id, u.id).has_value();
        const std::int64_t count = membersCount(room);
        const std::int64_t limit = room.kind == "voice" ? INT64_MAX : room.maxMembers;
        auto owner = userById(room.ownerId);
        return Response{
            200,
            Json{{"code", invite->code},
                 {"room_type", room.kind},
                 {"room",
                  Json{{"public_id", room.publicId},
                       {"name", room.name},
                       {"topic", room.topic ? Json(*room.topic) : Json(nullptr)},
                       {"is_e2e", room.isE2e()},
                       {"owner", Json{{"id", room.ownerId}, {"name", owner ? owner->name : ""}}},
                       {"members_count", count}}},
                 {"role", invite->role},
                 {"expires_at", isoOrNull(invite->expiresAt)},
                 {"uses", invite->uses},
                 {"max_uses", invite->maxUses},
                 {"redeemable", !isClosed && !banned && !already && count < limit},
                 {"already_member", already},
                 {"banned", banned},
                 {"closed", isClosed}}};
      });

  router.add("POST", "api/communication/invites/{code}/redeem",
             [this, loadInvite, roomOfInvite, closed, membersCount](Request &req) {
               const User u = authenticate(req);
               auto invite = loadInvite(req.param("code"));
               if (!invite) fail(404, "Приглашение не найдено.", "invite_not_found");
               const Room room = roomOfInvite(*invite);
               auto answer = [&](bool already) {
                 auto m = membership(room.id, u.id);
                 return Json{{"room_type", room.kind},
                             {"room_public_id", room.publicId},
                             {"room_name", room.name},
                             {"role", m ? m->role : invite->role},
                             {"already_member", already}};
               };
               if (isBanned(room.id, u.id)) fail(403, "Вы заблокированы в этой комнате.", "banned");
               if (membership(room.id, u.id)) return Response{200, answer(true)};
               if (closed(*invite, room))
                 fail(410, "Приглашение больше не действует.", "invite_closed");
               if (room.kind == "chat" && membersCount(room) >= room.maxMembers)
                 fail(422, "В комнате нет свободных мест.", "room_full");
               {
                 Transaction tx(db_);
                 store::setRoomRole(db_, room.id, u.id, invite->role, now());
                 db_.run(
                     "UPDATE invites SET uses = uses + 1, redeemed_by = CASE WHEN kind = 'pulse' "
                     "THEN ? ELSE "
                     "redeemed_by END WHERE id = ?",
                     u.id, invite->id);
                 // Redeeming lets the member into the club as well; a pending request is settled by
                 // it.
                 if (!u.access) store::grantAccess(db_, u.id, now());
               }
               return Response{200, answer(false)};
             });

  // Pulses: one-use invitations with a short lifetime and a live status for their author.
  auto createPulse = [this](Request &req, const std::string &kind) {
    const User u = requireAccess(req);
    const Room room = roomOr404(req.param("room"), kind);
    const Membership m = requireMember(room, u);
    if (!canInvite(u, room, m))
      fail(403, "Недостаточно прав для приглашения в эту комнату.", "forbidden");
    const std::int64_t ttl = req.optInt("ttl_minutes").value_or(15);
    if (ttl < 1 || ttl > 60) invalid("ttl_minutes", "Время жизни пульса: от 1 до 60 минут.");
    std::string code;
    while (true) {
      code = crypto::randomAlnum(12);
      auto s = db_.prepare("SELECT 1 FROM invites WHERE code = ?");
      s.bindAll(code);
      if (!s.step()) break;
    }
    const std::int64_t expires = now() + ttl * 60000;
    db_.run(
        "INSERT INTO invites(code, kind, room_id, created_by, role, max_uses, expires_at, "
        "ttl_minutes, created_at) "
        "VALUES (?, 'pulse', ?, ?, 'member', 1, ?, ?, ?)",
        code, room.id, u.id, expires, ttl, now());
    return Response{
        201,
        Json{{"pulse", Json{{"code", code},
                            {"url", webLink("p", code)},
                            {"deep_link", "halvarn://pulse/" + code},
                            {"status", "waiting"},
                            {"expires_at", iso(expires)},
                            {"seconds_left", ttl * 60},
                            {"ttl_minutes", ttl},
                            {"room", Json{{"public_id", room.publicId}, {"name", room.name}}}}}}};
  };
  router.add("POST", "api/communication/rooms/{room}/pulse",
             [createPulse](Request &req) { return createPulse(req, "chat"); });
  router.add("POST", "api/communication/voice/{room}/pulse",
             [createPulse](Request &req) { return createPulse(req, "voice"); });

  auto pulseForAuthor = [this, loadInvite, roomOfInvite](const Request &req, const User &u) {
    auto invite = loadInvite(req.param("code"));
    if (!invite || invite->kind != "pulse") fail(404, "Пульс не найден.", "pulse_not_found");
    if (invite->createdBy != u.id) {
      const Room room = roomOfInvite(*invite);
      if (!canModerate(u, membership(room.id, u.id))) fail(403, "Это не ваш пульс.", "forbidden");
    }
    return *invite;
  };
  auto pulseStatusJson = [this, pulseStatus, secondsLeft](const Invite &i) {
    Json redeemedBy = nullptr;
    if (i.redeemedBy)
      if (auto r = userById(*i.redeemedBy)) redeemedBy = Json{{"id", r->id}, {"name", r->name}};
    return Json{{"pulse", Json{{"code", i.code},
                               {"status", pulseStatus(i)},
                               {"expires_at", isoOrNull(i.expiresAt)},
                               {"seconds_left", secondsLeft(i)},
                               {"opened_count", i.openedCount},
                               {"redeemed_by", redeemedBy}}}};
  };

  router.add("GET", "api/communication/pulse/{code}/status",
             [this, pulseForAuthor, pulseStatusJson](Request &req) {
               const User u = requireAccess(req);
               return Response{200, pulseStatusJson(pulseForAuthor(req, u))};
             });

  router.add("DELETE", "api/communication/pulse/{code}",
             [this, pulseForAuthor, pulseStatusJson, loadInvite](Request &req) {
               const User u = requireAccess(req);
               const Invite i = pulseForAuthor(req, u);
               if (!i.redeemedBy)
                 db_.run("UPDATE invites SET revoked_at = COALESCE(revoked_at, ?) WHERE id = ?",
                         now(), i.id);
               return Response{200, pulseStatusJson(*loadInvite(i.code))};
             });
}

}  // namespace hv
