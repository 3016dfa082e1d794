/*
 * Implements the API's shared lookups, permission rules and JSON shapes, and the routes for
 * accounts, notifications and realtime authorisation. A handler first turns the bearer token into
 * a User, then checks its input, then reads or writes the database and builds the reply from the
 * JSON helpers; a failed check ends the request with an error status. Room rights combine the
 * member's role in the room with club-wide staff flags. The realtime server is consulted for
 * online status and signs channel subscriptions, and it calls back into mayJoinChannel for the
 * same membership rule.
 */
#include "service.h"

#include "crypto.h"
#include "media_rooms.h"
#include "realtime.h"
#include "store.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <regex>

namespace hv {

// Strips spaces, tabs and line breaks at both ends and keeps inner ones. Text made of nothing else
// gives an empty string. For "  a b " first is 2 and last is 4, so three characters from index 2
// remain: "a b".
std::string trimmed(const std::string &s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Counts the bytes that start a character by skipping continuation bytes (binary 10xxxxxx), so
// "Да" is 4 bytes but counts as 2. The input is not validated as UTF-8.
std::size_t utf8Length(const std::string &s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Cuts just before the first byte of the character that would exceed the limit, so a multi-byte
// character is not split. "anna" with a limit of 3 becomes "ann…", which is one character over the
// limit; text of exactly the limit comes back unchanged.
std::string utf8Prefix(const std::string &s, std::size_t chars) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == chars) return s.substr(0, i) + "…";
      ++n;
    }
  }
  return s;
}

Service::Service(Db &db, const Options &options, Realtime *realtime)
    : db_(db), options_(options), realtime_(realtime) {
  // Without this setting media_ stays null, so code using it has to check first.
  if (options_.livekitConfigured)
    media_ = std::make_unique<MediaRooms>(options_.livekitUrl, options_.livekitKey,
                                          options_.livekitSecret);
}

Service::~Service() = default;

// These values are what the realtime set-up route hands to clients, so they must be set once the
// listening port is known.
void Service::setRealtimeEndpoint(std::string host, std::uint16_t port, std::string scheme) {
  realtimeHost_ = std::move(host);
  realtimePort_ = port;
  realtimeScheme_ = std::move(scheme);
}

// Milliseconds since the epoch, shifted by an adjustable offset. Stored times and expiry checks
// should use this clock rather than wallClock, or they would disagree once the offset is not zero.
std::int64_t Service::now() const { return wallClock() + clockOffsetMs_; }

std::int64_t Service::wallClock() { return QDateTime::currentMSecsSinceEpoch(); }

// Gives UTC with milliseconds; 0 becomes 1970-01-01T00:00:00.000Z.
std::string Service::iso(std::int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

Json Service::isoOrNull(const std::optional<std::int64_t> &ms) {
  return ms ? Json(iso(*ms)) : Json(nullptr);
}

// The admin routes are not registered at all when no admin secret is set.
void Service::registerRoutes(Router &router) {
  accountRoutes(router);
  notificationRoutes(router);
  realtimeRoutes(router);
  roomRoutes(router);
  inviteRoutes(router);
  voiceRoutes(router);
  if (!options_.adminSecret.empty()) adminRoutes(router);
}

// ---- shared helpers ---------------------------------------------------------

static User readUser(Stmt &s) {
  // Columns are read by position, in the order of kUserColumns.
  User u;
  u.id = s.i64(0);
  u.email = s.text(1);
  u.username = s.text(2);
  u.name = s.text(3);
  u.avatarUrl = s.optText(4);
  u.isAdmin = s.i64(5) != 0;
  u.isModerator = s.i64(6) != 0;
  u.access = s.i64(7) != 0;
  u.dnd = s.i64(8) != 0;
  return u;
}

// Shared by userById and authenticate. A change of order or a new column must be made in readUser
// too, and the query must give the users table the alias u.
static constexpr const char *kUserColumns =
    "u.id, u.email, u.username, u.name, u.avatar_url, u.is_admin, u.is_moderator, "
    "u.communication_access, u.dnd";

std::optional<User> Service::userById(std::int64_t id) {
  auto s = db_.prepare(std::string("SELECT ") + kUserColumns + " FROM users u WHERE u.id = ?");
  s.bindAll(id);
  if (!s.step()) return std::nullopt;
  return readUser(s);
}

// Tokens are stored as SHA-256 hashes, so the presented token is hashed and looked up by that
// value. A missing header, another scheme and an unknown token all end in the same 401.
User Service::authenticate(const Request &request) {
  const std::string header = request.header("authorization");
  static const std::string prefix = "Bearer ";
  // The strict size test keeps the comparison inside the header and rejects a prefix with nothing
  // after it. The scheme is matched without regard to case, so "bearer abc" works as well.
  if (header.size() > prefix.size() &&
      std::equal(prefix.begin(), prefix.end(), header.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
      })) {
    const std::string token = trimmed(header.substr(prefix.size()));
    auto s = db_.prepare(std::string("SELECT ") + kUserColumns +
                         " FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.token_hash = ?");
    s.bindAll(crypto::sha256Hex(token));
    if (s.step()) return readUser(s);
  }
  fail(401, "Требуется вход в клуб.", "unauthenticated");
}

