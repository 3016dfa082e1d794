/*
 * Carries out the chat screen's steps as coroutines over the shared holder. Most steps look up the
 * message or member, run the holder's operation through attempt(), and emit a signal if it
 * succeeded. The holder and this object can both be destroyed during a wait, so QPointers taken
 * before it are checked before either is used again. The sending and creatingInvite flags are
 * raised before the first wait and keep a second run of the same step out.
 */
#include "features/chat/chat_screen_actions.h"

#include "core/api_exception.h"
#include "core/config.h"
#include "core/storage/secure_store.h"
#include "data/repositories/communication_repository.h"
#include "state/auth_controller.h"
#include "state/failure_text.h"
#include "state/providers.h"

namespace hv {

// Every awaited task is made in a named local before its co_await (see the chat holder).

void ChatScreenActions::setHolder(ChatController *holder) {
  if (holder_ == holder) return;
  // Without this the previous holder would go on announcing changes of an error text that no
  // longer depends on it.
  if (holder_) disconnect(holder_, nullptr, this, nullptr);
  holder_ = holder;
  if (holder_) {
    connect(holder_, &NotifierBase::stateChanged, this, &ChatScreenActions::loadErrorTextChanged);
  }
  emit holderChanged();
  // The text is read from the holder, so a new holder can change it without any state change of
  // its own.
  emit loadErrorTextChanged();
}

// Gives the general room text when there is no holder or no error, so the result is meaningful
// only while the load has failed.
QString ChatScreenActions::loadErrorText() const {
  if (!holder_ || !holder_->hasError()) return chat_screen_texts::kRoomFailed;
  return failureText(holder_->state().error(), chat_screen_texts::kRoomFailed);
}

std::optional<qint64> ChatScreenActions::memberId() const {
  if (!holder_) return std::nullopt;
  const AuthState *auth = holder_->providers().authController().value();
  if (!auth || !auth->user) return std::nullopt;
  return auth->user->id;
}

void ChatScreenActions::setSending(bool sending) {
  if (sending_ == sending) return;
  sending_ = sending;
  emit sendingChanged();
}

void ChatScreenActions::setCreatingInvite(bool creating) {
  if (creatingInvite_ == creating) return;
  creatingInvite_ = creating;
  emit creatingInviteChanged();
}

// The strings are taken by value because the coroutine outlives the call that started it;
// references to the caller's strings could dangle after the first wait.
QCoro::Task<> ChatScreenActions::runSend(QString text, QString replyKey) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || sending_ || !holder_) co_return;
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  // Set before anything is awaited, so a second press during the wait stops at the check above.
  setSending(true);
  std::optional<ChatMessage> replyTo;
  // A reply key that finds no message leaves `replyTo` empty, and the text goes out as an ordinary
  // message.
  if (!replyKey.isEmpty()) replyTo = holder->messageForKey(replyKey);
  auto sending = attempt(holder->send(trimmed, std::move(replyTo)), chat_screen_texts::kSendFailed);
  const bool wentOut = co_await std::move(sending);
  // A page covered or closed meanwhile kept the text as its draft: it went out.
  if (wentOut && holder) holder->providers().dropDraftIfSent(holder->roomPublicId(), trimmed);
  // The draft step above needs only the holder and so runs even when this screen is gone; what
  // follows touches members of this object.
  if (!self) co_return;
  // Carries the text as typed, not the trimmed one, so that the composer can compare it with its
  // own content: " hi " is sent as "hi" but reported as " hi ".
  if (wentOut) emit sent(text);
  setSending(false);
}

QCoro::Task<> ChatScreenActions::runRetry(QString key) {
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  // The key is looked up at the moment of the action, and a row that has gone since ends it
  // quietly, with no notice.
  const std::optional<ChatMessage> message = holder->messageForKey(key);
  if (!message) co_return;
  auto retrying = attempt(holder->retry(*message), chat_screen_texts::kSendFailed);
  co_await std::move(retrying);
}

