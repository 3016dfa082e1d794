#include "data/models/chat_models.h"

namespace hv {
namespace {

// The reduced message of `reply_to`.
ChatMessage readReply(const Json &reply, const QString &roomPublicId) {
  ChatMessage m;
  const Json &id = member(reply, "id");
  if (!id.is_null()) m.id = readInt(id);
  m.roomPublicId = roomPublicId;
  m.userName = readText(member(reply, "user"));
  m.body = readOptText(member(reply, "body"));
  if (const Json &payload = member(reply, "payload"); payload.is_object()) m.payload = payload;
  m.isE2e = readFlag(member(reply, "is_e2e"));
  return m;
}

}  // namespace

ChatOwner ChatOwner::fromJson(const Json &json) {
  return ChatOwner{readInt(member(json, "id")), readText(member(json, "name"))};
}

ChatMessage ChatMessage::fromJson(const Json &json) {
  ChatMessage m;
  if (const Json &id = member(json, "id"); !id.is_null()) m.id = readInt(id);
  m.roomPublicId = readText(member(json, "room_public_id"));
  if (const Json &user = member(json, "user"); user.is_object()) {
    m.userId = readInt(member(user, "id"));
    m.userName = readText(member(user, "name"));
    m.username = readOptText(member(user, "username"));
    m.avatarUrl = readOptText(member(user, "avatar_url"));
  }
  m.body = readOptText(member(json, "body"));
  if (const Json &payload = member(json, "payload"); payload.is_object()) m.payload = payload;
  m.isE2e = readFlag(member(json, "is_e2e"));
  m.mentions = readIntList(member(json, "mentions"), "mentions");
  m.createdAt = readDate(member(json, "created_at"));
  m.editedAt = readDate(member(json, "edited_at"));
  if (const Json &reply = member(json, "reply_to"); reply.is_object())
    m.replyTo = readReply(reply, m.roomPublicId);
  m.canEdit = readFlag(member(json, "can_edit"));
  m.canDelete = readFlag(member(json, "can_delete"));
  m.status = message_status::kSent;
  return m;
}

ChatMessage ChatMessage::copyWith(const Changes &changes) const {
  ChatMessage copy = *this;
  if (changes.canDelete) copy.canDelete = *changes.canDelete;
  if (changes.canEdit) copy.canEdit = *changes.canEdit;
  if (changes.error) copy.error = *changes.error;
  if (changes.status) copy.status = *changes.status;
  return copy;
}

ChatRoom ChatRoom::fromJson(const Json &json) {
  ChatRoom r;
  r.publicId = readText(member(json, "public_id"));
  r.name = readText(member(json, "name"));
  r.topic = readOptText(member(json, "topic"));
  r.isE2e = readFlag(member(json, "is_e2e"));
  r.encryptionMode = readText(member(json, "encryption_mode"), QStringLiteral("server"));
  r.role = readOptText(member(json, "role"));
  r.membersCount = readInt(member(json, "members_count"));
  r.onlineCount = readInt(member(json, "online_count"));
  r.unreadCount = readInt(member(json, "unread_count"));
  r.membersCanInvite = readFlag(member(json, "members_can_invite"));
  r.isArchived = readFlag(member(json, "is_archived"));
  r.canInvite = readFlag(member(json, "can_invite"));
  r.canModerate = readFlag(member(json, "can_moderate"));
  if (const Json &owner = member(json, "owner"); owner.is_object())
    r.owner = ChatOwner::fromJson(owner);
  if (const Json &last = member(json, "last_message"); last.is_object())
    r.lastMessage = ChatMessage::fromJson(last);
  r.lastMessageAt = readDate(member(json, "last_message_at"));
  r.createdAt = readDate(member(json, "created_at"));
  return r;
}

RoomMember RoomMember::fromJson(const Json &json) {
  RoomMember m;
  m.id = readInt(member(json, "id"));
  m.name = readText(member(json, "name"));
  m.avatarUrl = readOptText(member(json, "avatar_url"));
  m.role = readText(member(json, "role"), QStringLiteral("member"));
  m.roleLabel = readText(member(json, "role_label"), QStringLiteral("Участник"));
  m.mutedUntil = readDate(member(json, "muted_until"));
  m.online = readFlag(member(json, "online"));
  return m;
}

AppUser AppUser::fromJson(const Json &json) {
  AppUser u;
  u.id = readInt(member(json, "id"));
  u.name = readText(member(json, "name"));
  u.username = readText(member(json, "username"));
  u.email = readOptText(member(json, "email"));
  u.avatarUrl = readOptText(member(json, "avatar_url"));
  u.isAdmin = readFlag(member(json, "is_admin"));
  u.isModerator = readFlag(member(json, "is_moderator"));
  return u;
}

}  // namespace hv
