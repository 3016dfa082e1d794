#include "state/chat_controller.h"

#include "core/api_exception.h"
#include "core/realtime/reverb_client.h"
#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "data/repositories/communication_repository.h"
#include "state/auth_controller.h"
#include "state/providers.h"
#include "state/rooms_controller.h"

#include <QCoroFuture>
#include <QGuiApplication>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>

namespace hv {
namespace {

const QString kNotSent = QStringLiteral("Не отправлено");

// Every awaited task below is made before its co_await statement: GCC 12 may destroy the
// temporaries of a co_await expression twice.

bool sortsBefore(const MessageRef &a, const MessageRef &b) {
  if (a->sortAt != b->sortAt) return a->sortAt < b->sortAt;
  return a->sortId < b->sortId;
}

bool isSorted(const std::vector<MessageRef> &refs) {
  return std::is_sorted(refs.begin(), refs.end(), sortsBefore);
}

QVariant optionalVariant(const std::optional<QString> &value) {
  return value ? QVariant(*value) : QVariant();
}
QVariant optionalVariant(const std::optional<qint64> &value) {
  return value ? QVariant(*value) : QVariant();
}
QVariant optionalVariant(const std::optional<QDateTime> &value) {
  return value ? QVariant(*value) : QVariant();
}

// The key derivation on a worker thread. The future is made outside the co_await expression,
// whose temporaries (here a closure holding the passphrase) GCC 12 may destroy twice.
QCoro::Task<QByteArray> deriveOnWorker(QString passphrase, QString roomPublicId) {
  auto done = QtConcurrent::run([passphrase, roomPublicId]() {
    QByteArray key = E2eCrypto::deriveKeySync(passphrase, roomPublicId);
    // Pool threads end on their own; release OpenSSL's per-thread state while we can.
    OPENSSL_thread_stop();
    return key;
  });
  QByteArray key = co_await done;
  co_return key;
}

}  // namespace

// ---- MessageEntry, MessageList ---------------------------------------------------------

MessageEntry::MessageEntry(ChatMessage m)
    : message(std::move(m)),
      key(ChatController::messageKey(message)),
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

// ---- ChatState -------------------------------------------------------------------------

ChatState ChatState::copyWith(Changes c) const {
  // Built field by field so that a replaced list is never copied first.
  ChatState next{
      .room = c.room ? std::move(*c.room) : room,
      .members = c.members ? std::move(*c.members) : members,
      .messages = c.messages ? std::move(*c.messages) : messages,
      .hasMore = c.hasMore.value_or(hasMore),
      .loadingOlder = c.loadingOlder.value_or(loadingOlder),
      .canModerate = c.canModerate.value_or(canModerate),
      .e2eUnlocked = c.e2eUnlocked.value_or(e2eUnlocked),
      .e2eKeySaved = c.e2eKeySaved.value_or(e2eKeySaved),
      .realtimeConnected = c.realtimeConnected.value_or(realtimeConnected),
      .typingName = typingName,
  };
  if (c.clearTyping) {
    next.typingName.reset();
  } else if (c.typingName) {
    next.typingName = std::move(c.typingName);
  }
  return next;
}

// ---- ChatMessagesModel -----------------------------------------------------------------

ChatMessagesModel::ChatMessagesModel(TextLookup text, MineCheck mine, QObject *parent)
    : QAbstractListModel(parent), text_(std::move(text)), mine_(std::move(mine)) {}

void ChatMessagesModel::apply(const MessageList &next) {
  const auto &old = std::as_const(shown_).refs();
  const auto &fresh = next.refs();
  const std::size_t oldSize = old.size();
  const std::size_t newSize = fresh.size();
  // Unchanged elements are shared, so the common ends are found by pointer.
  std::size_t prefix = 0;
  while (prefix < oldSize && prefix < newSize && old[prefix] == fresh[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < oldSize - prefix && suffix < newSize - prefix &&
         old[oldSize - 1 - suffix] == fresh[newSize - 1 - suffix]) {
    ++suffix;
  }
  // Then rows of the same message in both, changed or rebuilt (a reload makes new entries).
  std::vector<int> changed;
  while (prefix < oldSize - suffix && prefix < newSize - suffix &&
         old[prefix]->key == fresh[prefix]->key) {
    if (old[prefix] != fresh[prefix] && !(old[prefix]->message == fresh[prefix]->message)) {
      changed.push_back(int(prefix));
    }
    ++prefix;
  }
  while (suffix < oldSize - prefix && suffix < newSize - prefix &&
         old[oldSize - 1 - suffix]->key == fresh[newSize - 1 - suffix]->key) {
    const std::size_t o = oldSize - 1 - suffix;
    const std::size_t n = newSize - 1 - suffix;
    if (old[o] != fresh[n] && !(old[o]->message == fresh[n]->message)) changed.push_back(int(n));
    ++suffix;
  }
  const int removeFirst = int(prefix);
  const int removeLast = int(oldSize - suffix) - 1;
  const int insertLast = int(newSize - suffix) - 1;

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
    shown_ = next;
  }
  for (int row : changed) emit dataChanged(index(row), index(row));
  if (oldSize != newSize) emit countChanged();
}

void ChatMessagesModel::refreshKey(const QString &key) {
  const auto &refs = std::as_const(shown_).refs();
  for (std::size_t i = refs.size(); i-- > 0;) {
    if (refs[i]->key == key) emit dataChanged(index(int(i)), index(int(i)), {TextRole});
  }
}

void ChatMessagesModel::refreshTexts() {
  if (shown_.isEmpty()) return;
  emit dataChanged(index(0), index(shown_.size() - 1), {TextRole});
}

int ChatMessagesModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : shown_.size();
}