// Separates the two refusals: 401 means not signed in, 403 means signed in but not yet admitted to
// the club.
User Service::requireAccess(const Request &request) {
  User u = authenticate(request);
  if (!u.access)
    fail(403, "Нет доступа к сообществу. Отправьте заявку на вступление.", "no_access");
  return u;
}

// The kind is part of the lookup, so a voice room's id used where a chat room is expected counts
// as not found. Fields are filled by column position, in step with the SELECT list.
std::optional<Room> Service::findRoom(const std::string &publicId, const std::string &kind) {
  auto s = db_.prepare(
      "SELECT id, public_id, kind, name, topic, encryption_mode, owner_id, max_members, "
      "max_participants, "
      "created_at, members_can_invite, is_archived, ended_at FROM rooms WHERE public_id = ? AND "
      "kind = ?");
  s.bindAll(publicId, kind);
  if (!s.step()) return std::nullopt;
  Room r;
  r.id = s.i64(0);
  r.publicId = s.text(1);
  r.kind = s.text(2);
  r.name = s.text(3);
  r.topic = s.optText(4);
  r.encryptionMode = s.text(5);
  r.ownerId = s.i64(6);
  r.maxMembers = s.i64(7);
  r.maxParticipants = s.i64(8);
  r.createdAt = s.i64(9);
  r.membersCanInvite = s.i64(10) != 0;
  r.isArchived = s.i64(11) != 0;
  r.endedAt = s.optI64(12);
  return r;
}

Room Service::roomOr404(const std::string &publicId, const std::string &kind) {
  auto r = findRoom(publicId, kind);
  if (!r)
    fail(404, kind == "voice" ? "Голосовая комната не найдена." : "Комната не найдена.",
         "room_not_found");
  return *r;
}

// An empty result means the user is not in the room; the permission helpers take it in that form.
std::optional<Membership> Service::membership(std::int64_t roomId, std::int64_t userId) {
  auto s = db_.prepare(
      "SELECT role, muted_until, last_read_id FROM room_members WHERE room_id = ? AND user_id = ?");
  s.bindAll(roomId, userId);
  if (!s.step()) return std::nullopt;
  return Membership{s.text(0), s.optI64(1), s.i64(2)};
}

bool Service::isBanned(std::int64_t roomId, std::int64_t userId) {
  auto s = db_.prepare("SELECT 1 FROM room_bans WHERE room_id = ? AND user_id = ?");
  s.bindAll(roomId, userId);
  return s.step();
}

// The ban is tested first so that a banned user is told so even when the membership row is gone,
// or still there.
Membership Service::requireMember(const Room &room, const User &user) {
  if (isBanned(room.id, user.id)) fail(403, "Вы заблокированы в этой комнате.", "banned");
  auto m = membership(room.id, user.id);
  if (!m) fail(403, "Вы не состоите в этой комнате.", "not_member");
  return *m;
}

// Higher numbers outrank lower ones, and an unknown role ranks 0, below a member. The values are
// compared directly with thresholds, so they must keep their order.
int Service::roleRank(const std::string &role) {
  if (role == "owner") return 4;
  if (role == "admin") return 3;
  if (role == "moderator") return 2;
  if (role == "member") return 1;
  return 0;
}

