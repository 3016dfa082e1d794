// The member's actions on a room: sending and retrying, editing and deleting, typing,
// members and moderation, the room key.
#include "core/api_exception.h"
#include "data/local/app_database.h"
#include "data/repositories/communication_repository.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/providers.h"

#include <QPointer>
#include <QScopeGuard>
#include <QUuid>

namespace hv {

// ---- sending ---------------------------------------------------------------------------

QCoro::Task<> ChatController::send(QString text, std::optional<ChatMessage> replyTo) {
  const AuthState *auth = providers_.authController().value();
  if (!value() || !auth || !auth->user) {
    throw ApiException(QStringLiteral("Нет доступа к комнате."), 403);
  }
  // A room whose rebuild failed shows what it had, but nothing of it is live: a bubble sent
  // now would show nowhere. The member retries the room first.
  if (hasError()) throw ApiException(chat_texts::kRoomNotLive);
  const AppUser user = *auth->user;
  const bool e2e = value()->room.isE2e;
  const QString t = text.trimmed();
  if (t.isEmpty()) throw ApiException(QStringLiteral("Пустое сообщение отправить нельзя."), 422);
  QPointer<ChatController> self(this);
  std::optional<RoomKeyring::Sealed> sealed;
  if (e2e) {
    auto sealing = keyring_.seal(t);
    sealed = co_await std::move(sealing);
    if (!self) throw HolderDisposed();
    if (!sealed) {
      throw ApiException(QStringLiteral("Сначала разблокируйте ключ E2E-комнаты."), 403);
    }
  }

  ChatMessage optimistic;
  optimistic.localId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  optimistic.roomPublicId = roomPublicId_;
  optimistic.userId = user.id;
  optimistic.userName = user.name;
  optimistic.username = user.username;
  optimistic.avatarUrl = user.avatarUrl;
  if (!e2e) optimistic.body = t;
  if (sealed) optimistic.payload = std::move(sealed->envelope);
  optimistic.isE2e = e2e;
  optimistic.createdAt = clock().now();
  if (replyTo) optimistic.replyTo = *replyTo;
  optimistic.canEdit = true;
  optimistic.canDelete = true;
  optimistic.status = message_status::kSending;
  if (sealed) keyring_.remember(optimistic, t, sealed->generation);

  // Held by the outbox from here on, so that a build running meanwhile shows the bubble.
  // Copies older than what the member saw when posting are other messages of the same text.
  // (While the room rebuilds, the list it showed last.)
  const std::optional<qint64> newestKnown =
      value() ? chat::latestServerId(value()->messages) : std::nullopt;
  outbox_.add(optimistic, cacheGeneration_, newestKnown);
  if (const ChatState *current = live()) {
    MessageList list = current->messages;
    list.append(optimistic);  // at the end, not sorted in: the member's latest word
    update({.messages = std::move(list)});
  }
  try {
    auto storing = providers_.database().upsertMessage(optimistic, cacheGeneration_);
    co_await std::move(storing);
  } catch (...) {
    // The bubble is shown already: it goes out all the same, only a crash before the answer
    // could lose it now. Never left spinning "sending" for want of a cache row.
  }
  if (!self) throw HolderDisposed();
  outbox_.post(*optimistic.localId, replyTo ? replyTo->id : std::nullopt);
}

// A post has its outcome: shown now when the holder shows a value, else by the next build.
void ChatController::sendSettled(const QString &localId) {
  const ChatOutbox::Send *send = outbox_.find(localId);
  if (!send) return;
  if (send->error && send->outcomeUnknown) uncertainFailures_.insert(localId, send->newestKnown);
  const ChatState *current = live();
  if (!current) return;
  const std::optional<qint64> me = meId();
  // A copy taken for this post that its own answer says is another message: the copy of an
  // earlier post whose answer was lost.
  std::optional<ChatMessage> handedOver;
  if (send->answer && send->answer->id) {
    claimedIds_.insert(*send->answer->id);
    if (send->seen && send->seen->id && send->seen->id != send->answer->id) {
      handedOver = send->seen;
      claimedIds_.remove(*send->seen->id);
    }
  }
  if (chat::isOwn(send->optimistic, me)) {
    update({.messages = ChatOutbox::shownIn(current->messages, *send, me, current->canModerate)});
  }
  outbox_.forget(localId);
  if (handedOver) settleUncertainWith(*handedOver);
}

QCoro::Task<> ChatController::retry(ChatMessage message) {
  // Only a bubble of this device and of this member, and not one whose post is still under
  // way: another member's text never goes out under this member's name.
  if (!message.localId || !live() || !chat::isOwn(message, meId())) co_return;
  const QString localId = *message.localId;
  if (const ChatOutbox::Send *send = outbox_.find(localId); send && !send->settled()) co_return;
  // A bubble already gone (confirmed by a copy of the service, or discarded) is not posted.
  if (!chat::containsLocalId(live()->messages, localId)) co_return;
  // One retry of a bubble at a time: a second press while the first waits posts nothing.
  if (retrying_.contains(localId)) co_return;
  retrying_.insert(localId);
  QPointer<ChatController> self(this);
  const auto done = qScopeGuard([self, localId] {
    if (self) self->retrying_.remove(localId);
  });
  std::optional<QString> text = message.body;
  if (message.isE2e) {
    auto opening = keyring_.decrypt(message);
    text = co_await std::move(opening);
    if (!self) co_return;
    // Without the key that sealed it the text cannot go out again; the bubble stays.
    if (!text) throw ApiException(QStringLiteral("Сначала разблокируйте ключ E2E-комнаты."), 403);
  }
  if (!text || text->trimmed().isEmpty()) co_return;
  if (uncertainFailures_.contains(localId)) {
    // Its answer was lost, so the service may hold it already: looked for first, and settled
    // instead of posted when found. A check that fails posts nothing.
    auto checking = findOwnCopy(localId);
    co_await std::move(checking);
    if (!self || !live() || !chat::containsLocalId(live()->messages, localId)) co_return;
  }
  std::optional<ChatMessage> replyTo;
  if (message.replyTo) replyTo = *message.replyTo;
  // The failed copy goes once the new post is under way: a send refused before it leaves
  // (no key, nothing to send) keeps the text.
  auto resending = send(*text, std::move(replyTo));
  co_await std::move(resending);
  if (!self) co_return;
  try {
    auto discarding = discardFailed(localId);
    co_await std::move(discarding);
  } catch (...) {
    // The message went out, and that is what the member hears of; the failed bubble has
    // left the list already, only its cache row could not follow.
  }
}

QCoro::Task<> ChatController::findOwnCopy(QString localId) {
  // The list may hold the copy already (a page of a rebuild brought it while the post was
  // out); else from the newest page back to the time of the post.
  constexpr int kPagesLooked = 20;
  QPointer<ChatController> self(this);
  const quint64 generation = currentGeneration();
  const MessageRef entry = live() ? live()->messages.findKey(localId) : nullptr;
  if (!entry) co_return;
  const MessageList shown = live()->messages;  // settling publishes a new list
  for (const ChatMessage &m : shown) {
    if (m.id && chat::sameOwnContent(entry->message, m) && settleUncertainWith(m) && live() &&
        !chat::containsLocalId(live()->messages, localId)) {
      co_return;
    }
  }
  if (!live() || !chat::containsLocalId(live()->messages, localId)) co_return;
  const std::optional<QDateTime> postedAt = entry->message.createdAt;
  std::optional<qint64> before;
  for (int i = 0; i < kPagesLooked; ++i) {
    auto fetching = providers_.communicationRepository().messages(roomPublicId_, before);
    const MessagePage page = co_await std::move(fetching);
    // A page fetched for an earlier build is another sign-in's.
    if (!self || generation != currentGeneration()) co_return;
    auto adding = addIncoming(page.items);
    co_await std::move(adding);
    if (!self || !live() || !chat::containsLocalId(live()->messages, localId)) co_return;
    std::optional<qint64> oldest;
    bool pastThePost = false;
    for (const ChatMessage &m : page.items) {
      if (m.id && (!oldest || *m.id < *oldest)) oldest = m.id;
      if (postedAt && m.createdAt && m.createdAt->secsTo(*postedAt) > kClockMarginSecs) {
        pastThePost = true;
      }
    }
    if (!page.hasMore || !oldest || pastThePost) co_return;
    before = oldest;
  }
}

QCoro::Task<> ChatController::discardFailed(QString localId) {
  QPointer<ChatController> self(this);
  uncertainFailures_.remove(localId);
  if (const ChatState *current = live()) {
    const MessageRef entry = current->messages.findKey(localId);
    if (entry && entry->message.localId == localId && !entry->message.isFailed()) co_return;
    update({.messages = chat::withoutLocalId(current->messages, localId)});
  }
  auto rowDeletion = providers_.database().deleteMessage({.localId = localId});
  co_await std::move(rowDeletion);
}

// ---- editing, deleting -----------------------------------------------------------------

QCoro::Task<> ChatController::editMessage(ChatMessage message, QString text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || !message.id || !value()) co_return;
  QPointer<ChatController> self(this);
  std::optional<QString> body;
  std::optional<RoomKeyring::Sealed> sealed;
  if (value()->room.isE2e) {
    auto sealing = keyring_.seal(t);
    sealed = co_await std::move(sealing);
    if (!self) co_return;
    if (!sealed) throw ApiException(QStringLiteral("Ключ E2E не загружен."));
  } else {
    body = t;
  }
  std::optional<Json> payload;
  if (sealed) payload = std::move(sealed->envelope);
  auto editing =
      providers_.communicationRepository().editMessage(roomPublicId_, *message.id, body, payload);
  const ChatMessage answer = co_await std::move(editing);
  if (!self) co_return;
  // The member wrote the new text: the row shows it at once, without opening it again.
  if (sealed) keyring_.remember(answer, t, sealed->generation);
  if (const ChatState *current = live()) {
    update({.messages = chat::withReplacedById(current->messages, decorate(answer))});
  }
  // A sign-out while the edit ran emptied the cache; it stays empty.
  if (!chat::isOwn(answer, meId())) co_return;
  auto storing = providers_.database().upsertMessage(answer, cacheGeneration_);
  co_await std::move(storing);
}

