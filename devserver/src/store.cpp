/*
 * Creates the SQLite schema and carries out the account, room, invite and token writes on top of
 * it. The functions keep no state of their own; those that touch data use the Db handle they are
 * given, so migrate must have run on that database first. Creating a room also records its owner
 * as a member through setRoomRole, and creating a user asks userIdByEmail whether the address is
 * taken. Bad account input and unknown room roles surface as std::invalid_argument with a Russian
 * text. Times are passed in by the caller in milliseconds.
 */
#include "store.h"

#include "crypto.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace hv::store {

// Safe to repeat on a filled database, because IF NOT EXISTS leaves present tables and rows alone.
// For the same reason an edited column list has no effect on a table that already exists; such a
// change needs its own ALTER TABLE.
void migrate(Db &db) {
  // NOCASE makes e-mail and username unique regardless of ASCII letter case. Tokens, memberships
  // and bans disappear with their user by cascade, but rooms.owner_id, messages.user_id and
  // invites.created_by have none, so with foreign keys enforced a user who still owns a room or
  // wrote a message can't be deleted. AUTOINCREMENT hands out growing message ids without reuse,
  // which lets last_read_id mark a position in a room with one number.
  db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  avatar_url TEXT,
  is_admin INTEGER NOT NULL DEFAULT 0,
  is_moderator INTEGER NOT NULL DEFAULT 0,
  communication_access INTEGER NOT NULL DEFAULT 0,
  dnd INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_name TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS access_requests (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  message TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','approved','rejected')),
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS rooms (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  public_id TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK (kind IN ('chat','voice')),
  name TEXT NOT NULL,
  topic TEXT,
  encryption_mode TEXT NOT NULL DEFAULT 'server' CHECK (encryption_mode IN ('server','e2e')),
  owner_id INTEGER NOT NULL REFERENCES users(id),
  max_members INTEGER NOT NULL DEFAULT 100,
  members_can_invite INTEGER NOT NULL DEFAULT 0,
  max_participants INTEGER NOT NULL DEFAULT 12,
  is_archived INTEGER NOT NULL DEFAULT 0,
  ended_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS room_members (
  room_id INTEGER NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('owner','admin','moderator','member')),
  muted_until INTEGER,
  last_read_id INTEGER NOT NULL DEFAULT 0,
  joined_at INTEGER NOT NULL,
  PRIMARY KEY (room_id, user_id)
);
CREATE TABLE IF NOT EXISTS room_bans (
  room_id INTEGER NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  reason TEXT,
  banned_by INTEGER,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (room_id, user_id)
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room_id INTEGER NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id),
  body TEXT,
  payload TEXT,
  reply_to_id INTEGER,
  mentions TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL,
  edited_at INTEGER
);
CREATE INDEX IF NOT EXISTS messages_room ON messages(room_id, id);
CREATE TABLE IF NOT EXISTS notifications (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  room_public_id TEXT,
  message_id INTEGER,
  mentioned_user_ids TEXT NOT NULL DEFAULT '[]',
  is_e2e INTEGER NOT NULL DEFAULT 0,
  read_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS notifications_user ON notifications(user_id, id);
CREATE TABLE IF NOT EXISTS invites (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL DEFAULT 'invite' CHECK (kind IN ('invite','pulse')),
  room_id INTEGER NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  created_by INTEGER NOT NULL REFERENCES users(id),
  role TEXT NOT NULL DEFAULT 'member',
  max_uses INTEGER NOT NULL DEFAULT 1,
  uses INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER,
  revoked_at INTEGER,
  opened_count INTEGER NOT NULL DEFAULT 0,
  redeemed_by INTEGER REFERENCES users(id),
  ttl_minutes INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS voice_participants (
  room_id INTEGER NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  joined_at INTEGER NOT NULL,
  last_heartbeat INTEGER NOT NULL,
  PRIMARY KEY (room_id, user_id)
);
)SQL");
}

// Takes unsigned char because std::tolower is undefined for negative values, which plain char can
// hold for non-ASCII bytes.
static std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Validates first and writes last, so a rejected request leaves no row behind. The address is
// stored in lower case whatever the caller typed.
std::int64_t createUser(Db &db, const NewUser &u, int iterations, std::int64_t nowMs) {
  const std::string email = lower(u.email);
  const auto at = email.find('@');
  // Needs at least one character on both sides of the first '@': "a@" has at = 1 and size 2, so 1
  // + 1 >= 2 rejects it, while "a@b" with size 3 passes.
  if (at == std::string::npos || at == 0 || at + 1 >= email.size() || email.size() > 190)
    throw std::invalid_argument("Некорректный e-mail.");
  if (u.name.empty()) throw std::invalid_argument("Имя обязательно.");
  if (u.password.size() < 8)
    throw std::invalid_argument("Пароль должен содержать не менее 8 символов.");
  std::string username = u.username;
  if (username.empty()) {
    // Builds the name from the part before '@', keeping only letters, digits, '_' and '.'. For
    // example "mila.k+x@host" gives "mila.kx"; if nothing survives, "user" is used.
    for (char c : email.substr(0, at))
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')
        username.push_back(c);
    if (username.empty()) username = "user";
  }
  if (userIdByEmail(db, email)) throw std::invalid_argument("Этот e-mail уже зарегистрирован.");
  {
    auto s = db.prepare("SELECT 1 FROM users WHERE username = ?");
    s.bindAll(username);
    if (s.step()) {
      // Only a name the caller chose is refused. A derived name gets a random tail instead, so a
      // second "mila" becomes "mila_" plus four characters, and sign-up doesn't fail over a name
      // the person never picked.
      if (!u.username.empty()) throw std::invalid_argument("Это имя пользователя уже занято.");
      username.append("_").append(crypto::randomAlnum(4));
    }
  }
  // An admin is stored as moderator and with communication access too, even when those flags are
  // false in the input; setAdmin follows the same rule.
  db.run(
      "INSERT INTO users(email, username, name, password_hash, is_admin, is_moderator, "
      "communication_access, "
      "created_at) VALUES (?,?,?,?,?,?,?,?)",
      email, username, u.name, crypto::hashPassword(u.password, iterations), u.admin,
      u.moderator || u.admin, u.access || u.admin, nowMs);
  return db.lastInsertId();
}

// The column's NOCASE collation applies to this comparison, so callers needn't lower-case ASCII
// addresses first.
std::optional<std::int64_t> userIdByEmail(Db &db, const std::string &email) {
  auto s = db.prepare("SELECT id FROM users WHERE email = ?");
  s.bindAll(email);
  if (s.step()) return s.i64(0);
  return std::nullopt;
}

bool userExists(Db &db, std::int64_t userId) {
  auto s = db.prepare("SELECT 1 FROM users WHERE id = ?");
  s.bindAll(userId);
  return s.step();
}

// Opens access and closes the user's pending requests together, so nobody with access keeps a
// request waiting. Requests already approved or rejected stay as they are, and an unknown id
// simply matches no rows.
void grantAccess(Db &db, std::int64_t userId, std::int64_t) {
  db.run("UPDATE users SET communication_access = 1 WHERE id = ?", userId);
  db.run("UPDATE access_requests SET status = 'approved' WHERE user_id = ? AND status = 'pending'",
         userId);
}

void setModerator(Db &db, std::int64_t userId, bool value) {
  db.run("UPDATE users SET is_moderator = ? WHERE id = ?", value, userId);
}

// Granting also switches on moderator and communication access. Revoking clears only is_admin,
// because the CASE branches then keep the current values. The same flag is bound three times, once
// for each placeholder.
void setAdmin(Db &db, std::int64_t userId, bool value) {
  db.run(
      "UPDATE users SET is_admin = ?, is_moderator = CASE WHEN ? THEN 1 ELSE is_moderator END, "
      "communication_access = CASE WHEN ? THEN 1 ELSE communication_access END WHERE id = ?",
      value, value, value, userId);
}

// Returns both the row id for internal use and the public id for callers outside the database.
RoomRef createRoom(Db &db, const NewRoom &r, std::int64_t nowMs) {
  std::string publicId;
  // Draws ids until one is free. The result has 12 characters: a 'v' for voice rooms or an 'r'
  // otherwise, then 11 random ones.
  while (true) {
    publicId = crypto::randomAlnum(11);
    publicId.insert(publicId.begin(), r.kind == "voice" ? 'v' : 'r');
    if (!roomIdByPublicId(db, publicId)) break;
  }
  db.run(
      "INSERT INTO rooms(public_id, kind, name, topic, encryption_mode, owner_id, max_members, "
      "members_can_invite, max_participants, created_at) VALUES (?,?,?,?,?,?,?,?,?,?)",
      publicId, r.kind, r.name, r.topic, r.encryptionMode, r.ownerId, r.maxMembers,
      r.membersCanInvite, r.maxParticipants, nowMs);
  // Must be read before setRoomRole, whose own insert into room_members would change the last
  // insert id.
  const std::int64_t id = db.lastInsertId();
  setRoomRole(db, id, r.ownerId, "owner", nowMs);
  return RoomRef{id, publicId};
}

std::optional<std::int64_t> roomIdByPublicId(Db &db, const std::string &publicId) {
  auto s = db.prepare("SELECT id FROM rooms WHERE public_id = ?");
  s.bindAll(publicId);
  if (s.step()) return s.i64(0);
  return std::nullopt;
}

bool validRole(const std::string &role) {
  return role == "owner" || role == "admin" || role == "moderator" || role == "member";
}

// An existing member changes role only: the conflict branch leaves joined_at, last_read_id and
// muted_until untouched. For a new member in a room whose newest message id is 57, last_read_id
// starts at 57; in an empty room COALESCE makes it 0.
void setRoomRole(Db &db, std::int64_t roomId, std::int64_t userId, const std::string &role,
                 std::int64_t nowMs) {
  if (!validRole(role)) throw std::invalid_argument("Неизвестная роль.");
  // New members start with everything already there counted as read.
  db.run(
      "INSERT INTO room_members(room_id, user_id, role, joined_at, last_read_id) "
      "VALUES (?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(id), 0) FROM messages WHERE room_id = ?1)) "
      "ON CONFLICT(room_id, user_id) DO UPDATE SET role = excluded.role",
      roomId, userId, role, nowMs);
}

std::string createInvite(Db &db, std::int64_t roomId, std::int64_t createdBy,
                         const std::string &role, std::int64_t maxUses,
                         std::optional<std::int64_t> expiresAtMs, std::int64_t nowMs) {
  std::string code;
  // Repeats until the lookup finds no row with this code, which the UNIQUE column would otherwise
  // refuse at insert.
  while (true) {
    code = crypto::randomAlnum(10);
    auto s = db.prepare("SELECT 1 FROM invites WHERE code = ?");
    s.bindAll(code);
    if (!s.step()) break;
  }
  db.run(
      "INSERT INTO invites(code, kind, room_id, created_by, role, max_uses, expires_at, "
      "created_at) "
      "VALUES (?, 'invite', ?, ?, ?, ?, ?, ?)",
      code, roomId, createdBy, role, maxUses, expiresAtMs, nowMs);
  return code;
}

// The plain token leaves only through the return value; the table keeps its SHA-256, so a lost
// token can't be read back. Each call adds a row, which lets one user be signed in on several
// devices.
std::string issueToken(Db &db, std::int64_t userId, const std::string &deviceName,
                       std::int64_t nowMs) {
  const std::string token = crypto::randomAlnum(48);
  db.run("INSERT INTO tokens(token_hash, user_id, device_name, created_at) VALUES (?,?,?,?)",
         crypto::sha256Hex(token), userId, deviceName, nowMs);
  return token;
}

}  // namespace hv::store
