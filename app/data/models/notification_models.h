#pragma once

// The notification model and the answer of a fetch.

#include "data/models/chat_models.h"

namespace hv {

struct AppNotification {
  QString id;  // a numeric id becomes its decimal text
  QString type = QStringLiteral("chat_message");
  QString title;
  QString body;
  std::optional<QString> roomPublicId;
  std::optional<qint64> messageId;
  QList<qint64> mentionedUserIds;
  bool isE2e = false;
  std::optional<QDateTime> readAt;  // none: unread
  std::optional<QDateTime> createdAt;

  // Fails (JsonTypeError) only when `mentioned_user_ids` is present and not an array.
  static AppNotification fromJson(const Json &json);
  bool isUnread() const { return !readAt.has_value(); }
  // Marking read: a copy that differs only in its read time.
  AppNotification withReadAt(QDateTime readTime) const;
  bool operator==(const AppNotification &) const = default;
};

struct NotificationPage {
  QList<AppNotification> items;
  qint64 unreadCount = 0;
  bool operator==(const NotificationPage &) const = default;
};

}  // namespace hv