// Takes the higher of room role and staff rank. A plain member who is a club moderator gets max(1,
// 3) = 3, an owner with that flag stays at 4, and a club admin gets 5, above the owner. Without a
// membership the rank is 0, even for staff.
int Service::actorRank(const User &user, const std::optional<Membership> &m) const {
  int rank = m ? roleRank(m->role) : 0;
  // Club-wide staff moderate every room they are in.
  if (m && user.isAdmin)
    rank = std::max(rank, 5);
  else if (m && user.isModerator)
    rank = std::max(rank, 3);
  return rank;
}

bool Service::canInvite(const User &user, const Room &room,
                        const std::optional<Membership> &m) const {
  if (!m) return false;
  // Rank 2 is a room moderator; below that the room's own setting decides. Someone outside the
  // room has already been turned away above.
  return actorRank(user, m) >= 2 || room.membersCanInvite;
}

std::string Service::roleLabel(const std::string &role) {
  if (role == "owner") return "Владелец";
  if (role == "admin") return "Администратор";
  if (role == "moderator") return "Модератор";
  return "Участник";
}

// With no realtime server everyone counts as offline.
bool Service::isOnline(std::int64_t userId) const {
  return realtime_ && realtime_->isOnline(userId);
}

// Includes the e-mail address, which authorJson leaves out; the login and profile replies use it
// for the signed-in member's own record.
Json Service::userJson(const User &u) const {
  return Json{{"id", u.id},
              {"name", u.name},
              {"username", u.username},
              {"email", u.email},
              {"avatar_url", u.avatarUrl ? Json(*u.avatarUrl) : Json(nullptr)},
              {"is_admin", u.isAdmin},
              {"is_moderator", u.isModerator}};
}

// A user row that no longer exists yields a placeholder name with the old id, so messages by that
// user can still be shown.
Json Service::authorJson(std::int64_t userId) {
  auto u = userById(userId);
  if (!u)
    return Json{{"id", userId},
                {"name", "Удалённый участник"},
                {"username", nullptr},
                {"avatar_url", nullptr}};
  return Json{{"id", u->id},
              {"name", u->name},
              {"username", u->username},
              {"avatar_url", u->avatarUrl ? Json(*u->avatarUrl) : Json(nullptr)}};
}

// The join supplies the room's public id and encryption mode, so a message whose room is gone is
// treated as missing. Body and payload are each optional.
std::optional<MessageRow> Service::loadMessage(std::int64_t id) {
  auto s = db_.prepare(
      "SELECT m.id, m.room_id, m.user_id, m.created_at, r.public_id, r.encryption_mode, m.body, "
      "m.payload, "
      "m.reply_to_id, m.edited_at, m.mentions FROM messages m JOIN rooms r ON r.id = m.room_id "
      "WHERE m.id = ?");
  s.bindAll(id);
  if (!s.step()) return std::nullopt;
  MessageRow m;
  m.id = s.i64(0);
  m.roomId = s.i64(1);
  m.userId = s.i64(2);
  m.createdAt = s.i64(3);
  m.roomPublicId = s.text(4);
  m.isE2e = s.text(5) == "e2e";
  m.body = s.optText(6);
  m.payload = s.optText(7);
  m.replyToId = s.optI64(8);
  m.editedAt = s.optI64(9);
  m.mentions = s.text(10);
  return m;
}

// Parses without exceptions: an absent or malformed envelope becomes null, so one bad row does not
// fail the whole reply.
static Json payloadJson(const std::optional<std::string> &payload) {
  if (!payload) return nullptr;
  Json p = Json::parse(*payload, nullptr, false);
  return p.is_discarded() ? Json(nullptr) : p;
}