QCoro::Task<> ChatController::deleteMessage(ChatMessage message) {
  if (!message.id || !value()) co_return;
  QPointer<ChatController> self(this);
  const qint64 id = *message.id;
  auto deleting = providers_.communicationRepository().deleteMessage(roomPublicId_, id);
  co_await std::move(deleting);
  if (!self) co_return;
  deletedIds_.insert(id);
  if (const ChatState *current = live())
    update({.messages = chat::withoutId(current->messages, id)});
  auto rowDeletion = providers_.database().deleteMessage({.serverId = id});
  co_await std::move(rowDeletion);
}

void ChatController::notifyTyping() {
  if (session_) session_->notifyTyping();
}

// ---- members ---------------------------------------------------------------------------

QCoro::Task<> ChatController::refreshMembers() {
  QPointer<ChatController> self(this);
  const quint64 generation = currentGeneration();
  try {
    auto detailLoad = providers_.communicationRepository().roomDetail(roomPublicId_);
    const RoomDetail detail = co_await std::move(detailLoad);
    // The rights in an answer for an earlier build are another sign-in's.
    if (!self || generation != currentGeneration()) co_return;
    update(
        {.room = detail.room, .members = detail.members, .canModerate = detail.room.canModerate});
  } catch (...) {
    // The member list stays as it was.
  }
}