QVariant ChatMessagesModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= shown_.size()) return {};
  const MessageEntry &entry = *shown_.ref(index.row());
  const ChatMessage &m = entry.message;
  switch (role) {
    case KeyRole:
      return entry.key;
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
      return optionalVariant(m.body);
    case TextRole:
      return m.isE2e ? optionalVariant(text_(entry)) : optionalVariant(m.body);
    case IsE2eRole:
      return m.isE2e;
    case CreatedAtRole:
      return optionalVariant(m.createdAt);
    case EditedAtRole:
      return optionalVariant(m.editedAt);
    case StatusRole:
      return m.status;
    case ErrorRole:
      return optionalVariant(m.error);
    case CanEditRole:
      return m.canEdit;
    case CanDeleteRole:
      return m.canDelete;
    case IsMineRole:
      return mine_(m);
    case ReplyToIdRole:
      return m.replyTo ? optionalVariant(m.replyTo->id) : QVariant();
    case ReplyUserNameRole:
      return m.replyTo ? QVariant(m.replyTo->userName) : QVariant();
    case ReplyBodyRole:
      return m.replyTo ? optionalVariant(m.replyTo->body) : QVariant();
    default:
      return {};
  }
}

QHash<int, QByteArray> ChatMessagesModel::roleNames() const {
  return {{KeyRole, "key"},
          {MessageIdRole, "messageId"},
          {LocalIdRole, "localId"},
          {UserIdRole, "userId"},
          {UserNameRole, "userName"},
          {UsernameRole, "username"},
          {AvatarUrlRole, "avatarUrl"},
          {BodyRole, "body"},
          {TextRole, "text"},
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
          {ReplyBodyRole, "replyBody"}};
}

// ---- ChatController: pure steps --------------------------------------------------------

QString ChatController::messageKey(const ChatMessage &message) {
  if (message.id) return QString::number(*message.id);
  if (message.localId) return *message.localId;
  if (message.createdAt) return QString::number(message.createdAt->toMSecsSinceEpoch());
  return QStringLiteral("null");
}

MessageList ChatController::sortMessages(MessageList list) {
  if (isSorted(std::as_const(list).refs())) return list;
  auto &refs = list.refs();
  std::stable_sort(refs.begin(), refs.end(), sortsBefore);
  return list;
}

