#include "state/chat/message_list.h"

#include <QHash>

#include <algorithm>

namespace hv {
namespace {

bool sortsBefore(const MessageRef &a, const MessageRef &b) {
  if (a->sortAt != b->sortAt) return a->sortAt < b->sortAt;
  return a->sortId < b->sortId;
}

bool isSorted(const std::vector<MessageRef> &refs) {
  return std::is_sorted(refs.begin(), refs.end(), sortsBefore);
}

}  // namespace

// ---- MessageEntry, MessageList ---------------------------------------------------------

MessageEntry::MessageEntry(ChatMessage m)
    : message(std::move(m)),
      key(chat::messageKey(message)),
      sortAt(message.createdAt ? message.createdAt->toMSecsSinceEpoch() : 0),
      sortId(message.id.value_or(0)) {}

std::vector<MessageRef> &MessageList::refs() {
  if (!data_) {
    data_ = std::make_shared<std::vector<MessageRef>>();
  } else if (data_.use_count() > 1) {
    data_ = std::make_shared<std::vector<MessageRef>>(*data_);
  }
  return *data_;
}

const std::vector<MessageRef> &MessageList::refs() const {
  static const std::vector<MessageRef> kEmpty;
  return data_ ? *data_ : kEmpty;
}

MessageList::MessageList(std::initializer_list<ChatMessage> messages) {
  refs().reserve(messages.size());
  for (const ChatMessage &m : messages) append(m);
}

MessageList::MessageList(const QList<ChatMessage> &messages) {
  refs().reserve(std::size_t(messages.size()));
  for (const ChatMessage &m : messages) append(m);
}

void MessageList::append(ChatMessage message) {
  refs().push_back(std::make_shared<const MessageEntry>(std::move(message)));
}

void MessageList::removeIf(const std::function<bool(const ChatMessage &)> &drop) {
  std::erase_if(refs(), [&drop](const MessageRef &ref) { return drop(ref->message); });
}

MessageRef MessageList::findKey(const QString &key) const {
  const auto &all = refs();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if ((*it)->key == key) return *it;
  }
  return nullptr;
}

QList<ChatMessage> MessageList::toList() const {
  QList<ChatMessage> list;
  list.reserve(qsizetype(refs().size()));
  for (const MessageRef &ref : refs()) list.append(ref->message);
  return list;
}

bool MessageList::operator==(const MessageList &other) const {
  if (data_ == other.data_) return true;
  const auto &mine = refs();
  const auto &theirs = other.refs();
  return std::equal(
      mine.begin(), mine.end(), theirs.begin(), theirs.end(),
      [](const MessageRef &a, const MessageRef &b) { return a == b || a->message == b->message; });
}

// ---- steps -----------------------------------------------------------------------------

namespace chat {

QString messageKey(const ChatMessage &message) {
  if (message.id) return QString::number(*message.id);
  if (message.localId) return *message.localId;
  if (message.createdAt) return QString::number(message.createdAt->toMSecsSinceEpoch());
  return QStringLiteral("null");
}

MessageList sortMessages(MessageList list) {
  if (isSorted(std::as_const(list).refs())) return list;
  auto &refs = list.refs();
  std::stable_sort(refs.begin(), refs.end(), sortsBefore);
  return list;
}

MessageList merge(const MessageList &first, const MessageList &second) {
  std::vector<MessageRef> out;
  out.reserve(first.refs().size() + second.refs().size());
  QHash<QString, std::size_t> at;
  for (const MessageList *list : {&first, &second}) {
    for (const MessageRef &ref : list->refs()) {
      auto it = at.find(ref->key);
      if (it == at.end()) {
        at.insert(ref->key, out.size());
        out.push_back(ref);
      } else {
        out[*it] = ref;
      }
    }
  }
  return MessageList(std::move(out));
}

namespace {
template <typename Better>
std::optional<qint64> boundId(const MessageList &list, Better better) {
  std::optional<qint64> best;
  for (const ChatMessage &m : list) {
    if (m.id && (!best || better(*m.id, *best))) best = m.id;
  }
  return best;
}
}  // namespace

std::optional<qint64> latestServerId(const MessageList &list) {
  return boundId(list, std::greater<>());
}

std::optional<qint64> oldestServerId(const MessageList &list) {
  return boundId(list, std::less<>());
}

bool sameOwnContent(const ChatMessage &x, const ChatMessage &d) {
  if (x.userId != d.userId) return false;
  if (x.body && x.body == d.body) return true;
  if (x.payload && x.payload->is_object() && d.payload && d.payload->is_object()) {
    const auto xct = x.payload->find("ct");
    const auto dct = d.payload->find("ct");
    return xct != x.payload->end() && dct != d.payload->end() && *xct == *dct;
  }
  return false;
}

bool matchesIncoming(const ChatMessage &x, const ChatMessage &d) {
  if (d.id && x.id == d.id) return true;
  return x.isPending() && sameOwnContent(x, d);
}

MessageList withIncoming(const MessageList &current, const QList<ChatMessage> &decorated,
                         bool matchPending) {
  std::vector<MessageRef> work = current.refs();
  // The list is normally in order already; then each message goes straight to its place
  // instead of sorting everything again.
  const bool sorted = isSorted(work);
  for (const ChatMessage &d : decorated) {
    // A copy already listed under its id is replaced; otherwise it confirms one optimistic
    // copy, the oldest, so that two quick identical sends keep their second bubble.
    const bool listed = d.id && std::any_of(work.begin(), work.end(), [&d](const MessageRef &x) {
                          return x->message.id == d.id;
                        });
    if (listed) {
      std::erase_if(work, [&d](const MessageRef &x) { return x->message.id == d.id; });
    } else if (matchPending) {
      const auto pending = std::find_if(work.begin(), work.end(), [&d](const MessageRef &x) {
        return matchesIncoming(x->message, d);
      });
      if (pending != work.end()) work.erase(pending);
    }
    auto ref = std::make_shared<const MessageEntry>(d);
    if (sorted) {
      work.insert(std::upper_bound(work.begin(), work.end(), ref, sortsBefore), std::move(ref));
    } else {
      work.push_back(std::move(ref));
    }
  }
  MessageList list(std::move(work));
  if (!sorted) return sortMessages(std::move(list));
  return list;
}

bool isOwn(const ChatMessage &message, std::optional<qint64> me) {
  return message.userId && me && *message.userId == *me;
}

ChatMessage decorated(ChatMessage message, std::optional<qint64> me, bool canModerate) {
  const bool mine = isOwn(message, me);
  message.canEdit = mine;
  message.canDelete = mine || canModerate;
  return message;
}

MessageList withReplacedById(const MessageList &list, const ChatMessage &replacement) {
  if (!replacement.id) return list;
  MessageList next = list;
  MessageRef made;
  for (MessageRef &ref : next.refs()) {
    if (ref->message.id != replacement.id) continue;
    if (!made) made = std::make_shared<const MessageEntry>(replacement);
    ref = made;
  }
  return made ? next : list;
}

MessageList withoutId(const MessageList &list, qint64 id) {
  MessageList next = list;
  next.removeIf([id](const ChatMessage &m) { return m.id == id; });
  return next;
}

MessageList withoutLocalId(const MessageList &list, const QString &localId) {
  MessageList next = list;
  next.removeIf([&localId](const ChatMessage &m) { return m.localId == localId; });
  return next;
}

bool containsLocalId(const MessageList &list, const QString &localId) {
  return std::any_of(list.begin(), list.end(),
                     [&localId](const ChatMessage &m) { return m.localId == localId; });
}

}  // namespace chat
}  // namespace hv
