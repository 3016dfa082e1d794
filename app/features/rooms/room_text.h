#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariant>

namespace hv {

// The texts of the room list tiles, worked out from a room's fields.
class RoomText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // The Russian label of a member's role in a room; any unknown role is a plain member.
  Q_INVOKABLE static QString roleLabel(const QString &role);
  // "<n> участн.", followed by the role's label when the room carries a role (`role` is
  // null or undefined when it does not).
  Q_INVOKABLE static QString memberLine(qint64 membersCount, const QVariant &role);
  // The second line of a text room tile: what the last message says, if it may be shown.
  Q_INVOKABLE static QString preview(bool hasLastMessage, bool lastMessageIsE2e,
                                     const QString &body);
  // The unread pill: "" when nothing is unread (the tile shows a chevron instead), the
  // count up to 99, "99+" from 100 on.
  Q_INVOKABLE static QString unreadLabel(qint64 unreadCount);
  Q_INVOKABLE static QString onlineLabel(qint64 onlineCount);
  // "<participants> в комнате · <online> online · лимит <limit>".
  Q_INVOKABLE static QString voiceLine(qint64 participantsCount, qint64 onlineCount,
                                       qint64 maxParticipants);
  // What the invitation dialog hands on: the typed text without surrounding spaces; empty
  // means nothing is opened.
  Q_INVOKABLE static QString inviteInput(const QString &text) { return text.trimmed(); }
};

}  // namespace hv