QCoro::Task<> ChatScreenActions::runDiscard(QString key) {
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  const std::optional<ChatMessage> message = holder->messageForKey(key);
  // Only a failed message with a local id can be discarded; one still on its way or already
  // delivered is left alone.
  if (!message || !message->localId || !message->isFailed()) co_return;
  auto discarding = attempt(holder->discardFailed(*message->localId));
  co_await std::move(discarding);
}

QCoro::Task<> ChatScreenActions::runEdit(QString key, QString text) {
  QPointer<ChatController> holder = holder_;
  if (!holder || text.trimmed().isEmpty()) co_return;
  const std::optional<ChatMessage> message = holder->messageForKey(key);
  // Editing needs the message's id, so one that has none yet is passed over, as in runRemove().
  if (!message || !message->id) co_return;
  auto editing = attempt(holder->editMessage(*message, text.trimmed()));
  co_await std::move(editing);
}

QCoro::Task<> ChatScreenActions::runRemove(QString key) {
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  const std::optional<ChatMessage> message = holder->messageForKey(key);
  if (!message || !message->id) co_return;
  auto deleting = attempt(holder->deleteMessage(*message));
  co_await std::move(deleting);
}

void ChatScreenActions::snapshotMembers() {
  const ChatState *state = holder_ ? holder_->value() : nullptr;
  // Without a loaded room the sheet is emptied, so that members of an earlier snapshot do not stay
  // in it with their actions on offer.
  if (!state) {
    members_.setMembers({}, false, std::nullopt, QDateTime::currentDateTime());
    return;
  }
  members_.setMembers(state->members, state->canModerate, memberId(),
                      holder_->providers().clock().now());
}

namespace {

// Only picks the holder's operation and returns its task; the caller awaits it. A new MemberAction
// needs its own case here, since a value without one reaches the ban after the switch.
QCoro::Task<> moderate(ChatController &holder, qint64 userId,
                       ChatScreenActions::MemberAction action) {
  switch (action) {
    case ChatScreenActions::MemberAction::Mute:
      return holder.muteMember(userId);
    case ChatScreenActions::MemberAction::Unmute:
      return holder.unmuteMember(userId);
    case ChatScreenActions::MemberAction::Kick:
      return holder.kickMember(userId);
    case ChatScreenActions::MemberAction::Ban:
      break;
  }
  return holder.banMember(userId);
}

}  // namespace

QCoro::Task<> ChatScreenActions::runMemberAction(qint64 userId, MemberAction action) {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  auto acting = attempt(moderate(*holder, userId, action));
  const bool done = co_await std::move(acting);
  if (done && self) emit memberActionDone();
}

QCoro::Task<> ChatScreenActions::runSaveKey(QString passphrase) {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  const QString trimmed = passphrase.trimmed();
  // A blank passphrase changes no key yet still ends in keySaved(); a failed setE2eKey() returns
  // before it, so the signal does not follow a failure.
  if (!trimmed.isEmpty()) {
    auto setting = attempt(holder->setE2eKey(trimmed));
    const bool set = co_await std::move(setting);
    if (!set) co_return;
  }
  if (self) emit keySaved();
}

QCoro::Task<> ChatScreenActions::runCreateKey() {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  auto generating = attempt(holder->generateE2eKey());
  // attempt() gives an optional for an operation with a result; it is empty after a failure, and
  // then no keyCreated() is sent.
  const std::optional<QString> passphrase = co_await std::move(generating);
  if (passphrase && self) emit keyCreated(*passphrase);
}

QCoro::Task<> ChatScreenActions::runForgetKey() {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  auto forgetting = attempt(holder->forgetE2eKey());
  const bool forgotten = co_await std::move(forgetting);
  if (forgotten && self) emit keyForgotten();
}

