#pragma once
// Schema and the account/room operations shared by the API, the admin interface and the seed.
#include "db.h"

#include <cstdint>
#include <optional>
#include <string>

namespace hv::store {

void migrate(Db &db);

struct NewUser {
  std::string email;
  std::string name;
  std::string username;  // derived from the e-mail when empty
  std::string password;
  bool access = false;
  bool moderator = false;
  bool admin = false;
};

// Throws std::invalid_argument with a Russian text when the e-mail or username is taken or invalid.
std::int64_t createUser(Db &db, const NewUser &user, int iterations, std::int64_t nowMs);
std::optional<std::int64_t> userIdByEmail(Db &db, const std::string &email);
bool userExists(Db &db, std::int64_t userId);
void grantAccess(Db &db, std::int64_t userId, std::int64_t nowMs);
void setModerator(Db &db, std::int64_t userId, bool value);
void setAdmin(Db &db, std::int64_t userId, bool value);

struct NewRoom {
  std::string kind = "chat";  // "chat" or "voice"
  std::string name;
  std::optional<std::string> topic;
  std::string encryptionMode = "server";
  std::int64_t maxMembers = 100;
  bool membersCanInvite = false;
  std::int64_t maxParticipants = 12;
  std::int64_t ownerId = 0;
};

struct RoomRef {
  std::int64_t id;
  std::string publicId;
};
RoomRef createRoom(Db &db, const NewRoom &room, std::int64_t nowMs);
std::optional<std::int64_t> roomIdByPublicId(Db &db, const std::string &publicId);
// Adds the member or changes the role; roles: owner, admin, moderator, member.
void setRoomRole(Db &db, std::int64_t roomId, std::int64_t userId, const std::string &role,
                 std::int64_t nowMs);
bool validRole(const std::string &role);

std::string createInvite(Db &db, std::int64_t roomId, std::int64_t createdBy,
                         const std::string &role, std::int64_t maxUses,
                         std::optional<std::int64_t> expiresAtMs, std::int64_t nowMs);

std::string issueToken(Db &db, std::int64_t userId, const std::string &deviceName,
                       std::int64_t nowMs);

}  // namespace hv::store
