#pragma once

// The value types of text rooms and of the signed-in member.

#include "core/async/clock.h"
#include "core/json.h"
#include "core/json_readers.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace hv {

// An optional immutable value held behind a shared pointer, for recursive members (a
// message's reply). Copies share the value; comparison is by content.
template <typename T>
class OptionalBox {
 public:
  OptionalBox() = default;
  OptionalBox(std::nullopt_t) {}                                                 // NOLINT(implicit)
  OptionalBox(T value) : value_(std::make_shared<const T>(std::move(value))) {}  // NOLINT(implicit)
  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T &operator*() const { return *value_; }
  const T *operator->() const { return value_.get(); }
  bool operator==(const OptionalBox &other) const {
    if (!value_ || !other.value_) return value_ == other.value_;
    return *value_ == *other.value_;
  }

 private:
  std::shared_ptr<const T> value_;
};

namespace message_status {
inline const QString kSending = QStringLiteral("sending");
inline const QString kSent = QStringLiteral("sent");
inline const QString kFailed = QStringLiteral("failed");
}  // namespace message_status

struct ChatOwner {
  qint64 id = 0;
  QString name;

  static ChatOwner fromJson(const Json &json);
  bool operator==(const ChatOwner &) const = default;
};

struct ChatMessage {
  std::optional<qint64> id;
  std::optional<QString> localId;
  QString roomPublicId;
  std::optional<qint64> userId;
  QString userName;
  std::optional<QString> username;
  std::optional<QString> avatarUrl;
  std::optional<QString> body;
  std::optional<Json> payload;  // always a JSON object when present
  bool isE2e = false;
  QList<qint64> mentions;
  std::optional<QDateTime> createdAt;
  std::optional<QDateTime> editedAt;
  OptionalBox<ChatMessage> replyTo;  // the reduced message of `reply_to`
  bool canEdit = false;
  bool canDelete = false;
  QString status = message_status::kSent;
  std::optional<QString> error;

  // Fails (JsonTypeError) only when `mentions` is present and not an array.
  static ChatMessage fromJson(const Json &json);

  // `copyWith(canDelete, canEdit, error, status)`: given members replace the old values,
  // absent ones keep them (so `error` cannot be cleared here). Use with designated
  // initialisers: message.copyWith({.error = text, .status = message_status::kFailed}).
  struct Changes {
    std::optional<bool> canDelete = std::nullopt;
    std::optional<bool> canEdit = std::nullopt;
    std::optional<QString> error = std::nullopt;
    std::optional<QString> status = std::nullopt;
  };
  ChatMessage copyWith(const Changes &changes) const;

  bool isPending() const { return status == message_status::kSending; }
  bool isFailed() const { return status == message_status::kFailed; }

  bool operator==(const ChatMessage &) const = default;
};

struct ChatRoom {
  QString publicId;
  QString name;
  std::optional<QString> topic;
  bool isE2e = false;
  QString encryptionMode = QStringLiteral("server");  // "server" or "e2e"
  std::optional<QString> role;
  qint64 membersCount = 0;
  qint64 onlineCount = 0;
  qint64 unreadCount = 0;
  bool membersCanInvite = false;
  bool isArchived = false;
  bool canInvite = false;
  bool canModerate = false;
  std::optional<ChatOwner> owner;
  std::optional<ChatMessage> lastMessage;
  std::optional<QDateTime> lastMessageAt;
  std::optional<QDateTime> createdAt;

  // Fails only through `last_message.mentions` (see ChatMessage::fromJson).
  static ChatRoom fromJson(const Json &json);
  bool operator==(const ChatRoom &) const = default;
};

struct RoomMember {
  qint64 id = 0;
  QString name;
  std::optional<QString> avatarUrl;
  QString role = QStringLiteral("member");
  QString roleLabel = QStringLiteral("Участник");
  std::optional<QDateTime> mutedUntil;
  bool online = false;

  static RoomMember fromJson(const Json &json);
  // Muted while `mutedUntil` lies after `now`; evaluated at each call.
  bool isMuted(const QDateTime &now) const { return mutedUntil && *mutedUntil > now; }
  bool isMuted() const { return isMuted(Clock::instance().now()); }
  bool operator==(const RoomMember &) const = default;
};

struct AppUser {
  qint64 id = 0;
  QString name;
  QString username;
  std::optional<QString> email;
  std::optional<QString> avatarUrl;
  bool isAdmin = false;
  bool isModerator = false;

  static AppUser fromJson(const Json &json);
  const QString &displayName() const { return username.isEmpty() ? name : username; }
  bool operator==(const AppUser &) const = default;
};

struct MessagePage {
  QList<ChatMessage> items;
  bool hasMore = false;
  bool canModerate = false;
  bool operator==(const MessagePage &) const = default;
};

struct RoomDetail {
  ChatRoom room;
  QList<RoomMember> members;
  bool operator==(const RoomDetail &) const = default;
};

struct MeSnapshot {
  AppUser user;
  bool communicationAccess = false;
  bool pendingAccessRequest = false;
  qint64 unreadNotifications = 0;
  bool dnd = false;
  bool operator==(const MeSnapshot &) const = default;
};

struct LoginResult {
  QString token;
  bool operator==(const LoginResult &) const = default;
};

}  // namespace hv