MessageList ChatController::merge(const MessageList &first, const MessageList &second) {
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

std::optional<qint64> ChatController::latestServerId(const MessageList &list) {
  std::optional<qint64> best;
  for (const ChatMessage &m : list) {
    if (m.id && (!best || *m.id > *best)) best = m.id;
  }
  return best;
}

std::optional<qint64> ChatController::oldestServerId(const MessageList &list) {
  std::optional<qint64> best;
  for (const ChatMessage &m : list) {
    if (m.id && (!best || *m.id < *best)) best = m.id;
  }
  return best;
}

std::chrono::milliseconds ChatController::nextPollDelay(qint64 pollFailures) {
  if (pollFailures <= 0) return std::chrono::seconds(3);
  const qint64 n = std::min<qint64>(pollFailures, 3);
  return std::chrono::milliseconds(std::min<qint64>(3000 * (qint64(1) << n), 30000));
}

bool ChatController::matchesIncoming(const ChatMessage &x, const ChatMessage &d) {
  if (d.id && x.id == d.id) return true;
  if (!x.isPending() || x.userId != d.userId) return false;
  if (x.body && x.body == d.body) return true;
  if (x.payload && x.payload->is_object() && d.payload && d.payload->is_object()) {
    const auto xct = x.payload->find("ct");
    const auto dct = d.payload->find("ct");
    return xct != x.payload->end() && dct != d.payload->end() && *xct == *dct;
  }
  return false;
}

MessageList ChatController::withIncoming(const MessageList &current,
                                         const QList<ChatMessage> &decorated) {
  std::vector<MessageRef> work = current.refs();
  // The list is normally in order already; then each message goes straight to its place
  // instead of sorting everything again.
  const bool sorted = isSorted(work);
  for (const ChatMessage &d : decorated) {
    std::erase_if(work, [&d](const MessageRef &x) { return matchesIncoming(x->message, d); });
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

bool ChatController::typingDue(const std::optional<QDateTime> &lastSent, const QDateTime &now) {
  return !lastSent || lastSent->msecsTo(now) >= kTypingMinGap.count();
}

ChatMessage ChatController::decorate(ChatMessage message) const {
  const bool mine = message.userId.has_value() && message.userId == meId();
  message.canEdit = mine;
  message.canDelete = mine || (value() && value()->canModerate);
  return message;
}

// ---- ChatController: holder ------------------------------------------------------------

ChatController::ChatController(Providers &providers, QString roomPublicId)
    : Notifier(providers.clock()),
      providers_(providers),
      roomPublicId_(std::move(roomPublicId)),
      model_(
          [this](const MessageEntry &entry) -> std::optional<QString> {
            auto it = plainCache_.constFind(entry.key);
            if (it == plainCache_.constEnd()) return std::nullopt;
            return *it;
          },
          [this](const ChatMessage &m) { return m.userId == meId(); }, this) {
  if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this,
            &ChatController::onApplicationStateChanged);
  }
}

ChatController::~ChatController() { dispose(); }

void ChatController::setState(AsyncValue<ChatState> next) {
  if (next.hasValue()) model_.apply(next.valueOrNull()->messages);
  Notifier::setState(std::move(next));
}

void ChatController::update(ChatState::Changes changes) {
  if (const ChatState *current = value()) publish(current->copyWith(std::move(changes)));
}

std::optional<qint64> ChatController::meId() const {
  const AuthState *auth = providers_.authController().value();
  if (!auth || !auth->user) return std::nullopt;
  return auth->user->id;
}

bool ChatController::signedIn() const {
  const AuthState *auth = providers_.authController().value();
  return auth && auth->status == AuthStatus::Authenticated;
}

QCoro::Task<ChatState> ChatController::build() {
  onDispose([this]() { disposeBuild(); });
  if (!signedIn()) throw ApiException(QStringLiteral("Требуется вход в клуб."), 401);

  QPointer<ChatController> self(this);
  const quint64 generation = currentGeneration();
  auto gone = [&self, this, generation]() { return !self || generation != currentGeneration(); };
  CommunicationRepository &repo = providers_.communicationRepository();
  AppDatabase &db = providers_.database();
  SecureStore &store = providers_.secureStore();
  const QString room = roomPublicId_;

  auto call1 = repo.roomDetail(room);
  const RoomDetail detail = co_await std::move(call1);
  if (gone()) throw HolderDisposed();
  auto call2 = db.messagesForRoom(room);
  const QList<CachedMessage> rows = co_await std::move(call2);
  if (gone()) throw HolderDisposed();
  auto call3 = store.read(SecureKeys::e2eKey(room));
  const std::optional<QString> passphrase = co_await std::move(call3);
  if (gone()) throw HolderDisposed();
  if (passphrase && !passphrase->isEmpty()) {
    auto call4 = deriveOnWorker(*passphrase, room);
    const QByteArray key = co_await std::move(call4);
    if (gone()) throw HolderDisposed();
    if (roomKey_ != key) plainCache_.clear();
    roomKey_ = key;
  }
  auto call5 = repo.messages(room);
  const MessagePage page = co_await std::move(call5);
  if (gone()) throw HolderDisposed();
  auto call6 = db.upsertMessages(page.items);
  co_await std::move(call6);
  if (gone()) throw HolderDisposed();

  // A "sending" row whose post no send of this run owns was left behind when an earlier run
  // stopped: it is either on the service already (then the page holds its copy and the row
  // goes) or lost, and then shown as failed so that it can be retried.
  MessageList cached;
  QList<QString> orphansOnService;
  for (const CachedMessage &row : rows) {
    ChatMessage m = AppDatabase::toModel(row);
    if (m.isPending() && !(m.localId && sendsInFlight_.contains(*m.localId))) {
      const bool onService =
          std::any_of(page.items.begin(), page.items.end(),
                      [&m](const ChatMessage &p) { return matchesIncoming(m, p); });
      if (onService) {
        if (m.localId) orphansOnService.append(*m.localId);
        continue;
      }
      m = m.copyWith({.error = kNotSent, .status = message_status::kFailed});
    }
    cached.append(std::move(m));
  }
  for (const QString &localId : orphansOnService) {
    auto call7 = db.deleteMessage({.localId = localId});
    co_await std::move(call7);
    if (gone()) throw HolderDisposed();
  }

  MessageList list = sortMessages(merge(cached, MessageList(page.items)));

  observingLifecycle_ = true;
  ChatState state;
  state.room = detail.room;
  state.members = detail.members;
  state.messages = std::move(list);
  state.hasMore = page.hasMore;
  state.loadingOlder = false;
  state.canModerate = detail.room.canModerate || page.canModerate;
  state.e2eUnlocked = !(detail.room.isE2e && !roomKey_);
  state.e2eKeySaved = roomKey_.has_value();
  state.realtimeConnected = false;
  afterBuild(generation);
  co_return state;
}

void ChatController::disposeBuild() {
  observingLifecycle_ = false;
  stopPolling();
  if (realtime_) {
    realtime_->dispose();
    realtime_.reset();
  }
  if (typingTimer_) typingTimer_->stop();
  if (typingClearTimer_) typingClearTimer_->stop();
}

QCoro::Task<> ChatController::afterBuild(quint64 generation) {
  markRead();
  auto call8 = connectRealtime(generation);
  co_await std::move(call8);
}

QCoro::Task<> ChatController::connectRealtime(quint64 generation) {
  QPointer<ChatController> self(this);
  try {
    auto call9 = providers_.communicationRepository().realtimeConfig();
    const RealtimeConfig config = co_await std::move(call9);
    if (!self || generation != currentGeneration()) co_return;
    CommunicationRepository *repo = &providers_.communicationRepository();
    // The client hands (channel, socket id); the service's call takes them the other way.
    auto authoriser = [repo](QString channelName, QString socketId) {
      return repo->broadcastAuth(std::move(socketId), std::move(channelName));
    };
    realtime_ = std::make_unique<ReverbClient>(std::move(authoriser), config);
    ReverbClient *client = realtime_.get();
    connect(client, &ReverbClient::statusChanged, this, &ChatController::onRealtimeStatus);
    connect(client, &ReverbClient::eventReceived, this, &ChatController::onRealtimeEvent);
    auto call10 = client->connect(QStringLiteral("private-chat.room.") + roomPublicId_);
    co_await std::move(call10);
    if (!self || generation != currentGeneration()) co_return;
    if (!config.enabled) startPolling();
  } catch (...) {
    if (self && generation == currentGeneration()) startPolling();
  }
}

void ChatController::onRealtimeStatus(bool connected) {
  if (!value()) return;
  update({.realtimeConnected = connected});
  if (connected) {
    stopPolling();
  } else {
    startPolling();
  }
}

void ChatController::onRealtimeEvent(const RealtimeEvent &event) {
  if (!value()) return;
  try {
    if (event.event == QLatin1String("message.sent")) {
      Json data = event.data;
      data["room_public_id"] = toStd(roomPublicId_);
      addIncoming({ChatMessage::fromJson(data)});
    } else if (event.event == QLatin1String("message.updated")) {
      Json data = event.data;
      data["room_public_id"] = toStd(roomPublicId_);
      const ChatMessage updated = decorate(ChatMessage::fromJson(data));
      MessageList list = value()->messages;
      for (MessageRef &ref : list.refs()) {
        if (ref->message.id == updated.id) ref = std::make_shared<const MessageEntry>(updated);
      }
      plainCache_.remove(messageKey(updated));
      update({.messages = sortMessages(std::move(list))});
    } else if (event.event == QLatin1String("message.deleted")) {
      const auto it = event.data.find("id");
      if (it == event.data.end() || it->is_null()) return;
      if (!it->is_number()) return;  // not a message id: this event is dropped
      const qint64 id =
          it->is_number_float() ? qint64(std::trunc(it->get<double>())) : it->get<qint64>();
      MessageList list = value()->messages;
      list.removeIf([id](const ChatMessage &m) { return m.id == id; });
      update({.messages = std::move(list)});
      deleteCachedByServerId(id);
    } else if (event.event == QLatin1String("typing.started")) {
      const auto user = event.data.find("user");
      if (user == event.data.end() || !user->is_object()) return;
      const auto id = user->find("id");
      const auto name = user->find("name");
      if (name == user->end() || name->is_null()) return;
      const std::optional<qint64> userId =
          id == user->end() || id->is_null() ? std::nullopt : std::optional<qint64>(readInt(*id));
      if (userId == meId()) return;
      update({.typingName = jsonText(*name)});
      if (!typingClearTimer_) {
        typingClearTimer_ = clock().createTimer();
        connect(typingClearTimer_.get(), &HvTimer::timeout, this, &ChatController::clearTypingName);
      }
      typingClearTimer_->stop();
      typingClearTimer_->start(kTypingShown, true);
    }
  } catch (const std::exception &) {
    // A malformed event is dropped; the channel goes on.
  }
}

void ChatController::clearTypingName() {
  if (value()) update({.clearTyping = true});
}

QCoro::Task<> ChatController::deleteCachedByServerId(qint64 serverId) {
  try {
    auto call11 = providers_.database().deleteMessage({.serverId = serverId});
    co_await std::move(call11);
  } catch (...) {
    // The row stays until the message is stored or deleted again.
  }
}

void ChatController::onApplicationStateChanged(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      didChangeAppLifecycleState(Lifecycle::Resumed);
      break;
    case Qt::ApplicationInactive:
      didChangeAppLifecycleState(Lifecycle::Inactive);
      break;
    case Qt::ApplicationHidden:
      didChangeAppLifecycleState(Lifecycle::Hidden);
      break;
    case Qt::ApplicationSuspended:
      didChangeAppLifecycleState(Lifecycle::Paused);
      break;
  }
}

