/*
 * Turns each list handed to apply() into at most one row removal, one insertion and a set of
 * change signals, so a view keeps its place. The list last applied is held in shown_, and data()
 * computes each role from it on demand, including the grouping and day marks that depend on the
 * row above. Texts of end-to-end messages are not stored here: data() asks the keyring for them,
 * and the keyring's signals lead to refreshKey() or refreshTexts(), which tell views to read those
 * roles again.
 */
#include "state/chat/chat_messages_model.h"

#include "state/chat/room_keyring.h"

namespace hv {
namespace {

// An unset value becomes an invalid QVariant, which QML sees as undefined, so it stays distinct
// from an empty string or zero.
QVariant optionalVariant(const std::optional<QString> &value) {
  return value ? QVariant(*value) : QVariant();
}
QVariant optionalVariant(const std::optional<qint64> &value) {
  return value ? QVariant(*value) : QVariant();
}
QVariant optionalVariant(const std::optional<QDateTime> &value) {
  return value ? QVariant(*value) : QVariant();
}

}  // namespace

ChatMessagesModel::ChatMessagesModel(RoomKeyring *keyring, MemberLookup me, QObject *parent)
    : QAbstractListModel(parent), keyring_(keyring), me_(std::move(me)) {
  // The keyring may be null. It is held as a plain pointer and not owned, so it must outlive the
  // reads made through data().
  if (keyring_) {
    connect(keyring_, &RoomKeyring::textChanged, this, &ChatMessagesModel::refreshKey);
    connect(keyring_, &RoomKeyring::keyChanged, this, &ChatMessagesModel::refreshTexts);
  }
}

QString ChatMessagesModel::textStateName(int state) {
  switch (TextState(state)) {
    case TextState::Plain:
      return QStringLiteral("plain");
    case TextState::Decrypting:
      return QStringLiteral("decrypting");
    case TextState::Failed:
      return QStringLiteral("failed");
    case TextState::Locked:
      return QStringLiteral("locked");
  }
  // A number that matches no state falls through the switch and gives a null string.
  return {};
}

// Pending is tested before failed; a message that is neither counts as sent.
ChatMessagesModel::SendStatus ChatMessagesModel::sendStatus(const ChatMessage &message) {
  if (message.isPending()) return SendStatus::Sending;
  if (message.isFailed()) return SendStatus::Failed;
  return SendStatus::Sent;
}

// Trims the common start and end of both lists; what remains between them is the run to remove and
// the run to insert. With keys [a, x, c] becoming [a, y, z, c], prefix and suffix are both 1: row
// 1 is removed, rows 1 to 2 are inserted, and row 3 is told to recheck its grouping.
void ChatMessagesModel::apply(const MessageList &next) {
  const auto &old = std::as_const(shown_).refs();
  const auto &fresh = next.refs();
  const std::size_t oldSize = old.size();
  const std::size_t newSize = fresh.size();
  // Unchanged elements are shared, so the common ends are found by pointer.
  std::size_t prefix = 0;
  while (prefix < oldSize && prefix < newSize && old[prefix] == fresh[prefix]) ++prefix;
  // Subtracting the prefix keeps the two ends from claiming the same row when one list is shorter.
  // Neither difference can wrap, since the prefix never exceeds either size.
  std::size_t suffix = 0;
  while (suffix < oldSize - prefix && suffix < newSize - prefix &&
         old[oldSize - 1 - suffix] == fresh[newSize - 1 - suffix]) {
    ++suffix;
  }
  // Then rows of the same message in both, changed or rebuilt (a reload makes new entries).
  std::vector<int> changed;
  while (prefix < oldSize - suffix && prefix < newSize - suffix &&
         old[prefix]->key == fresh[prefix]->key) {
    // An entry that was rebuilt with equal content needs no signal, so a reload does not redraw
    // unchanged rows.
    if (old[prefix] != fresh[prefix] && !(old[prefix]->message == fresh[prefix]->message)) {
      changed.push_back(int(prefix));
    }
    ++prefix;
  }
  while (suffix < oldSize - prefix && suffix < newSize - prefix &&
         old[oldSize - 1 - suffix]->key == fresh[newSize - 1 - suffix]->key) {
    const std::size_t o = oldSize - 1 - suffix;
    const std::size_t n = newSize - 1 - suffix;
    // Recorded by its position in the new list, because the signals go out once that list is in
    // place.
    if (old[o] != fresh[n] && !(old[o]->message == fresh[n]->message)) changed.push_back(int(n));
    ++suffix;
  }
  const int removeFirst = int(prefix);
  // The cast comes before the subtraction so that an empty range gives -1 instead of wrapping; a
  // last row below removeFirst means nothing to remove.
  const int removeLast = int(oldSize - suffix) - 1;
  const int insertLast = int(newSize - suffix) - 1;

  // Views may read the model between the two steps, so shown_ must hold a true intermediate list:
  // the old rows without the removed run. Going straight to the new list would make rowCount()
  // disagree with the announced removal.
  if (removeLast >= removeFirst) {
    beginRemoveRows({}, removeFirst, removeLast);
    std::vector<MessageRef> kept;
    kept.reserve(oldSize - std::size_t(removeLast - removeFirst + 1));
    kept.insert(kept.end(), old.begin(), old.begin() + removeFirst);
    kept.insert(kept.end(), old.begin() + removeLast + 1, old.end());
    shown_ = MessageList(std::move(kept));
    endRemoveRows();
  }
  if (insertLast >= removeFirst) {
    beginInsertRows({}, removeFirst, insertLast);
    shown_ = next;
    endInsertRows();
  } else {
    // Needed even when no row is inserted: rows matched by key may carry new entries.
    shown_ = next;
  }
  for (int row : changed) emit dataChanged(index(row), index(row));
  // The row after an inserted or removed run has a new predecessor: its grouping may change.
  if (removeLast >= removeFirst || insertLast >= removeFirst) {
    // After an insertion this is the row below the new run; after a removal alone it is the row
    // that moved up into the gap. Nothing is sent if the run ended the list.
    const int follower = insertLast >= removeFirst ? insertLast + 1 : removeFirst;
    if (follower < int(newSize)) {
      emit dataChanged(index(follower), index(follower), {GroupedRole, StartsDayRole});
    }
  }
  if (oldSize != newSize) emit countChanged();
}

// Checking the previous author for a value first keeps two messages without an author from
// matching. A failed previous message also ends the group.
bool ChatMessagesModel::grouped(const ChatMessage &previous, const ChatMessage &message) {
  if (!previous.userId || previous.userId != message.userId) return false;
  if (previous.isFailed() || !previous.createdAt || !message.createdAt) return false;
  if (startsDay(&previous, message)) return false;
  const qint64 gap = previous.createdAt->secsTo(*message.createdAt);
  // A gap of 300 seconds still groups and 301 does not; a negative gap, from times out of order,
  // never does.
  return gap >= 0 && gap <= kGroupSeconds;
}

// Days are compared in local time, so 23:59 and 00:01 fall on different days and also break a
// group. A message without a time never starts a day, while one that follows a message without a
// time does.
bool ChatMessagesModel::startsDay(const ChatMessage *previous, const ChatMessage &message) {
  if (!message.createdAt) return false;
  if (!previous || !previous->createdAt) return true;
  return previous->createdAt->toLocalTime().date() != message.createdAt->toLocalTime().date();
}

void ChatMessagesModel::refreshKey(const QString &key) {
  const auto &refs = std::as_const(shown_).refs();
  // The scan goes on after a match, so every row with this key is updated; an unknown key emits
  // nothing.
  for (std::size_t i = refs.size(); i-- > 0;) {
    if (refs[i]->key == key) {
      emit dataChanged(index(int(i)), index(int(i)), {TextRole, TextStateRole});
    }
  }
}

void ChatMessagesModel::refreshTexts() {
  // An empty list has no first or last index to put in the signal.
  if (shown_.isEmpty()) return;
  emit dataChanged(index(0), index(shown_.size() - 1), {TextRole, TextStateRole});
}

int ChatMessagesModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : shown_.size();
}

