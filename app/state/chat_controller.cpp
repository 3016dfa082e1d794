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
  const MessagePage page = co_await std::move(newestPageLoad);
  if (gone()) throw HolderDisposed();
  auto pageStoring = db.upsertMessages(page.items);
  co_await std::move(pageStoring);
  if (gone()) throw HolderDisposed();

  // A "sending" row that no post of this run owns was left behind when an earlier run
  // stopped: it is either on the service already (then the page holds its copy and the row
  // goes) or lost, and then shown as failed so that it can be retried. Its copy is one the
  // cache did not hold yet, each copy standing for one row: an earlier message of the same
  // text must not pass for it, or the lost one would vanish.
  QSet<qint64> known;
  for (const CachedMessage &row : rows) {
    if (row.serverId && row.status == message_status::kSent) known.insert(*row.serverId);
  }
  MessageList cached;
  QList<QString> orphansOnService;
  for (const CachedMessage &row : rows) {
    ChatMessage m = AppDatabase::toModel(row);
    if (m.isPending() && !(m.localId && outbox_.find(*m.localId))) {
      const auto copy =
          std::find_if(page.items.begin(), page.items.end(), [&m, &known](const ChatMessage &p) {
            return p.id && !known.contains(*p.id) && chat::matchesIncoming(m, p);
          });
      if (copy != page.items.end()) {
        known.insert(*copy->id);
        if (m.localId) orphansOnService.append(*m.localId);
        continue;
      }
      m = m.copyWith({.error = kNotSent, .status = message_status::kFailed});
    }
    cached.append(std::move(m));
  }
  for (const QString &localId : orphansOnService) {
    auto orphanDeletion = db.deleteMessage({.localId = localId});
    co_await std::move(orphanDeletion);
    if (gone()) throw HolderDisposed();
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

QCoro::Task<> ChatController::addIncoming(QList<ChatMessage> incoming) {
  const ChatState *current = live();
  if (!current) co_return;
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
  MessageList base = current->messages;
  for (const ChatMessage &d : decorated) {
    if (!d.id || shown.contains(*d.id)) continue;
    shown.insert(*d.id);
    bool matched = false;
    for (const ChatMessage &x : current->messages) {
      if (x.isPending() && !x.id && x.localId && !confirmed.contains(*x.localId) &&
          chat::matchesIncoming(x, d)) {
        confirmed.append(*x.localId);
        // The realtime copy may beat the post's answer: the outbox settles with it then.
        outbox_.confirmedByCopy(*x.localId, d);
        matched = true;
        break;
      }
    }
    if (matched) continue;
    // A post whose answer was lost: the copy is the one the service stored, so the failed
    // bubble goes and "Повторить" can no longer post it twice.
    for (const ChatMessage &x : current->messages) {
      if (x.isFailed() && x.localId && uncertainFailures_.contains(*x.localId) &&
          !confirmed.contains(*x.localId) && chat::sameOwnContent(x, d)) {
        confirmed.append(*x.localId);
        uncertainFailures_.remove(*x.localId);
        base = chat::withoutLocalId(base, *x.localId);
        break;
      }
    }
  }
  update({.messages = chat::withIncoming(base, decorated)});
  auto storing = storeIncoming(std::move(incoming), std::move(confirmed));
  co_await std::move(storing);
}

QCoro::Task<> ChatController::storeIncoming(QList<ChatMessage> incoming,
                                            QStringList confirmedLocalIds) {
  QPointer<ChatController> self(this);
  auto storing = providers_.database().upsertMessages(incoming, std::move(confirmedLocalIds));
  co_await std::move(storing);
  if (!self) co_return;
  const std::optional<qint64> me = meId();
  if (std::any_of(incoming.begin(), incoming.end(),
                  [&me](const ChatMessage &m) { return !chat::isOwn(m, me); })) {
    markRead();
  }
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
  const ChatMessage updated = decorate(message);
  update({.messages = chat::sortMessages(chat::withReplacedById(current->messages, updated))});
  // Opened right away, so that the row shows the new text and not the old one.
  if (updated.isE2e) openText(updated);
}

void ChatController::messageDeleted(qint64 id) {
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
    update({.messages = chat::sortMessages(chat::merge(MessageList(page.items), live()->messages)),
            .hasMore = page.hasMore,
            .loadingOlder = false});
    auto storing = providers_.database().upsertMessages(page.items);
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
