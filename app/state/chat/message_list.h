#pragma once

#include "data/models/chat_models.h"

#include <QList>
#include <QString>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace hv {

// A message as a chat list holds it: immutable, shared between successive states, with the
// merge key and the sort fields worked out once.
struct MessageEntry {
  explicit MessageEntry(ChatMessage m);
  ChatMessage message;
  QString key;    // see chat::messageKey
  qint64 sortAt;  // createdAt in ms since the epoch; 0 without
  qint64 sortId;  // id; 0 without
};
using MessageRef = std::shared_ptr<const MessageEntry>;

// An ordered list of messages whose copies share their elements, so that a state of ten
// thousand messages is copied and changed without copying a message.
class MessageList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = ChatMessage;
    using difference_type = std::ptrdiff_t;
    using pointer = const ChatMessage *;
    using reference = const ChatMessage &;
    const_iterator() = default;
    explicit const_iterator(std::vector<MessageRef>::const_iterator it) : it_(it) {}
    reference operator*() const { return (*it_)->message; }
    pointer operator->() const { return &(*it_)->message; }
    const_iterator &operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++it_;
      return old;
    }
    const_iterator &operator--() {
      --it_;
      return *this;
    }
    const_iterator &operator+=(difference_type n) {
      it_ += n;
      return *this;
    }
    const_iterator operator+(difference_type n) const { return const_iterator(it_ + n); }
    difference_type operator-(const_iterator other) const { return it_ - other.it_; }
    reference operator[](difference_type n) const { return it_[n]->message; }
    bool operator==(const const_iterator &) const = default;
    auto operator<=>(const const_iterator &) const = default;

   private:
    std::vector<MessageRef>::const_iterator it_;
  };

  MessageList() = default;
  MessageList(std::initializer_list<ChatMessage> messages);
  explicit MessageList(const QList<ChatMessage> &messages);
  explicit MessageList(std::vector<MessageRef> refs)
      : data_(std::make_shared<std::vector<MessageRef>>(std::move(refs))) {}

  int size() const { return int(refs().size()); }
  bool isEmpty() const { return refs().empty(); }
  const ChatMessage &operator[](int i) const { return refs()[std::size_t(i)]->message; }
  const ChatMessage &at(int i) const { return refs().at(std::size_t(i))->message; }
  const ChatMessage &last() const { return refs().back()->message; }
  const MessageRef &ref(int i) const { return refs()[std::size_t(i)]; }
  const_iterator begin() const { return const_iterator(refs().begin()); }
  const_iterator end() const { return const_iterator(refs().end()); }

  void append(ChatMessage message);
  void append(MessageRef ref) { refs().push_back(std::move(ref)); }
  // Removes the messages for which `drop` holds; the rest keep their order.
  void removeIf(const std::function<bool(const ChatMessage &)> &drop);
  // The last entry whose message key is `key`; null when none is.
  MessageRef findKey(const QString &key) const;
  QList<ChatMessage> toList() const;

  // Copies share one vector until one of them is changed.
  std::vector<MessageRef> &refs();
  const std::vector<MessageRef> &refs() const;

  bool operator==(const MessageList &other) const;

 private:
  std::shared_ptr<std::vector<MessageRef>> data_;
};

// The pure steps on message lists that loading, live updates and sending share.
namespace chat {

// The merge key: the id in decimal, else the local id, else the creation time in ms since
// the epoch, else "null".
QString messageKey(const ChatMessage &message);
// By creation instant (none counts as the epoch), ties by id (none counts as 0).
MessageList sortMessages(MessageList list);
// `first` then `second` by message key, a later message replacing an earlier one in its
// place. Callers sort the result.
MessageList merge(const MessageList &first, const MessageList &second);
std::optional<qint64> latestServerId(const MessageList &list);
std::optional<qint64> oldestServerId(const MessageList &list);

// Whether the list message `x` is the copy that the incoming `d` confirms: the same id, or
// a message still being sent by the same sender with the same body or the same ciphertext.
bool matchesIncoming(const ChatMessage &x, const ChatMessage &d);
// Whether `d` carries the same author and text (or ciphertext) as `x`, whatever their states.
bool sameOwnContent(const ChatMessage &x, const ChatMessage &d);
// The list after `decorated` came in: what they confirm removed, the new ones in order.
// Without `matchPending`, the caller has removed the bubbles they confirm already and only
// copies of the same id are replaced.
MessageList withIncoming(const MessageList &current, const QList<ChatMessage> &decorated,
                         bool matchPending = true);

// A message is the member's own only when both it and the member have an id and they match.
bool isOwn(const ChatMessage &message, std::optional<qint64> me);
// The service's edit and delete flags replaced by what the member may do with the message.
ChatMessage decorated(ChatMessage message, std::optional<qint64> me, bool canModerate);

// Every message with the replacement's id replaced in place; unchanged without an id.
MessageList withReplacedById(const MessageList &list, const ChatMessage &replacement);
MessageList withoutId(const MessageList &list, qint64 id);
MessageList withoutLocalId(const MessageList &list, const QString &localId);
bool containsLocalId(const MessageList &list, const QString &localId);

}  // namespace chat
}  // namespace hv
