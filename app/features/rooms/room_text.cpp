#include "features/rooms/room_text.h"

namespace hv {

QString RoomText::roleLabel(const QString &role) {
  if (role == QLatin1String("owner")) return QStringLiteral("владелец");
  if (role == QLatin1String("admin")) return QStringLiteral("админ комнаты");
  if (role == QLatin1String("moderator")) return QStringLiteral("модератор");
  return QStringLiteral("участник");
}

QString RoomText::memberLine(qint64 membersCount, const QVariant &role) {
  QString line = QString::number(membersCount) + QStringLiteral(" участн.");
  // A role the room does not carry reaches QML as null or undefined, never as a string.
  if (role.isValid() && !role.isNull() && role.canConvert<QString>()) {
    line += QStringLiteral(" · ") + roleLabel(role.toString());
  }
  return line;
}

QString RoomText::preview(bool hasLastMessage, bool lastMessageIsE2e, const QString &body) {
  if (!hasLastMessage) return QStringLiteral("Пока нет сообщений");
  if (lastMessageIsE2e) return QStringLiteral("Зашифрованное сообщение");
  return body;
}

QString RoomText::unreadLabel(qint64 unreadCount) {
  if (unreadCount < 1) return {};
  if (unreadCount >= 100) return QStringLiteral("99+");
  return QString::number(unreadCount);
}

QString RoomText::onlineLabel(qint64 onlineCount) {
  return QString::number(onlineCount) + QStringLiteral(" online");
}

QString RoomText::voiceLine(qint64 participantsCount, qint64 onlineCount, qint64 maxParticipants) {
  return QString::number(participantsCount) + QStringLiteral(" в комнате · ") +
         QString::number(onlineCount) + QStringLiteral(" online · лимит ") +
         QString::number(maxParticipants);
}

}  // namespace hv
