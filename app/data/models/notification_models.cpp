#include "data/models/notification_models.h"

namespace hv {

AppNotification AppNotification::fromJson(const Json &json) {
  AppNotification n;
  n.id = readText(member(json, "id"));
  n.type = readText(member(json, "type"), QStringLiteral("chat_message"));
  n.title = readText(member(json, "title"));
  n.body = readText(member(json, "body"));
  n.roomPublicId = readOptText(member(json, "room_public_id"));
  if (const Json &messageId = member(json, "message_id"); !messageId.is_null())
    n.messageId = readInt(messageId);
  n.mentionedUserIds = readIntList(member(json, "mentioned_user_ids"), "mentioned_user_ids");
  n.isE2e = readFlag(member(json, "is_e2e"));
  n.readAt = readDate(member(json, "read_at"));
  n.createdAt = readDate(member(json, "created_at"));
  return n;
}

AppNotification AppNotification::withReadAt(QDateTime readTime) const {
  AppNotification copy = *this;
  copy.readAt = std::move(readTime);
  return copy;
}

}  // namespace hv