// Builds a message as one viewer sees it. The quoted message is put together by hand instead of
// calling this method again, so a chain of replies is followed one step only. If the quoted
// message no longer exists, reply_to is null.
Json Service::messageJson(const MessageRow &m, std::int64_t viewerId, bool viewerCanModerate) {
  Json reply = nullptr;
  if (m.replyToId) {
    if (auto r = loadMessage(*m.replyToId)) {
      auto author = userById(r->userId);
      reply = Json{{"id", r->id},
                   {"user", author ? author->name : std::string()},
                   {"body", r->body ? Json(*r->body) : Json(nullptr)},
                   {"payload", payloadJson(r->payload)},
                   {"is_e2e", r->isE2e}};
    }
  }
  // Anything that is not a JSON array is replaced by an empty one, so clients can rely on the
  // type.
  Json mentions = Json::parse(m.mentions, nullptr, false);
  if (mentions.is_discarded() || !mentions.is_array()) mentions = Json::array();
  // A viewer id of 0 stands for nobody in particular and must not match an author.
  const bool own = viewerId != 0 && viewerId == m.userId;
  return Json{{"id", m.id},
              {"room_public_id", m.roomPublicId},
              {"user", authorJson(m.userId)},
              {"body", m.body ? Json(*m.body) : Json(nullptr)},
              {"payload", payloadJson(m.payload)},
              {"is_e2e", m.isE2e},
              {"mentions", mentions},
              {"reply_to", reply},
              {"created_at", iso(m.createdAt)},
              {"edited_at", isoOrNull(m.editedAt)},
              {"can_edit", own},
              {"can_delete", own || viewerCanModerate}};
}

Json Service::memberJson(std::int64_t userId, const Membership &m) {
  auto u = userById(userId);
  // An expired mute is reported as null although its time may still be stored; a mute ending
  // exactly now has already expired.
  const bool muted = m.mutedUntil && *m.mutedUntil > now();
  return Json{{"id", userId},
              {"name", u ? u->name : std::string()},
              {"username", u ? Json(u->username) : Json(nullptr)},
              {"avatar_url", u && u->avatarUrl ? Json(*u->avatarUrl) : Json(nullptr)},
              {"role", m.role},
              {"role_label", roleLabel(m.role)},
              {"muted_until", muted ? Json(iso(*m.mutedUntil)) : Json(nullptr)},
              {"online", isOnline(userId)}};
}

// Describes a room for one viewer. A viewer who is not a member gets a null role, and the unread
// count stays 0 because there is no read position to count from.
Json Service::roomJson(const Room &room, const User &viewer) {
  auto m = membership(room.id, viewer.id);
  std::int64_t membersCount = 0, onlineCount = 0, unread = 0;
  {
    // Goes through the rows instead of using COUNT, since online status lives in the realtime
    // server and not in the database.
    auto s = db_.prepare("SELECT user_id FROM room_members WHERE room_id = ?");
    s.bindAll(room.id);
    while (s.step()) {
      ++membersCount;
      if (isOnline(s.i64(0))) ++onlineCount;
    }
  }
  if (m) {
    // Counts messages after the read position that others wrote. If a member has read up to id 4
    // and messages 5 and 6 follow, one of them the member's own, the count is 1.
    auto s =
        db_.prepare("SELECT COUNT(*) FROM messages WHERE room_id = ? AND id > ? AND user_id != ?");
    s.bindAll(room.id, m->lastReadId, viewer.id);
    if (s.step()) unread = s.i64(0);
  }
  Json last = nullptr, lastAt = nullptr;
  {
    auto s = db_.prepare("SELECT MAX(id) FROM messages WHERE room_id = ?");
    s.bindAll(room.id);
    // MAX over no rows still returns one row holding NULL, so a successful step alone does not
    // prove that the room has a message.
    if (s.step() && !s.isNull(0)) {
      if (auto msg = loadMessage(s.i64(0))) {
        last = messageJson(*msg, viewer.id, canModerate(viewer, m));
        lastAt = iso(msg->createdAt);
      }
    }
  }
  auto owner = userById(room.ownerId);
  return Json{{"public_id", room.publicId},
              {"name", room.name},
              {"topic", room.topic ? Json(*room.topic) : Json(nullptr)},
              {"is_e2e", room.isE2e()},
              {"encryption_mode", room.encryptionMode},
              {"role", m ? Json(m->role) : Json(nullptr)},
              {"members_count", membersCount},
              {"online_count", onlineCount},
              {"unread_count", unread},
              {"max_members", room.maxMembers},
              {"members_can_invite", room.membersCanInvite},
              {"is_archived", room.isArchived},
              {"can_invite", canInvite(viewer, room, m)},
              {"can_moderate", canModerate(viewer, m)},
              {"owner", Json{{"id", room.ownerId}, {"name", owner ? owner->name : std::string()}}},
              {"last_message", last},
              {"last_message_at", lastAt},
              {"created_at", iso(room.createdAt)}};
}

