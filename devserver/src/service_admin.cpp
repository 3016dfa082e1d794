#include "crypto.h"
#include "service.h"
#include "store.h"

#include <cmath>
#include <stdexcept>

namespace hv {

// Test and demo administration, only mounted when an admin secret was given on the command line.
void Service::adminRoutes(Router &router) {
  auto guarded = [this](Handler handler) {
    return [this, handler = std::move(handler)](Request &req) {
      if (!crypto::constantTimeEquals(req.header("x-admin-secret"), options_.adminSecret))
        fail(403, "Доступ к администрированию запрещён.", "admin_forbidden");
      return handler(req);
    };
  };
  auto roomAnyKind = [this](const std::string &publicId) {
    if (auto r = findRoom(publicId, "chat")) return *r;
    return roomOr404(publicId, "voice");
  };
  auto userOr404 = [this](std::int64_t id) {
    auto u = userById(id);
    if (!u) fail(404, "Пользователь не найден.", "user_not_found");
    return *u;
  };

  router.add("POST", "api/_admin/users", guarded([this](Request &req) {
               store::NewUser n;
               n.email = req.requireString("email", "E-mail", 190);
               n.name = req.requireString("name", "Имя", 80);
               n.username = trimmed(req.optString("username").value_or(""));
               n.password = req.optString("password").value_or("");
               n.access = req.optBool("access").value_or(false);
               n.moderator = req.optBool("moderator").value_or(false);
               n.admin = req.optBool("admin").value_or(false);
               std::int64_t id = 0;
               try {
                 id = store::createUser(db_, n, options_.pbkdf2Iterations, now());
               } catch (const std::invalid_argument &e) {
                 fail(422, e.what(), "validation");
               }
               Json answer{{"user", userJson(*userById(id))}};
               if (req.optBool("issue_token").value_or(false))
                 answer["token"] = store::issueToken(db_, id, "admin", now());
               return Response{201, answer};
             }));

  router.add("POST", "api/_admin/users/{id}/access", guarded([this, userOr404](Request &req) {
               const User u = userOr404(req.idParam("id"));
               if (req.optBool("granted").value_or(true)) {
                 store::grantAccess(db_, u.id, now());
               } else {
                 db_.run("UPDATE users SET communication_access = 0 WHERE id = ?", u.id);
                 db_.run(
                     "UPDATE access_requests SET status = 'rejected' WHERE user_id = ? AND status "
                     "= 'pending'",
                     u.id);
               }
               return Response{200, Json{{"user", userJson(*userById(u.id))},
                                         {"communication_access", userById(u.id)->access}}};
             }));

  router.add("POST", "api/_admin/users/{id}/moderator", guarded([this, userOr404](Request &req) {
               const User u = userOr404(req.idParam("id"));
               store::setModerator(db_, u.id, req.optBool("value").value_or(true));
               return Response{200, Json{{"user", userJson(*userById(u.id))}}};
             }));

  router.add(
      "POST", "api/_admin/rooms/{room}/members",
      guarded([this, roomAnyKind, userOr404](Request &req) {
        const Room room = roomAnyKind(req.param("room"));
        const auto userId = req.optInt("user_id");
        if (!userId) invalid("user_id", "Укажите пользователя.");
        userOr404(*userId);
        const std::string role = req.optString("role").value_or("member");
        if (!store::validRole(role)) invalid("role", "Неизвестная роль.");
        db_.run("DELETE FROM room_bans WHERE room_id = ? AND user_id = ?", room.id, *userId);
        store::setRoomRole(db_, room.id, *userId, role, now());
        return Response{200, Json{{"member", memberJson(*userId, *membership(room.id, *userId))}}};
      }));

  router.add("POST", "api/_admin/rooms/{room}/invites", guarded([this, roomAnyKind](Request &req) {
               const Room room = roomAnyKind(req.param("room"));
               const std::string role = req.optString("role").value_or("member");
               if (!store::validRole(role) || role == "owner") invalid("role", "Неизвестная роль.");
               const std::int64_t maxUses = req.optInt("max_uses").value_or(1);
               if (maxUses < 1)
                 invalid("max_uses", "Число использований должно быть положительным.");
               std::optional<std::int64_t> expires;
               if (auto minutes = req.optInt("expires_in_minutes"))
                 expires = now() + *minutes * 60000;
               const std::string code =
                   store::createInvite(db_, room.id, room.ownerId, role, maxUses, expires, now());
               return Response{201, Json{{"code", code}, {"url", webLink("invite", code)}}};
             }));

  router.add(
      "POST", "api/_admin/clock", guarded([this](Request &req) {
        const Json &b = req.body();
        auto it = b.find("advance_seconds");
        if (it == b.end() || !it->is_number() || it->get<double>() < 0 || it->get<double>() > 1e9)
          invalid("advance_seconds", "Укажите неотрицательное число секунд.");
        advanceClock(static_cast<std::int64_t>(std::llround(it->get<double>() * 1000.0)));
        return Response{200, Json{{"now", iso(now())}}};
      }));

  router.add("GET", "api/_admin/access-requests", guarded([this](Request &) {
               Json data = Json::array();
               auto s = db_.prepare(
                   "SELECT a.id, a.user_id, u.email, u.name, a.message, a.status, a.created_at "
                   "FROM access_requests a "
                   "JOIN users u ON u.id = a.user_id ORDER BY a.id");
               while (s.step())
                 data.push_back(Json{{"id", s.i64(0)},
                                     {"user_id", s.i64(1)},
                                     {"email", s.text(2)},
                                     {"name", s.text(3)},
                                     {"message", s.text(4)},
                                     {"status", s.text(5)},
                                     {"created_at", iso(s.i64(6))}});
               return Response{200, Json{{"data", data}}};
             }));
}

}  // namespace hv