// Makes a pulse for the room and, where the room is end-to-end, puts its key into both links. The
// key comes from the secure store, or is generated when none is stored and no encrypted message
// exists yet. The steps share one try block, so a failure in any of them clears the flag and shows
// the same fallback text.
QCoro::Task<> ChatScreenActions::runCreateInvite() {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder || creatingInvite_) co_return;
  Providers &providers = holder->providers();
  // Copied before the waits, so the later steps can name the room without asking the holder.
  const QString roomPublicId = holder->roomPublicId();
  setCreatingInvite(true);
  try {
    QString key;
    const ChatState *state = holder->value();
    // In a room that is not end-to-end `key` stays empty, and the links are left as the service
    // returned them.
    if (state && state->room.isE2e) {
      auto reading = providers.secureStore().read(SecureKeys::e2eKey(roomPublicId));
      key = (co_await std::move(reading)).value_or(QString());
      if (!self || !holder) co_return;
      // A stored key of nothing but spaces counts as missing; it is cleared so that the later
      // isEmpty() check agrees.
      if (key.trimmed().isEmpty()) {
        key.clear();
        // A new key would fork the room: the messages already there were sealed with the
        // key the others hold. The member enters that key first.
        if (holder->hasEncryptedMessages()) {
          emit keyNeeded();
          setCreatingInvite(false);
          co_return;
        }
        auto generating = holder->generateE2eKey();
        key = co_await std::move(generating);
        if (!self) co_return;
        emit notice(chat_screen_texts::kKeyCreatedForPulse);
      }
    }
    auto creating = providers.communicationRepository().createPulse(roomPublicId);
    PulseInvite pulse = co_await std::move(creating);
    if (!self) co_return;
    // Both links must get the same key, as either one may be passed on.
    if (!key.isEmpty()) {
      pulse = pulse.copyWith(AppConfig::withE2eKey(pulse.deepLink, key),
                             AppConfig::withE2eKey(pulse.url, key));
    }
    // Cleared before the signal, so a handler of pulseReady() already finds the screen idle.
    setCreatingInvite(false);
    emit pulseReady(pulse);
  } catch (...) {
    // The exception can arrive after a wait that this object did not survive, so it is reached
    // only through `self`.
    if (self) {
      self->setCreatingInvite(false);
      self->noticeFailure(std::current_exception(), chat_screen_texts::kPulseFailed);
    }
  }
}

void ChatScreenActions::markRead() {
  if (holder_ && holder_->hasValue()) holder_->markRead();
}

// Walks the model from its last row up and stops at the first message that is both the member's
// own and editable. With five rows it starts at row 4; if that is someone else's and row 3
// qualifies, row 3 is returned and older rows are not looked at.
LastEditable ChatScreenActions::lastOwnEditable() const {
  if (!holder_) return {};
  ChatMessagesModel &model = *holder_->messagesModel();
  for (int row = model.count() - 1; row >= 0; --row) {
    const QModelIndex index = model.index(row);
    if (!model.data(index, ChatMessagesModel::IsMineRole).toBool() ||
        !model.data(index, ChatMessagesModel::CanEditRole).toBool()) {
      continue;
    }
    const bool e2e = model.data(index, ChatMessagesModel::IsE2eRole).toBool();
    const bool open = model.data(index, ChatMessagesModel::TextStateRole).toInt() ==
                      int(ChatMessagesModel::TextShown::Plain);
    // An end-to-end message that is not open still returns its key, with an empty text, so the
    // caller can tell it from finding nothing, where the key is empty too.
    const QString text =
        e2e ? (open ? model.data(index, ChatMessagesModel::TextRole).toString() : QString())
            : model.data(index, ChatMessagesModel::BodyRole).toString();
    return {model.data(index, ChatMessagesModel::KeyRole).toString(), text};
  }
  return {};
}

void ChatScreenActions::loadOlder() {
  if (holder_) holder_->loadOlder();
}

void ChatScreenActions::reload() {
  // Reloads by invalidating the room's chat in the providers rather than by calling the holder's
  // own methods.
  if (holder_) holder_->providers().invalidateChat(holder_->roomPublicId());
}

}  // namespace hv