void ChatController::didChangeAppLifecycleState(Lifecycle state) {
  lifecycle_ = state;
  if (!observingLifecycle_) return;
  if (state == Lifecycle::Resumed) {
    startPolling();
  } else {
    stopPolling();
  }
}

// ---- polling ---------------------------------------------------------------------------

void ChatController::startPolling() {
  if (realtime_ && realtime_->connected()) {
    stopPolling();
    return;
  }
  if (lifecycle_ && *lifecycle_ != Lifecycle::Resumed) {
    pollingActive_ = false;
    return;
  }
  pollingActive_ = true;
  if (!polling_) pollNew();
}

void ChatController::stopPolling() {
  pollingActive_ = false;
  if (pollTimer_) pollTimer_->stop();
}

QCoro::Task<> ChatController::pollNew() {
  if (polling_ || !pollingActive_ || !value()) co_return;
  QPointer<ChatController> self(this);
  polling_ = true;
  try {
    auto call12 = providers_.communicationRepository().messages(roomPublicId_, std::nullopt,
                                                                latestServerId(value()->messages));
    const MessagePage page = co_await std::move(call12);
    if (!self) co_return;
    if (!page.items.isEmpty()) {
      auto adding = addIncoming(page.items);
      co_await std::move(adding);
    }
    if (!self) co_return;
    pollFailures_ = 0;
  } catch (...) {
    if (!self) co_return;
    pollFailures_ = std::min(pollFailures_ + 1, kMaxPollFailures);
  }
  polling_ = false;
  if (pollingActive_) schedulePoll();
}

