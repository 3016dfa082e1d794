#pragma once

#include "core/async/notifier.h"
#include "core/crypto/e2e_crypto.h"
#include "data/models/chat_models.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QSet>

#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace hv {

class Providers;
class ReverbClient;
struct RealtimeEvent;

// A message as a chat list holds it: immutable, shared between successive states, with the
// merge key and the sort fields worked out once.
struct MessageEntry {
  explicit MessageEntry(ChatMessage m);
  ChatMessage message;
  QString key;    // see ChatController::messageKey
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
  QList<ChatMessage> toList() const;

  // Copies share one vector until one of them is changed.
  std::vector<MessageRef> &refs();
  const std::vector<MessageRef> &refs() const;

  bool operator==(const MessageList &other) const;

 private:
  std::shared_ptr<std::vector<MessageRef>> data_;
};

struct ChatState {
  ChatRoom room;
  QList<RoomMember> members;
  MessageList messages;  // display order, oldest first; may hold unconfirmed messages
  bool hasMore = false;
  bool loadingOlder = false;
  bool canModerate = false;
  bool e2eUnlocked = true;
  bool e2eKeySaved = false;
  bool realtimeConnected = false;
  std::optional<QString> typingName;

  // Given members replace the old values; `clearTyping` empties typingName whatever else is
  // given.
  struct Changes {
    std::optional<ChatRoom> room = std::nullopt;
    std::optional<QList<RoomMember>> members = std::nullopt;
    std::optional<MessageList> messages = std::nullopt;
    std::optional<bool> hasMore = std::nullopt;
    std::optional<bool> loadingOlder = std::nullopt;
    std::optional<bool> canModerate = std::nullopt;
    std::optional<bool> e2eUnlocked = std::nullopt;
    std::optional<bool> e2eKeySaved = std::nullopt;
    std::optional<bool> realtimeConnected = std::nullopt;
    std::optional<QString> typingName = std::nullopt;
    bool clearTyping = false;
  };
  ChatState copyWith(Changes changes) const;
};

// The messages of one room for QML. Follows the published lists by inserting, removing and
// changing rows; rows are read on demand, so a new message costs nothing per other row.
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
    TextRole,  // the body, or the decrypted text of an end-to-end message once known
    IsE2eRole,
    CreatedAtRole,
    EditedAtRole,
    StatusRole,
    ErrorRole,
    CanEditRole,
    CanDeleteRole,
    IsMineRole,
    ReplyToIdRole,
    ReplyUserNameRole,
    ReplyBodyRole,
  };

  using TextLookup = std::function<std::optional<QString>(const MessageEntry &)>;
  using MineCheck = std::function<bool(const ChatMessage &)>;
  ChatMessagesModel(TextLookup text, MineCheck mine, QObject *parent = nullptr);

  void apply(const MessageList &next);
  // The text of the row with this key changed (it was decrypted).
  void refreshKey(const QString &key);
  // Every decrypted text changed (the room key was set or forgotten).
  void refreshTexts();
  int count() const { return int(shown_.size()); }
  const MessageList &shown() const { return shown_; }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  MessageList shown_;
  TextLookup text_;
  MineCheck mine_;
};

