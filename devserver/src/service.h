#pragma once
// The JSON API: accounts, text rooms, messages, moderation, invitations, pulses,
// voice rooms, notifications, realtime set-up and the test-only admin interface.
#include "db.h"
#include "http.h"
#include "options.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hv {

class MediaRooms;
class Realtime;

struct User {
  std::int64_t id = 0;
  std::string email, username, name;
  std::optional<std::string> avatarUrl;
  bool isAdmin = false, isModerator = false, access = false, dnd = false;
};

struct Room {
  std::int64_t id = 0;
  std::string publicId, kind, name;
  std::optional<std::string> topic;
  std::string encryptionMode;
  std::int64_t ownerId = 0, maxMembers = 0, maxParticipants = 0, createdAt = 0;
  bool membersCanInvite = false, isArchived = false;
  std::optional<std::int64_t> endedAt;
  bool isE2e() const { return encryptionMode == "e2e"; }
};

struct Membership {
  std::string role;
  std::optional<std::int64_t> mutedUntil;
  std::int64_t lastReadId = 0;
};

struct MessageRow {
  std::int64_t id = 0, roomId = 0, userId = 0, createdAt = 0;
  std::string roomPublicId;
  bool isE2e = false;
  std::optional<std::string> body, payload;
  std::optional<std::int64_t> replyToId, editedAt;
  std::string mentions;
};

class Service {
 public:
  Service(Db &db, const Options &options, Realtime *realtime);
  ~Service();

  void registerRoutes(Router &router);
  // Where web links point; set once the listener knows its port.
  void setPublicOrigin(std::string origin) { publicOrigin_ = std::move(origin); }
  void setRealtimeEndpoint(std::string host, std::uint16_t port, std::string scheme);

  // The service clock: wall time plus an offset that tests can advance.
  std::int64_t now() const;
  // Wall time alone, for anything checked outside this service (media server tokens).
  static std::int64_t wallClock();
  void advanceClock(std::int64_t ms) { clockOffsetMs_ += ms; }
  static std::string iso(std::int64_t ms);
  static Json isoOrNull(const std::optional<std::int64_t> &ms);

  Db &db() { return db_; }
  const Options &options() const { return options_; }
  // The media server's room API; null unless a media server was configured.
  const MediaRooms *mediaRooms() const { return media_.get(); }

 private:
  // accounts and notifications (service.cpp)
  void accountRoutes(Router &router);
  void notificationRoutes(Router &router);
  void realtimeRoutes(Router &router);
  // rooms and messages (service_rooms.cpp)
  void roomRoutes(Router &router);
  // invitations and pulses (service_invites.cpp)
  void inviteRoutes(Router &router);
  // voice rooms (service_voice.cpp)
  void voiceRoutes(Router &router);
  // test-only admin interface (service_admin.cpp)
  void adminRoutes(Router &router);

 public:
  // shared helpers
  std::optional<User> userById(std::int64_t id);
  User authenticate(const Request &request);   // 401 without a valid token
  User requireAccess(const Request &request);  // and 403 without community access
  std::optional<Room> findRoom(const std::string &publicId, const std::string &kind);
  Room roomOr404(const std::string &publicId, const std::string &kind);
  std::optional<Membership> membership(std::int64_t roomId, std::int64_t userId);
  bool isBanned(std::int64_t roomId, std::int64_t userId);
  // 403 for non-members and banned members; returns the membership.
  Membership requireMember(const Room &room, const User &user);
  static int roleRank(const std::string &role);
  int actorRank(const User &user, const std::optional<Membership> &m) const;
  bool canModerate(const User &user, const std::optional<Membership> &m) const {
    return actorRank(user, m) >= 2;
  }
  bool canInvite(const User &user, const Room &room, const std::optional<Membership> &m) const;
  static std::string roleLabel(const std::string &role);

  Json userJson(const User &user) const;
  Json authorJson(std::int64_t userId);
  std::optional<MessageRow> loadMessage(std::int64_t id);
  Json messageJson(const MessageRow &m, std::int64_t viewerId, bool viewerCanModerate);
  Json roomJson(const Room &room, const User &viewer);
  Json memberJson(std::int64_t userId, const Membership &m);
  Json voiceRoomJson(const Room &room, const User &viewer);
  Json voiceParticipants(const Room &room);
  std::int64_t unreadNotifications(std::int64_t userId);
  std::string channelFor(const std::string &roomPublicId) const {
    return "private-chat.room." + roomPublicId;
  }
  // A member with club access who belongs to the channel's room and is not banned from it.
  bool mayJoinChannel(std::int64_t userId, const std::string &channel);
  std::string webLink(const std::string &segment, const std::string &code) const;
  // Call sessions with a heartbeat after this instant count as present; older ones were
  // dropped for silence and come back with their next heartbeat.
  std::int64_t voicePresenceCutoff() const;
  // Present participants other than `except` (0: all).
  std::int64_t presentVoiceParticipants(std::int64_t roomId, std::int64_t except);
  bool isOnline(std::int64_t userId) const;

  Db &db_;
  const Options &options_;
  Realtime *realtime_;
  std::unique_ptr<MediaRooms> media_;
  // (room id, user id) of members kicked from a call → until when (service time, ms) they get
  // no new token for it.
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> voiceKickedUntil_;
  std::int64_t clockOffsetMs_ = 0;
  std::string publicOrigin_;
  std::string realtimeHost_ = "127.0.0.1";
  std::uint16_t realtimePort_ = 0;
  std::string realtimeScheme_ = "ws";
  std::string dummyHash_;
};

std::string trimmed(const std::string &s);
std::size_t utf8Length(const std::string &s);
std::string utf8Prefix(const std::string &s, std::size_t chars);

}  // namespace hv