void ChatController::schedulePoll() {
  if (pollTimer_) pollTimer_->stop();
  if (!pollingActive_) return;
  if (!pollTimer_) {
    // One timer, restarted: a poll may be scheduled from inside its own timeout.
    pollTimer_ = clock().createTimer();
    connect(pollTimer_.get(), &HvTimer::timeout, this, [this]() { pollNew(); });
  }
  pollTimer_->start(nextPollDelay(pollFailures_), true);
}

QCoro::Task<> ChatController::addIncoming(QList<ChatMessage> incoming) {
  const ChatState *current = value();
  if (!current) co_return;
  QList<ChatMessage> decorated;
  decorated.reserve(incoming.size());
  for (const ChatMessage &m : incoming) decorated.append(decorate(m));
  update({.messages = withIncoming(current->messages, decorated)});
  auto call13 = storeIncoming(incoming);
  co_await std::move(call13);
}

QCoro::Task<> ChatController::storeIncoming(QList<ChatMessage> incoming) {
  QPointer<ChatController> self(this);
  auto call14 = providers_.database().upsertMessages(incoming);
  co_await std::move(call14);
  if (!self) co_return;
  const std::optional<qint64> me = meId();
  if (std::any_of(incoming.begin(), incoming.end(),
                  [&me](const ChatMessage &m) { return m.userId != me; })) {
    markRead();
  }
}