// The state of one text room: its detail, members and messages, kept current over the
// realtime channel or by polling, and the member's actions on it.
class ChatController : public Notifier<ChatState> {
  Q_OBJECT
  Q_PROPERTY(hv::ChatMessagesModel *messages READ messagesModel CONSTANT)
  Q_PROPERTY(QString roomPublicId READ roomPublicId CONSTANT)
  Q_PROPERTY(QString roomName READ roomName NOTIFY stateChanged)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
  Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY stateChanged)
  Q_PROPERTY(bool canModerate READ canModerate NOTIFY stateChanged)
  Q_PROPERTY(bool isE2e READ isE2e NOTIFY stateChanged)
  Q_PROPERTY(bool e2eUnlocked READ e2eUnlocked NOTIFY stateChanged)
  Q_PROPERTY(bool e2eKeySaved READ e2eKeySaved NOTIFY stateChanged)
  Q_PROPERTY(bool realtimeConnected READ realtimeConnected NOTIFY stateChanged)
  Q_PROPERTY(QString typingName READ typingName NOTIFY stateChanged)

 public:
  enum class Lifecycle { Resumed, Inactive, Paused, Hidden, Detached };

  static constexpr std::chrono::milliseconds kTypingDelay{1200};
  static constexpr std::chrono::milliseconds kTypingMinGap{1800};
  static constexpr std::chrono::milliseconds kTypingShown{3000};
  static constexpr qint64 kMaxPollFailures = 4;

  ChatController(Providers &providers, QString roomPublicId);
  ~ChatController() override;

  const QString &roomPublicId() const { return roomPublicId_; }

  // Loading and live updates.
  QCoro::Task<> loadOlder();
  QCoro::Task<> markRead();  // never fails
  void didChangeAppLifecycleState(Lifecycle state);
  // Qt's application state: active resumes; inactive, hidden and suspended pause.
  void onApplicationStateChanged(Qt::ApplicationState state);

  // The member's actions.
  QCoro::Task<> send(QString text, std::optional<ChatMessage> replyTo = std::nullopt);
  QCoro::Task<> retry(ChatMessage message);
  QCoro::Task<> editMessage(ChatMessage message, QString text);
  QCoro::Task<> deleteMessage(ChatMessage message);
  void notifyTyping();
  QCoro::Task<> refreshMembers();  // never fails
  QCoro::Task<> muteMember(qint64 userId);
  QCoro::Task<> unmuteMember(qint64 userId);
  QCoro::Task<> kickMember(qint64 userId);
  QCoro::Task<> banMember(qint64 userId);
  QCoro::Task<> setE2eKey(QString passphrase);
  QCoro::Task<QString> generateE2eKey();
  QCoro::Task<> forgetE2eKey();
  QCoro::Task<std::optional<QString>> decrypt(ChatMessage message);

  // Decrypts the row's message for display; the model's row changes when it succeeds.
  Q_INVOKABLE void decryptRow(int row);

  // Merges `incoming` (from a poll or the realtime channel) into the state, replacing the
  // optimistic copies they confirm, then stores them.
  QCoro::Task<> addIncoming(QList<ChatMessage> incoming);

  // Pure steps.
  static QString messageKey(const ChatMessage &message);
  static MessageList sortMessages(MessageList list);
  static MessageList merge(const MessageList &first, const MessageList &second);
  static std::optional<qint64> latestServerId(const MessageList &list);
  static std::optional<qint64> oldestServerId(const MessageList &list);
  static std::chrono::milliseconds nextPollDelay(qint64 pollFailures);
  // Whether the list message `x` is the copy that the incoming `d` confirms.
  static bool matchesIncoming(const ChatMessage &x, const ChatMessage &d);
  // The message list after `decorated` came in: matches removed, the new ones in order.
  static MessageList withIncoming(const MessageList &current, const QList<ChatMessage> &decorated);
  // Whether a keystroke at `now` schedules a typing signal, given the last scheduled one.
  static bool typingDue(const std::optional<QDateTime> &lastSent, const QDateTime &now);
  // The service's flags replaced by what the current member may do with the message.
  ChatMessage decorate(ChatMessage message) const;

  // Observation for tests and the screen.
  ChatMessagesModel *messagesModel() { return &model_; }
  bool pollingActive() const { return pollingActive_; }
  bool pollInFlight() const { return polling_; }
  qint64 pollFailures() const { return pollFailures_; }
  bool hasRoomKey() const { return roomKey_.has_value(); }
  ReverbClient *realtimeClient() const { return realtime_.get(); }

  QString roomName() const { return value() ? value()->room.name : QString(); }
  bool hasMore() const { return value() && value()->hasMore; }
  bool loadingOlder() const { return value() && value()->loadingOlder; }
  bool canModerate() const { return value() && value()->canModerate; }
  bool isE2e() const { return value() && value()->room.isE2e; }
  bool e2eUnlocked() const { return value() && value()->e2eUnlocked; }
  bool e2eKeySaved() const { return value() && value()->e2eKeySaved; }
  bool realtimeConnected() const { return value() && value()->realtimeConnected; }
  QString typingName() const {
    return value() && value()->typingName ? *value()->typingName : QString();
  }

 signals:
  // The pending typing signal went out to the service.
  void typingSignalled();

 protected:
  QCoro::Task<ChatState> build() override;
  void setState(AsyncValue<ChatState> next) override;

 private:
  void update(ChatState::Changes changes);
  std::optional<qint64> meId() const;
  bool signedIn() const;

  QCoro::Task<> afterBuild(quint64 generation);
  QCoro::Task<> connectRealtime(quint64 generation);
  void onRealtimeStatus(bool connected);
  void onRealtimeEvent(const RealtimeEvent &event);
  void startPolling();
  void stopPolling();
  QCoro::Task<> pollNew();
  void schedulePoll();
  void disposeBuild();
  void clearTypingName();
  QCoro::Task<> sendTyping();
  QCoro::Task<> sendToServer(ChatMessage optimistic, std::optional<qint64> replyToId);
  QCoro::Task<> deleteCachedByServerId(qint64 serverId);
  QCoro::Task<> storeIncoming(QList<ChatMessage> incoming);
  QCoro::Task<> decryptRowTask(MessageRef entry);

  Providers &providers_;
  QString roomPublicId_;
  E2eCrypto crypto_;
  QHash<QString, QString> plainCache_;
  std::optional<QByteArray> roomKey_;
  std::unique_ptr<ReverbClient> realtime_;
  std::unique_ptr<HvTimer> pollTimer_;
  std::unique_ptr<HvTimer> typingTimer_;
  std::unique_ptr<HvTimer> typingClearTimer_;
  std::optional<QDateTime> lastTypingSent_;
  bool polling_ = false;
  bool pollingActive_ = false;
  qint64 pollFailures_ = 0;

  // Lifecycle: the last state the application reported (none: foreground), and whether a
  // build is registered for the reports.
  std::optional<Lifecycle> lifecycle_;
  bool observingLifecycle_ = false;
  // Local ids whose post this run has in flight; a cached "sending" row outside this set
  // was left by an earlier run.
  QSet<QString> sendsInFlight_;
  ChatMessagesModel model_;
};

}  // namespace hv