std::int64_t Service::unreadNotifications(std::int64_t userId) {
  auto s = db_.prepare("SELECT COUNT(*) FROM notifications WHERE user_id = ? AND read_at IS NULL");
  s.bindAll(userId);
  return s.step() ? s.i64(0) : 0;
}

// The configured public URL wins over the origin found at start-up. Trailing slashes are dropped,
// so that joining the parts does not produce a double slash.
std::string Service::webLink(const std::string &segment, const std::string &code) const {
  std::string base = options_.publicUrl.empty() ? publicOrigin_ : options_.publicUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + segment + "/" + code;
}

// ---- accounts ----------------------------------------------------------------

void Service::accountRoutes(Router &router) {
  router.add("POST", "api/auth/login", [this](Request &req) {
    const auto email = req.optString("email");
    const auto password = req.optString("password");
    // Both fields are checked before answering, so the client can mark them together; the first
    // error also serves as the summary message.
    Json errors = Json::object();
    if (!email || trimmed(*email).empty()) errors["email"] = Json::array({"Введите e-mail."});
    if (!password || password->empty()) errors["password"] = Json::array({"Введите пароль."});
    if (!errors.empty())
      throw ApiError{422, errors.begin().value()[0].get<std::string>(), errors, "validation"};
    const auto deviceName = req.optString("device_name").value_or("unknown");

    auto s = db_.prepare("SELECT id, password_hash FROM users WHERE email = ?");
    s.bindAll(trimmed(*email));
    // Hash even for unknown e-mails so that timing does not tell which accounts exist.
    if (dummyHash_.empty())
      dummyHash_ = crypto::hashPassword("dummy-password", options_.pbkdf2Iterations);
    const bool found = s.step();
    const std::string stored = found ? s.text(1) : dummyHash_;
    // The password check must stay on the left: with found first, an unknown e-mail would skip the
    // hashing and answer faster. A match against the dummy hash is still refused, because found is
    // false.
    const bool ok = crypto::verifyPassword(*password, stored) && found;
    if (!ok) {
      // An unknown e-mail and a wrong password get the same text and code, so the reply does not
      // reveal which it was.
      const std::string text = "Неверный e-mail или пароль.";
      throw ApiError{422, text, Json{{"email", Json::array({text})}}, "invalid_credentials"};
    }
    // The statement is still on its row here, and column 0 may be read only because found was
    // true.
    const std::int64_t userId = s.i64(0);
    // A device name of over 100 characters is cut and ends in an ellipsis.
    const std::string token = store::issueToken(db_, userId, utf8Prefix(deviceName, 100), now());
    const User u = *userById(userId);
    return Response{200, Json{{"token", token},
                              {"token_type", "Bearer"},
                              {"user", userJson(u)},
                              {"communication_access", u.access}}};
  });

  router.add("POST", "api/auth/logout", [this](Request &req) {
    authenticate(req);
    // Relies on authenticate having accepted the header, so the 7 characters of "Bearer " are
    // there to skip. The token must be trimmed just as it was there, or the hash would not match
    // its row. Other tokens of the same user stay valid.
    const std::string token = trimmed(req.header("authorization").substr(7));
    db_.run("DELETE FROM tokens WHERE token_hash = ?", crypto::sha256Hex(token));
    return Response::noContent();
  });

  // Asks for a sign-in but not for club access, so that a user still waiting can see the state of
  // the request.
  auto me = [this](Request &req) {
    const User u = authenticate(req);
    auto s = db_.prepare("SELECT 1 FROM access_requests WHERE user_id = ? AND status = 'pending'");
    s.bindAll(u.id);
    // A user who has access is never shown as pending, even if an old request row still says so.
    const bool pending = !u.access && s.step();
    return Response{200, Json{{"user", userJson(u)},
                              {"communication_access", u.access},
                              {"pending_access_request", pending},
                              {"unread_notifications", unreadNotifications(u.id)},
                              {"settings", Json{{"dnd", u.dnd}}}}};
  };
  router.add("GET", "api/me", me);

  router.add("PATCH", "api/me/preferences", [this](Request &req) {
    const User u = authenticate(req);
    // A missing value changes nothing, and the reply then repeats the stored setting.
    const auto dnd = req.optBool("dnd");
    if (dnd) db_.run("UPDATE users SET dnd = ? WHERE id = ?", *dnd, u.id);
    return Response{200, Json{{"settings", Json{{"dnd", dnd.value_or(u.dnd)}}}}};
  });

  router.add("POST", "api/communication/access-request", [this](Request &req) {
    const User u = authenticate(req);
    const std::string message = trimmed(req.optString("message").value_or(""));
    // The limit is in characters, not bytes: 1000 Cyrillic letters take 2000 bytes and still pass.
    if (utf8Length(message) > 1000)
      invalid("message", "Сообщение не должно быть длиннее 1000 символов.");
    if (u.access) fail(422, "У вас уже есть доступ к клубу.", "already_granted");
    // Keeps one pending request per user: a second submission replaces the text and answers 200,
    // while a new row answers 201. The original creation time is kept.
    auto s = db_.prepare("SELECT id FROM access_requests WHERE user_id = ? AND status = 'pending'");
    s.bindAll(u.id);
    if (s.step()) {
      db_.run("UPDATE access_requests SET message = ? WHERE id = ?", message, s.i64(0));
      return Response{
          200, Json{{"message", "Заявка обновлена и ожидает решения."}, {"status", "pending"}}};
    }
    db_.run("INSERT INTO access_requests(user_id, message, created_at) VALUES (?,?,?)", u.id,
            message, now());
    return Response{201, Json{{"message", "Заявка отправлена."}, {"status", "pending"}}};
  });
}

