#include "state/chat_controller.h"

#include "core/api_exception.h"
#include "data/local/app_database.h"
#include "data/repositories/communication_repository.h"
#include "state/auth_controller.h"
#include "state/providers.h"
#include "state/rooms_controller.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace hv {
namespace {

const QString kNotSent = QStringLiteral("Не отправлено");

}  // namespace

ChatController::ChatController(Providers &providers, QString roomPublicId)
    : Notifier(providers.clock()),
      providers_(providers),
      roomPublicId_(std::move(roomPublicId)),
      keyring_(providers.secureStore(), roomPublicId_),
      outbox_(providers, roomPublicId_),
      model_(
          &keyring_, [this]() { return meId(); }, this) {
  connect(&outbox_, &ChatOutbox::settled, this, &ChatController::sendSettled);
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

const ChatState *ChatController::live() const {
  return state().kind() == AsyncValue<ChatState>::Kind::Data ? value() : nullptr;
}

void ChatController::update(ChatState::Changes changes) {
  if (const ChatState *current = live()) publish(current->copyWith(std::move(changes)));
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

ChatMessage ChatController::decorate(ChatMessage message) const {
  return chat::decorated(std::move(message), meId(), live() && live()->canModerate);
}

// ---- loading ---------------------------------------------------------------------------

QCoro::Task<ChatState> ChatController::build() {
  onDispose([this]() { endSession(); });
  if (!signedIn()) throw ApiException(QStringLiteral("Требуется вход в клуб."), 401);

  QPointer<ChatController> self(this);
  const quint64 generation = currentGeneration();
  auto gone = [&self, this, generation]() { return !self || generation != currentGeneration(); };
  CommunicationRepository &repo = providers_.communicationRepository();
  AppDatabase &db = providers_.database();
  const QString room = roomPublicId_;
  cacheGeneration_ = db.generation();
  const quint64 cacheGeneration = cacheGeneration_;

  auto detailLoad = repo.roomDetail(room);
  const RoomDetail detail = co_await std::move(detailLoad);
  if (gone()) throw HolderDisposed();
  auto cachedRowsLoad = db.messagesForRoom(room);
  const QList<CachedMessage> rows = co_await std::move(cachedRowsLoad);
  if (gone()) throw HolderDisposed();
  auto storedKeyLoad = keyring_.loadStored();
  co_await std::move(storedKeyLoad);
  if (gone()) throw HolderDisposed();
  auto newestPageLoad = repo.messages(room);
  MessagePage page = co_await std::move(newestPageLoad);
  if (gone()) throw HolderDisposed();
  page.items = withoutDeleted(std::move(page.items));
  auto pageStoring = db.upsertMessages(page.items, {}, cacheGeneration);
  co_await std::move(pageStoring);
  if (gone()) throw HolderDisposed();

  // A "sending" row that no post of this run owns was left behind when an earlier run
  // stopped: it is either on the service already (then the page holds its copy and the row
  // goes) or its outcome is unknown, and then it is shown failed, its retry looking for its
  // copy on the service before posting. A copy stands for a row only under the rules of a
  // lost answer (mayStandFor): stored after the newest sent message the cache holds from
  // before the row (by a margin for the clocks), not before the row, one copy per row, the
  // oldest row first.
  QSet<qint64> known;
  for (const CachedMessage &row : rows) {
    if (row.serverId && row.status == message_status::kSent) known.insert(*row.serverId);
  }
  // A message the cache held already is no leftover's copy (that copy would have replaced the
  // leftover's row when it came), whatever its text.
  for (const qint64 id : std::as_const(known)) claimedIds_.insert(id);
  const auto newestKnownBefore = [&rows](const CachedMessage &orphan) {
    std::optional<qint64> newest;
    for (const CachedMessage &row : rows) {
      if (!row.serverId || row.status != message_status::kSent) continue;
      if (orphan.createdAt && row.createdAt &&
          row.createdAt->secsTo(*orphan.createdAt) < kClockMarginSecs) {
        continue;
      }
      if (!newest || *row.serverId > *newest) newest = row.serverId;
    }
    return newest;
  };
  MessageList cached;
  QList<QString> orphansOnService;
  const std::optional<qint64> me = meId();
  for (const CachedMessage &row : rows) {
    ChatMessage m = AppDatabase::toModel(row);
    if ((m.isPending() || m.isFailed()) && !chat::isOwn(m, me)) {
      // Another member's unsent text (left by a run that ended before its sign-out cleared
      // the cache) is neither shown nor offered for sending under this member's name.
      if (m.localId) orphansOnService.append(*m.localId);
      continue;
    }
    if (m.isPending() && m.localId && !outbox_.find(*m.localId)) {
      const std::optional<qint64> newestKnown = newestKnownBefore(row);
      const auto copy =
          std::find_if(page.items.begin(), page.items.end(), [&](const ChatMessage &p) {
            return p.id && !known.contains(*p.id) && chat::matchesIncoming(m, p) &&
                   (!newestKnown || *p.id > *newestKnown) &&
                   (!p.createdAt || !m.createdAt ||
                    p.createdAt->secsTo(*m.createdAt) <= kClockMarginSecs);
          });
      if (copy != page.items.end()) {
        known.insert(*copy->id);
        claimedIds_.insert(*copy->id);
        orphansOnService.append(*m.localId);
        continue;
      }
      m = m.copyWith({.error = kNotSent, .status = message_status::kFailed});
      uncertainFailures_.insert(*m.localId, newestKnown);
    }
    cached.append(std::move(m));
  }
  for (const QString &localId : orphansOnService) {
    auto orphanDeletion = db.deleteMessage({.localId = localId});
    co_await std::move(orphanDeletion);
    if (gone()) throw HolderDisposed();
  }

  // Older messages than the newest page are there: the cache cannot tell whether its rows
  // older than the page join it or stop short of a stretch that came while the member was
  // away (older pages are fetched only before the oldest message held, so such a stretch
  // would never show). The list starts at the page then, and paging back brings the rest.
  if (page.hasMore) {
    const std::optional<qint64> oldestOnPage = chat::oldestServerId(MessageList(page.items));
    if (oldestOnPage) {
      cached.removeIf([&](const ChatMessage &m) { return m.id && *m.id < *oldestOnPage; });
    }
  }

  MessageList list = chat::sortMessages(chat::merge(cached, MessageList(page.items)));
  // Polls continue after the newest message the service handed out, before own posts join.
  const std::optional<qint64> pollCursor = chat::latestServerId(list);
  const bool canModerate = detail.room.canModerate || page.canModerate;

  ChatState state;
  state.room = detail.room;
  state.members = detail.members;
  state.messages = withOutbox(std::move(list), canModerate);
  state.hasMore = page.hasMore;
  state.loadingOlder = false;
  state.canModerate = canModerate;
  state.e2eUnlocked = !(detail.room.isE2e && !keyring_.hasKey());
  state.e2eKeySaved = keyring_.hasKey();
  state.realtimeConnected = false;

  observingLifecycle_ = true;
  ChatSession::Host &host = *this;
  session_ = std::make_unique<ChatSession>(host, repo, clock(), room, pollCursor);
  connect(session_.get(), &ChatSession::typingSignalled, this, &ChatController::typingSignalled);
  markRead();
  session_->start();
  // A deletion that came while this build read the cache or stored the page wins.
  if (!deletedIds_.isEmpty()) {
    state.messages.removeIf(
        [this](const ChatMessage &m) { return m.id && deletedIds_.contains(*m.id); });
  }
  co_return state;
}

// Posts of this run join the list: own bubbles still sending, and outcomes that arrived
// while the holder had no value to show them in.
MessageList ChatController::withOutbox(MessageList list, bool canModerate) {
  const std::optional<qint64> me = meId();
  const QStringList localIds = outbox_.localIds();
  for (const QString &localId : localIds) {
    const ChatOutbox::Send *send = outbox_.find(localId);
    if (!send) continue;
    if (chat::isOwn(send->optimistic, me)) {
      list = ChatOutbox::shownIn(list, *send, me, canModerate);
    }
    if (send->settled()) outbox_.forget(localId);
  }
  return list;
}

void ChatController::endSession() {
  observingLifecycle_ = false;
  session_.reset();
}

// ---- live updates ----------------------------------------------------------------------

QList<ChatMessage> ChatController::withoutDeleted(QList<ChatMessage> messages) const {
  if (!deletedIds_.isEmpty()) {
    messages.removeIf([this](const ChatMessage &m) { return m.id && deletedIds_.contains(*m.id); });
  }
  return messages;
}

QCoro::Task<> ChatController::addIncoming(QList<ChatMessage> incoming) {
  const ChatState *current = live();
  if (!current) co_return;
  incoming = withoutDeleted(std::move(incoming));
  if (incoming.isEmpty()) co_return;
  QList<ChatMessage> decorated;
  decorated.reserve(incoming.size());
  for (const ChatMessage &m : incoming) decorated.append(decorate(m));
  // A copy the list did not hold yet takes the place of the bubble it confirms in the cache
  // too: the post's own answer may never be stored (the run ends first), and a "sending" row
  // beside its sent copy would pass for a lost post at the next start. Each copy stands for
  // one row; a copy shown already (delivered again) confirms none, or a later post of the
  // same text would lose its row.
  QSet<qint64> shown;
  for (const ChatMessage &m : current->messages) {
    if (m.id) shown.insert(*m.id);
  }
  QStringList confirmed;
  for (const ChatMessage &d : decorated) {
    if (!d.id || shown.contains(*d.id)) continue;
    shown.insert(*d.id);
    // The bubble this copy stands for: the oldest one still sending that it may stand for
    // (its own answer tells later whether it was, see sendSettled), else the oldest failed
    // post whose answer was lost.
    const ChatMessage *best = nullptr;
    bool bestFailed = false;
    for (const ChatMessage &x : current->messages) {
      if (x.id || !x.localId || confirmed.contains(*x.localId)) continue;
      const bool pending = x.isPending() && chat::matchesIncoming(x, d);
      const bool failed = !pending && x.isFailed() && uncertainFailures_.contains(*x.localId) &&
                          chat::sameOwnContent(x, d);
      if (!pending && !failed) continue;
      if (!mayStandFor(d, x)) continue;
      const bool older = x.createdAt && best && best->createdAt && *x.createdAt < *best->createdAt;
      if (!best || (bestFailed && !failed) || (bestFailed == failed && older)) {
        best = &x;
        bestFailed = failed;
      }
    }
    if (!best) continue;
    const QString localId = *best->localId;
    confirmed.append(localId);
    claimedIds_.insert(*d.id);
    if (bestFailed) {
      // The copy is the one the service stored: the failed bubble goes, and "Повторить" can
      // no longer post it twice.
      uncertainFailures_.remove(localId);
    } else {
      // The realtime copy may beat the post's answer: the outbox settles with it then.
      outbox_.confirmedByCopy(localId, d);
    }
  }
  MessageList base = current->messages;
  for (const QString &localId : confirmed) base = chat::withoutLocalId(base, localId);
  update({.messages = chat::withIncoming(base, decorated, /*matchPending=*/false)});
  auto storing = storeIncoming(std::move(incoming), std::move(confirmed));
  co_await std::move(storing);
}

QCoro::Task<> ChatController::storeIncoming(QList<ChatMessage> incoming,
                                            QStringList confirmedLocalIds) {
  auto storing = providers_.database().upsertMessages(incoming, std::move(confirmedLocalIds),
                                                      cacheGeneration_);
  co_await std::move(storing);
  // Not marked read here: the holder outlives the page, and only the page knows whether the
  // member sees the newest message (shown, at the bottom, in the active window).
}

// A copy stands for a post of this device only if the service stored it after the newest
// message the member knew of when the post left, and not before the post was written (a
// margin for the two clocks): an older message of the same text is another message.
bool ChatController::mayStandFor(const ChatMessage &copy, const ChatMessage &post) const {
  if (!copy.id || !post.localId) return false;
  std::optional<qint64> newestKnown;
  if (const ChatOutbox::Send *send = outbox_.find(*post.localId)) {
    newestKnown = send->newestKnown;
  } else if (auto it = uncertainFailures_.constFind(*post.localId);
             it != uncertainFailures_.constEnd()) {
    newestKnown = *it;
  }
  if (newestKnown && *copy.id <= *newestKnown) return false;
  return !copy.createdAt || !post.createdAt ||
         copy.createdAt->secsTo(*post.createdAt) <= kClockMarginSecs;
}

bool ChatController::settleUncertainWith(const ChatMessage &copy) {
  const ChatState *current = live();
  if (!current || !copy.id || claimedIds_.contains(*copy.id)) return false;
  const ChatMessage *best = nullptr;
  for (const ChatMessage &x : current->messages) {
    if (x.id || !x.localId || !x.isFailed() || !uncertainFailures_.contains(*x.localId)) continue;
    if (!chat::sameOwnContent(x, copy) || !mayStandFor(copy, x)) continue;
    if (!best || (x.createdAt && best->createdAt && *x.createdAt < *best->createdAt)) best = &x;
  }
  if (!best) return false;
  const QString localId = *best->localId;
  claimedIds_.insert(*copy.id);
  uncertainFailures_.remove(localId);
  update({.messages = chat::withoutLocalId(current->messages, localId)});
  // The row goes too; a failed deletion leaves it to the next start's recovery.
  deleteCachedByLocalId(localId);
  return true;
}

bool ChatController::inForeground() const {
  return !lifecycle_ || *lifecycle_ == Lifecycle::Resumed;
}

void ChatController::realtimeStatusChanged(bool connected) {
  update({.realtimeConnected = connected});
}

void ChatController::messageUpdated(const ChatMessage &message) {
  const ChatState *current = live();
  if (!current || !message.id) return;  // without an id it names no message
  if (deletedIds_.contains(*message.id)) return;
  const ChatMessage updated = decorate(message);
  update({.messages = chat::sortMessages(chat::withReplacedById(current->messages, updated))});
  // Opened right away, so that the row shows the new text and not the old one.
  if (updated.isE2e) openText(updated);
}

void ChatController::messageDeleted(qint64 id) {
  deletedIds_.insert(id);
  const ChatState *current = live();
  if (!current) return;
  update({.messages = chat::withoutId(current->messages, id)});
  deleteCachedByServerId(id);
}

void ChatController::showTyping(std::optional<QString> name) {
  if (name) {
    update({.typingName = std::move(name)});
  } else {
    update({.clearTyping = true});
  }
}

QCoro::Task<> ChatController::deleteCachedByLocalId(QString localId) {
  try {
    auto rowDeletion = providers_.database().deleteMessage({.localId = localId});
    co_await std::move(rowDeletion);
  } catch (...) {
    // The row stays; the next start's recovery matches it with its copy.
  }
}

QCoro::Task<> ChatController::deleteCachedByServerId(qint64 serverId) {
  try {
    auto rowDeletion = providers_.database().deleteMessage({.serverId = serverId});
    co_await std::move(rowDeletion);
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
  if (!observingLifecycle_ || !session_) return;
  if (state == Lifecycle::Resumed) {
    session_->startPolling();
  } else {
    session_->stopPolling();
  }
}

QCoro::Task<> ChatController::loadOlder() {
  const ChatState *current = live();
  if (!current || current->loadingOlder || !current->hasMore) co_return;
  const std::optional<qint64> oldest = chat::oldestServerId(current->messages);
  if (!oldest) co_return;
  QPointer<ChatController> self(this);
  const quint64 generation = currentGeneration();
  update({.loadingOlder = true});
  try {
    auto olderPage = providers_.communicationRepository().messages(roomPublicId_, oldest);
    const MessagePage page = co_await std::move(olderPage);
    // A page fetched for an earlier build carries that member's flags: the new build pages
    // back on its own.
    if (!self || !live() || generation != currentGeneration()) co_return;
    const QList<ChatMessage> items = withoutDeleted(page.items);
    update({.messages = chat::sortMessages(chat::merge(MessageList(items), live()->messages)),
            .hasMore = page.hasMore,
            .loadingOlder = false});
    auto storing = providers_.database().upsertMessages(items, {}, cacheGeneration_);
    co_await std::move(storing);
  } catch (...) {
    if (self && generation == currentGeneration() && live() && live()->loadingOlder) {
      update({.loadingOlder = false});
    }
  }
}

QCoro::Task<> ChatController::markRead() {
  QPointer<ChatController> self(this);
  try {
    auto marking = providers_.communicationRepository().markRead(roomPublicId_);
    co_await std::move(marking);
    if (!self) co_return;
    providers_.roomsController().applyUnread(roomPublicId_);
  } catch (...) {
    // The room list keeps its count.
  }
}

}  // namespace hv