QCoro::Task<> ChatController::loadOlder() {
  const ChatState *current = value();
  if (!current || current->loadingOlder || !current->hasMore) co_return;
  const std::optional<qint64> oldest = oldestServerId(current->messages);
  if (!oldest) co_return;
  QPointer<ChatController> self(this);
  update({.loadingOlder = true});
  try {
    auto call15 = providers_.communicationRepository().messages(roomPublicId_, oldest);
    const MessagePage page = co_await std::move(call15);
    if (!self || !value()) co_return;
    update({.messages = sortMessages(merge(MessageList(page.items), value()->messages)),
            .hasMore = page.hasMore,
            .loadingOlder = false});
    auto call16 = providers_.database().upsertMessages(page.items);
    co_await std::move(call16);
  } catch (...) {
    if (self && value() && value()->loadingOlder) update({.loadingOlder = false});
  }
}

QCoro::Task<> ChatController::markRead() {
  QPointer<ChatController> self(this);
  try {
    auto call17 = providers_.communicationRepository().markRead(roomPublicId_);
    co_await std::move(call17);
    if (!self) co_return;
    providers_.roomsController().applyUnread(roomPublicId_);
  } catch (...) {
    // The room list keeps its count.
  }
}

// ---- sending ---------------------------------------------------------------------------

QCoro::Task<> ChatController::send(QString text, std::optional<ChatMessage> replyTo) {
  const AuthState *auth = providers_.authController().value();
  if (!value() || !auth || !auth->user) {
    throw ApiException(QStringLiteral("Нет доступа к комнате."), 403);
  }
  const AppUser user = *auth->user;
  ChatState before = *value();
  const QString t = text.trimmed();
  if (t.isEmpty()) throw ApiException(QStringLiteral("Пустое сообщение отправить нельзя."), 422);
  QPointer<ChatController> self(this);
  std::optional<Json> payload;
  const bool e2e = before.room.isE2e;
  if (e2e) {
    if (!roomKey_) {
      throw ApiException(QStringLiteral("Сначала разблокируйте ключ E2E-комнаты."), 403);
    }
    auto call18 = crypto_.encrypt(*roomKey_, t);
    payload = co_await std::move(call18);
    if (!self) throw HolderDisposed();
  }

  ChatMessage optimistic;
  optimistic.localId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  optimistic.roomPublicId = roomPublicId_;
  optimistic.userId = user.id;
  optimistic.userName = user.name;
  optimistic.username = user.username;
  optimistic.avatarUrl = user.avatarUrl;
  if (!e2e) optimistic.body = t;
  optimistic.payload = payload;
  optimistic.isE2e = e2e;
  optimistic.createdAt = clock().now();
  if (replyTo) optimistic.replyTo = *replyTo;
  optimistic.canEdit = true;
  optimistic.canDelete = true;
  optimistic.status = message_status::kSending;

  const ChatState &base = value() ? *value() : before;
  MessageList list = base.messages;
  list.append(optimistic);
  publish(base.copyWith({.messages = std::move(list)}));
  sendsInFlight_.insert(*optimistic.localId);
  try {
    auto call19 = providers_.database().upsertMessage(optimistic);
    co_await std::move(call19);
  } catch (...) {
    if (self) sendsInFlight_.remove(*optimistic.localId);
    throw;
  }
  if (!self) throw HolderDisposed();
  sendToServer(optimistic, replyTo ? replyTo->id : std::nullopt);
}