// ---- notifications -----------------------------------------------------------

void Service::notificationRoutes(Router &router) {
  router.add("GET", "api/notifications", [this](Request &req) {
    const User u = authenticate(req);
    // Pages count from 1, and 0 or a negative number is raised to 1. In the same way a per_page of
    // 0 becomes 1 and 500 becomes 100.
    const std::int64_t page = std::max<std::int64_t>(1, req.queryInt("page").value_or(1));
    const std::int64_t perPage =
        std::clamp<std::int64_t>(req.queryInt("per_page").value_or(20), 1, 100);
    std::int64_t total = 0;
    {
      // Counted separately from the page itself, so a page past the end returns no items but still
      // the right total.
      auto s = db_.prepare("SELECT COUNT(*) FROM notifications WHERE user_id = ?");
      s.bindAll(u.id);
      if (s.step()) total = s.i64(0);
    }
    Json items = Json::array();
    auto s = db_.prepare(
        "SELECT id, type, title, body, room_public_id, message_id, mentioned_user_ids, is_e2e, "
        "read_at, created_at "
        "FROM notifications WHERE user_id = ? ORDER BY id DESC LIMIT ? OFFSET ?");
    // Page 3 with 20 per page skips (3 - 1) * 20 = 40 rows.
    s.bindAll(u.id, perPage, (page - 1) * perPage);
    while (s.step()) {
      Json mentioned = Json::parse(s.text(6), nullptr, false);
      if (mentioned.is_discarded() || !mentioned.is_array()) mentioned = Json::array();
      items.push_back(Json{{"id", s.i64(0)},
                           {"type", s.text(1)},
                           {"title", s.text(2)},
                           {"body", s.text(3)},
                           {"room_public_id", s.isNull(4) ? Json(nullptr) : Json(s.text(4))},
                           {"message_id", s.isNull(5) ? Json(nullptr) : Json(s.i64(5))},
                           {"mentioned_user_ids", mentioned},
                           {"is_e2e", s.i64(7) != 0},
                           {"read_at", isoOrNull(s.optI64(8))},
                           {"created_at", iso(s.i64(9))}});
    }
    // Rounds up: 41 items at 20 per page give (41 + 19) / 20 = 3. With no items the division gives
    // 0, which is raised to 1 so that page 1 always exists.
    const std::int64_t lastPage = std::max<std::int64_t>(1, (total + perPage - 1) / perPage);
    return Response{200, Json{{"data", items},
                              {"meta", Json{{"current_page", page},
                                            {"last_page", lastPage},
                                            {"per_page", perPage},
                                            {"total", total},
                                            {"unread", unreadNotifications(u.id)}}}}};
  });

  router.add("POST", "api/notifications/read-all", [this](Request &req) {
    const User u = authenticate(req);
    // Touches unread rows only, so earlier read times are kept.
    db_.run("UPDATE notifications SET read_at = ? WHERE user_id = ? AND read_at IS NULL", now(),
            u.id);
    return Response{200, Json{{"unread", 0}}};
  });

  router.add("POST", "api/notifications/{id}/read", [this](Request &req) {
    const User u = authenticate(req);
    const std::int64_t id = req.idParam("id");
    // The owner is part of the condition, so another user's notification gives the same 404 as one
    // that does not exist.
    auto s = db_.prepare("SELECT 1 FROM notifications WHERE id = ? AND user_id = ?");
    s.bindAll(id, u.id);
    if (!s.step()) fail(404, "Уведомление не найдено.");
    // COALESCE keeps the first read time, so repeating the request changes nothing.
    db_.run("UPDATE notifications SET read_at = COALESCE(read_at, ?) WHERE id = ?", now(), id);
    return Response{200, Json{{"unread", unreadNotifications(u.id)}}};
  });
}