QCoro::Task<> ChatController::moderate(QCoro::Task<> serviceCall) {
  QPointer<ChatController> self(this);
  co_await std::move(serviceCall);
  if (!self) co_return;
  auto membersReload = refreshMembers();
  co_await std::move(membersReload);
}

QCoro::Task<> ChatController::muteMember(qint64 userId) {
  return moderate(providers_.communicationRepository().muteMember(roomPublicId_, userId));
}

QCoro::Task<> ChatController::unmuteMember(qint64 userId) {
  return moderate(providers_.communicationRepository().unmuteMember(roomPublicId_, userId));
}

QCoro::Task<> ChatController::kickMember(qint64 userId) {
  return moderate(providers_.communicationRepository().kickMember(roomPublicId_, userId));
}

QCoro::Task<> ChatController::banMember(qint64 userId) {
  return moderate(providers_.communicationRepository().banMember(roomPublicId_, userId));
}

// ---- room key --------------------------------------------------------------------------

QCoro::Task<> ChatController::setE2eKey(QString passphrase) {
  QPointer<ChatController> self(this);
  auto setting = keyring_.set(passphrase);
  co_await std::move(setting);
  if (!self) throw HolderDisposed();
  update({.e2eUnlocked = true, .e2eKeySaved = true});
}

QCoro::Task<QString> ChatController::generateE2eKey() {
  QPointer<ChatController> self(this);
  auto generating = keyring_.generate();
  const QString passphrase = co_await std::move(generating);
  if (!self) throw HolderDisposed();
  update({.e2eUnlocked = true, .e2eKeySaved = true});
  co_return passphrase;
}

QCoro::Task<> ChatController::forgetE2eKey() {
  QPointer<ChatController> self(this);
  auto forgetting = keyring_.forget();
  co_await std::move(forgetting);
  if (!self) throw HolderDisposed();
  update({.e2eUnlocked = false, .e2eKeySaved = false});
}

QCoro::Task<std::optional<QString>> ChatController::decrypt(ChatMessage message) {
  return keyring_.decrypt(std::move(message));
}

void ChatController::decryptRow(int row) {
  if (row < 0 || row >= model_.shown().size()) return;
  openText(model_.shown().ref(row)->message);
}

QCoro::Task<> ChatController::openText(ChatMessage message) {
  // The keyring tells the model when the text opens.
  auto opening = keyring_.decrypt(std::move(message));
  co_await std::move(opening);
}

}  // namespace hv
