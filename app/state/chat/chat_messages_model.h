#pragma once

#include "state/chat/message_list.h"
#include "state/chat/room_keyring.h"

#include <QAbstractListModel>
#include <QHash>

#include <functional>
#include <optional>

namespace hv {

class RoomKeyring;

// The messages of one room for QML. Follows the published lists by inserting, removing and
// changing rows, never by a reset; rows are read on demand, so a new message costs nothing
// per other row. Texts of end-to-end rows come from the room's keyring, whose changes
// update the rows they concern.
class ChatMessagesModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    KeyRole = Qt::UserRole + 1,
    MessageIdRole,
    LocalIdRole,
    UserIdRole,
    UserNameRole,
    UsernameRole,
    AvatarUrlRole,
    BodyRole,
    TextRole,       // the body, or the opened text of an end-to-end message once known
    TextStateRole,  // a TextShown
    IsE2eRole,
    CreatedAtRole,
    EditedAtRole,
    StatusRole,  // a SendStatus
    ErrorRole,
    CanEditRole,
    CanDeleteRole,
    IsMineRole,
    ReplyToIdRole,
    ReplyUserNameRole,
    ReplyBodyRole,
    ReplyIsE2eRole,
    GroupedRole,    // follows a message of the same author within a few minutes, same day
    StartsDayRole,  // the first message of its day
  };

  // What a row's text shows (the room keyring's TextState). QML names the values unscoped,
  // so the two enumerations share no name.
  enum class TextShown {
    Plain = int(TextState::Plain),
    Decrypting = int(TextState::Decrypting),
    WrongKey = int(TextState::Failed),
    Locked = int(TextState::Locked),
  };
  Q_ENUM(TextShown)
  // Where a row's post stands.
  enum class SendStatus { Sent, Sending, Failed };
  Q_ENUM(SendStatus)
  static SendStatus sendStatus(const ChatMessage &message);

  // Messages of one author this close together share one header.
  static constexpr qint64 kGroupSeconds = 5 * 60;
  static bool grouped(const ChatMessage &previous, const ChatMessage &message);
  static bool startsDay(const ChatMessage *previous, const ChatMessage &message);

  // The signed-in member's id, none when nobody is signed in.
  using MemberLookup = std::function<std::optional<qint64>()>;
  // Without a keyring every end-to-end row reads as locked.
  ChatMessagesModel(RoomKeyring *keyring, MemberLookup me, QObject *parent = nullptr);

  void apply(const MessageList &next);
  // The text of the rows with this message key changed.
  void refreshKey(const QString &key);
  // Every text changed (the room key was set or forgotten).
  void refreshTexts();
  int count() const { return int(shown_.size()); }
  const MessageList &shown() const { return shown_; }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The state's name, for logs and tests.
  static QString textStateName(int state);

 signals:
  void countChanged();

 private:
  MessageList shown_;
  RoomKeyring *keyring_;
  MemberLookup me_;
};

}  // namespace hv