QCoro::Task<> ChatController::sendToServer(ChatMessage optimistic,
                                           std::optional<qint64> replyToId) {
  QPointer<ChatController> self(this);
  const QString localId = optimistic.localId.value_or(QString());
  std::optional<QString> failure;
  try {
    auto call20 = providers_.communicationRepository().sendMessage(roomPublicId_, optimistic.body,
                                                                   optimistic.payload, replyToId);
    const ChatMessage answer = co_await std::move(call20);
    if (!self) co_return;
    sendsInFlight_.remove(localId);
    if (!value()) co_return;
    const ChatMessage decorated = decorate(answer);
    // Also drops a copy of the same id that the realtime channel or a poll brought first.
    MessageList list = value()->messages;
    list.removeIf([&](const ChatMessage &m) {
      return m.localId == optimistic.localId || (answer.id && m.id == answer.id);
    });
    list.append(decorated);
    update({.messages = sortMessages(std::move(list))});
    auto call21 = providers_.database().deleteMessage({.localId = localId});
    co_await std::move(call21);
    if (!self) co_return;
    auto call22 = providers_.database().upsertMessage(decorated);
    co_await std::move(call22);
    if (!self) co_return;
    providers_.roomsController().refresh();
  } catch (const ApiException &e) {
    failure = e.message();
  } catch (...) {
    failure = kNotSent;
  }
  if (!failure || !self) co_return;
  sendsInFlight_.remove(localId);
  if (!value()) co_return;
  MessageList list = value()->messages;
  for (MessageRef &ref : list.refs()) {
    if (ref->message.localId == optimistic.localId) {
      ref = std::make_shared<const MessageEntry>(
          ref->message.copyWith({.error = *failure, .status = message_status::kFailed}));
    }
  }
  update({.messages = std::move(list)});
}

QCoro::Task<> ChatController::retry(ChatMessage message) {
  if (!value()) co_return;
  QPointer<ChatController> self(this);
  MessageList list = value()->messages;
  list.removeIf([&message](const ChatMessage &m) { return m.localId == message.localId; });
  update({.messages = std::move(list)});
  auto call23 =
      providers_.database().deleteMessage({.localId = message.localId.value_or(QString())});
  co_await std::move(call23);
  if (!self) co_return;
  // Awaited tasks are made before their co_await: GCC 12 may destroy temporaries of a
  // co_await expression twice.
  std::optional<QString> text = message.body;
  if (message.isE2e) {
    auto call24 = decrypt(message);
    text = co_await std::move(call24);
    if (!self) co_return;
  }
  if (!text || text->isEmpty()) co_return;
  std::optional<ChatMessage> replyTo;
  if (message.replyTo) replyTo = *message.replyTo;
  auto call25 = send(*text, std::move(replyTo));
  co_await std::move(call25);
}

QCoro::Task<> ChatController::editMessage(ChatMessage message, QString text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || !message.id || !value()) co_return;
  QPointer<ChatController> self(this);
  std::optional<QString> body;
  std::optional<Json> payload;
  if (value()->room.isE2e) {
    if (!roomKey_) throw ApiException(QStringLiteral("Ключ E2E не загружен."));
    auto call26 = crypto_.encrypt(*roomKey_, t);
    payload = co_await std::move(call26);
    if (!self) co_return;
  } else {
    body = t;
  }
  auto call27 =
      providers_.communicationRepository().editMessage(roomPublicId_, *message.id, body, payload);
  const ChatMessage answer = co_await std::move(call27);
  if (!self || !value()) co_return;
  const ChatMessage decorated = decorate(answer);
  MessageList list = value()->messages;
  for (MessageRef &ref : list.refs()) {
    if (ref->message.id == answer.id) ref = std::make_shared<const MessageEntry>(decorated);
  }
  update({.messages = std::move(list)});
  auto call28 = providers_.database().upsertMessage(answer);
  co_await std::move(call28);
  if (!self) co_return;
  plainCache_.remove(messageKey(message));
}

QCoro::Task<> ChatController::deleteMessage(ChatMessage message) {
  if (!message.id || !value()) co_return;
  QPointer<ChatController> self(this);
  const qint64 id = *message.id;
  auto call29 = providers_.communicationRepository().deleteMessage(roomPublicId_, id);
  co_await std::move(call29);
  if (!self || !value()) co_return;
  MessageList list = value()->messages;
  list.removeIf([id](const ChatMessage &m) { return m.id == id; });
  update({.messages = std::move(list)});
  auto call30 = providers_.database().deleteMessage({.serverId = id});
  co_await std::move(call30);
}

void ChatController::notifyTyping() {
  const QDateTime now = clock().now();
  if (!typingDue(lastTypingSent_, now)) return;
  lastTypingSent_ = now;
  if (!typingTimer_) {
    typingTimer_ = clock().createTimer();
    connect(typingTimer_.get(), &HvTimer::timeout, this, [this]() {
      emit typingSignalled();
      sendTyping();
    });
  }
  typingTimer_->stop();
  typingTimer_->start(kTypingDelay, true);
}