// ---- realtime set-up ---------------------------------------------------------

void Service::realtimeRoutes(Router &router) {
  router.add("GET", "api/communication/realtime", [this](Request &req) {
    requireAccess(req);
    return Response{200, Json{{"enabled", options_.realtimeEnabled},
                              {"key", options_.appKey},
                              {"host", realtimeHost_},
                              {"port", realtimePort_},
                              {"scheme", realtimeScheme_},
                              {"auth_url", "/api/communication/broadcast/auth"}}};
  });

  // Signs one subscription for one socket. Access, input, channel rights and the state of the
  // socket are checked in that order, so a request refused for its channel has not yet tied the
  // socket to a member.
  router.add("POST", "api/communication/broadcast/auth", [this](Request &req) {
    const User u = requireAccess(req);
    if (!options_.realtimeEnabled || !realtime_)
      fail(503, "Realtime-сервер отключён.", "realtime_disabled");
    const auto socketId = req.optString("socket_id");
    const auto channel = req.optString("channel_name");
    // Digits, a dot, digits: "123.456" passes and "123" does not. The signature joins socket id
    // and channel with a colon, so an id containing one must not get through.
    static const std::regex socketPattern(R"(^\d+\.\d+$)");
    if (!socketId || !std::regex_match(*socketId, socketPattern))
      invalid("socket_id", "Некорректный идентификатор соединения.");
    if (!channel || channel->empty()) invalid("channel_name", "Укажите канал.");
    if (!mayJoinChannel(u.id, *channel))
      fail(403, "Нет доступа к этому каналу.", "channel_forbidden");
    // Only live connections get signatures, and only for the member they belong to.
    if (!realtime_->hasSocket(*socketId))
      fail(403, "Соединение не найдено. Подключитесь заново.", "unknown_socket");
    // This also has a lasting effect: the first signed channel ties the socket to this member. The
    // same member may come back for more channels, another member may not.
    if (!realtime_->bindUser(*socketId, u.id))
      fail(403, "Соединение принадлежит другому участнику.", "foreign_socket");
    return Response{200, Json{{"auth", realtime_->sign(*socketId, *channel)}}};
  });
}

// Used both before signing and as the guard the realtime server asks on subscription. It reads the
// database afresh, so a ban or lost access takes effect even for a signature issued earlier.
// Channels with any other prefix are refused.
bool Service::mayJoinChannel(std::int64_t userId, const std::string &channel) {
  static const std::string prefix = "private-chat.room.";
  if (!channel.starts_with(prefix)) return false;
  const auto user = userById(userId);
  if (!user || !user->access) return false;
  const auto room = findRoom(channel.substr(prefix.size()), "chat");
  // Order matters, since the room must be known to exist before its id is used. The lookup above
  // asks for the "chat" kind, so voice rooms do not match.
  return room && !isBanned(room->id, userId) && membership(room->id, userId).has_value();
}

}  // namespace hv