QVariant ChatMessagesModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= shown_.size()) return {};
  const MessageRef &entry = shown_.ref(index.row());
  const ChatMessage &m = entry->message;
  switch (role) {
    case KeyRole:
      return entry->key;
    case MessageIdRole:
      return optionalVariant(m.id);
    case LocalIdRole:
      return optionalVariant(m.localId);
    case UserIdRole:
      return optionalVariant(m.userId);
    case UserNameRole:
      return m.userName;
    case UsernameRole:
      return optionalVariant(m.username);
    case AvatarUrlRole:
      return optionalVariant(m.avatarUrl);
    case BodyRole:
      // The body as the message holds it, even on an end-to-end row; TextRole gives the text to
      // display.
      return optionalVariant(m.body);
    case TextRole:
    case TextStateRole: {
      // Both roles read one ShownText, so text and state follow the same rules. Plain messages
      // bypass the keyring.
      ShownText shown;
      if (!m.isE2e) {
        shown = {TextState::Plain, m.body};
      } else if (keyring_) {
        shown = keyring_->shown(entry);
      } else {
        shown = {TextState::Locked, std::nullopt};
      }
      if (role == TextRole) return optionalVariant(shown.text);
      return int(shown.state);
    }
    case IsE2eRole:
      return m.isE2e;
    case CreatedAtRole:
      return optionalVariant(m.createdAt);
    case EditedAtRole:
      return optionalVariant(m.editedAt);
    case StatusRole:
      return int(sendStatus(m));
    case ErrorRole:
      return optionalVariant(m.error);
    // Only what the service has confirmed can be edited or deleted there.
    case CanEditRole:
      return m.canEdit && m.id.has_value();
    case CanDeleteRole:
      return m.canDelete && m.id.has_value();
    case IsMineRole:
      // The member is looked up at each read; an empty lookup counts as nobody signed in.
      return chat::isOwn(m, me_ ? me_() : std::nullopt);
    case ReplyToIdRole:
      return m.replyTo ? optionalVariant(m.replyTo->id) : QVariant();
    case ReplyUserNameRole:
      return m.replyTo ? QVariant(m.replyTo->userName) : QVariant();
    case ReplyBodyRole:
      return m.replyTo ? optionalVariant(m.replyTo->body) : QVariant();
    case ReplyIsE2eRole:
      // Without a reply this is false, whereas the other reply roles are then undefined.
      return m.replyTo && m.replyTo->isE2e;
    case GroupedRole:
      return index.row() > 0 && grouped(shown_.ref(index.row() - 1)->message, m);
    case StartsDayRole:
      // The first row has no predecessor, so it starts a day whenever it has a time.
      return startsDay(index.row() > 0 ? &shown_.ref(index.row() - 1)->message : nullptr, m);
    default:
      return {};
  }
}

QHash<int, QByteArray> ChatMessagesModel::roleNames() const {
  // QML delegates bind to these names, so renaming one breaks its bindings. A new role needs an
  // entry here and a case in data().
  return {{KeyRole, "key"},
          {MessageIdRole, "messageId"},
          {LocalIdRole, "localId"},
          {UserIdRole, "userId"},
          {UserNameRole, "userName"},
          {UsernameRole, "username"},
          {AvatarUrlRole, "avatarUrl"},
          {BodyRole, "body"},
          {TextRole, "text"},
          {TextStateRole, "textState"},
          {IsE2eRole, "isE2e"},
          {CreatedAtRole, "createdAt"},
          {EditedAtRole, "editedAt"},
          {StatusRole, "status"},
          {ErrorRole, "error"},
          {CanEditRole, "canEdit"},
          {CanDeleteRole, "canDelete"},
          {IsMineRole, "isMine"},
          {ReplyToIdRole, "replyToId"},
          {ReplyUserNameRole, "replyUserName"},
          {ReplyBodyRole, "replyBody"},
          {ReplyIsE2eRole, "replyIsE2e"},
          {GroupedRole, "grouped"},
          {StartsDayRole, "startsDay"}};
}

}  // namespace hv