QCoro::Task<> ChatController::sendTyping() {
  try {
    auto call31 = providers_.communicationRepository().typing(roomPublicId_);
    co_await std::move(call31);
  } catch (...) {
    // A lost typing signal only hides the hint from the others.
  }
}

QCoro::Task<> ChatController::refreshMembers() {
  QPointer<ChatController> self(this);
  try {
    auto call32 = providers_.communicationRepository().roomDetail(roomPublicId_);
    const RoomDetail detail = co_await std::move(call32);
    if (!self) co_return;
    update(
        {.room = detail.room, .members = detail.members, .canModerate = detail.room.canModerate});
  } catch (...) {
    // The member list stays as it was.
  }
}

QCoro::Task<> ChatController::muteMember(qint64 userId) {
  QPointer<ChatController> self(this);
  auto call33 = providers_.communicationRepository().muteMember(roomPublicId_, userId);
  co_await std::move(call33);
  if (self) co_await refreshMembers();
}

QCoro::Task<> ChatController::unmuteMember(qint64 userId) {
  QPointer<ChatController> self(this);
  auto call34 = providers_.communicationRepository().unmuteMember(roomPublicId_, userId);
  co_await std::move(call34);
  if (self) co_await refreshMembers();
}

QCoro::Task<> ChatController::kickMember(qint64 userId) {
  QPointer<ChatController> self(this);
  auto call35 = providers_.communicationRepository().kickMember(roomPublicId_, userId);
  co_await std::move(call35);
  if (self) co_await refreshMembers();
}

QCoro::Task<> ChatController::banMember(qint64 userId) {
  QPointer<ChatController> self(this);
  auto call36 = providers_.communicationRepository().banMember(roomPublicId_, userId);
  co_await std::move(call36);
  if (self) co_await refreshMembers();
}

// ---- room key --------------------------------------------------------------------------

QCoro::Task<> ChatController::setE2eKey(QString passphrase) {
  if (passphrase.size() < 8) {
    throw ApiException(QStringLiteral("Ключ E2E должен быть не короче 8 символов."));
  }
  QPointer<ChatController> self(this);
  auto call37 = deriveOnWorker(passphrase, roomPublicId_);
  const QByteArray key = co_await std::move(call37);
  if (!self) throw HolderDisposed();
  roomKey_ = key;
  plainCache_.clear();
  auto call38 = providers_.secureStore().write(SecureKeys::e2eKey(roomPublicId_), passphrase);
  co_await std::move(call38);
  if (!self) throw HolderDisposed();
  model_.refreshTexts();
  update({.e2eUnlocked = true, .e2eKeySaved = true});
}

QCoro::Task<QString> ChatController::generateE2eKey() {
  const QString passphrase = crypto_.randomPassphrase();
  auto setting = setE2eKey(passphrase);
  co_await std::move(setting);
  co_return passphrase;
}

QCoro::Task<> ChatController::forgetE2eKey() {
  QPointer<ChatController> self(this);
  roomKey_.reset();
  plainCache_.clear();
  auto call40 = providers_.secureStore().remove(SecureKeys::e2eKey(roomPublicId_));
  co_await std::move(call40);
  if (!self) throw HolderDisposed();
  model_.refreshTexts();
  update({.e2eUnlocked = false, .e2eKeySaved = false});
}

QCoro::Task<std::optional<QString>> ChatController::decrypt(ChatMessage message) {
  if (!message.isE2e) co_return message.body;
  if (!message.payload || !roomKey_) co_return std::nullopt;
  const QString key = messageKey(message);
  if (auto it = plainCache_.constFind(key); it != plainCache_.constEnd()) co_return *it;
  QPointer<ChatController> self(this);
  const QByteArray roomKey = *roomKey_;
  auto call41 = crypto_.decrypt(roomKey, *message.payload);
  std::optional<QString> text = co_await std::move(call41);
  // A text opened with a key that has since changed must not land in the new key's cache.
  if (text && self && roomKey_ == roomKey) plainCache_.insert(key, *text);
  co_return text;
}

void ChatController::decryptRow(int row) {
  if (row < 0 || row >= model_.shown().size()) return;
  decryptRowTask(model_.shown().ref(row));
}

QCoro::Task<> ChatController::decryptRowTask(MessageRef entry) {
  QPointer<ChatController> self(this);
  auto call42 = decrypt(entry->message);
  const std::optional<QString> text = co_await std::move(call42);
  if (self && text) model_.refreshKey(entry->key);
}

}  // namespace hv
