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
  if (holder_) disconnect(holder_, nullptr, this, nullptr);
  holder_ = holder;
  if (holder_) {
    connect(holder_, &NotifierBase::stateChanged, this, &ChatScreenActions::loadErrorTextChanged);
  }
  emit holderChanged();
  emit loadErrorTextChanged();
}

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

QCoro::Task<> ChatScreenActions::runSend(QString text, QString replyKey) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || sending_ || !holder_) co_return;
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  setSending(true);
  try {
    std::optional<ChatMessage> replyTo;
    if (!replyKey.isEmpty()) replyTo = holder->messageForKey(replyKey);
    auto sending = holder->send(trimmed, std::move(replyTo));
    co_await std::move(sending);
    // A page covered or closed meanwhile kept the text as its draft: it went out.
    if (holder) holder->providers().dropDraftIfSent(holder->roomPublicId(), trimmed);
    if (self) emit self->sent(text);
  } catch (...) {
    if (self) self->noticeFailure(std::current_exception(), chat_screen_texts::kSendFailed);
  }
  if (self) self->setSending(false);
}

QCoro::Task<> ChatScreenActions::runRetry(QString key) {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  const std::optional<ChatMessage> message = holder->messageForKey(key);
  if (!message) co_return;
  try {
    auto retrying = holder->retry(*message);
    co_await std::move(retrying);
  } catch (...) {
    if (self) self->noticeFailure(std::current_exception(), chat_screen_texts::kSendFailed);
  }
}

QCoro::Task<> ChatScreenActions::runDiscard(QString key) {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  const std::optional<ChatMessage> message = holder->messageForKey(key);
  if (!message || !message->localId || !message->isFailed()) co_return;
  try {
    auto discarding = holder->discardFailed(*message->localId);
    co_await std::move(discarding);
  } catch (...) {
    if (self) self->noticeFailure(std::current_exception());
  }
}

QCoro::Task<> ChatScreenActions::runEdit(QString key, QString text) {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder || text.trimmed().isEmpty()) co_return;
  const std::optional<ChatMessage> message = holder->messageForKey(key);
  if (!message || !message->id) co_return;
  try {
    auto editing = holder->editMessage(*message, text.trimmed());
    co_await std::move(editing);
  } catch (...) {
    if (self) self->noticeFailure(std::current_exception());
  }
}

QCoro::Task<> ChatScreenActions::runRemove(QString key) {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  const std::optional<ChatMessage> message = holder->messageForKey(key);
  if (!message || !message->id) co_return;
  try {
    auto deleting = holder->deleteMessage(*message);
    co_await std::move(deleting);
  } catch (...) {
    if (self) self->noticeFailure(std::current_exception());
  }
}

void ChatScreenActions::snapshotMembers() {
  const ChatState *state = holder_ ? holder_->value() : nullptr;
  if (!state) {
    members_.setMembers({}, false, std::nullopt, QDateTime::currentDateTime());
    return;
  }
  members_.setMembers(state->members, state->canModerate, memberId(),
                      holder_->providers().clock().now());
}

QCoro::Task<> ChatScreenActions::runMemberAction(qint64 userId, QString action) {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  try {
    if (action == QLatin1String("mute")) {
      auto acting = holder->muteMember(userId);
      co_await std::move(acting);
    } else if (action == QLatin1String("unmute")) {
      auto acting = holder->unmuteMember(userId);
      co_await std::move(acting);
    } else if (action == QLatin1String("kick")) {
      auto acting = holder->kickMember(userId);
      co_await std::move(acting);
    } else if (action == QLatin1String("ban")) {
      auto acting = holder->banMember(userId);
      co_await std::move(acting);
    } else {
      co_return;
    }
    if (self) emit self->memberActionDone();
  } catch (...) {
    if (self) self->noticeFailure(std::current_exception());
  }
}

QCoro::Task<> ChatScreenActions::runSaveKey(QString passphrase) {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  const QString trimmed = passphrase.trimmed();
  try {
    if (!trimmed.isEmpty()) {
      auto setting = holder->setE2eKey(trimmed);
      co_await std::move(setting);
    }
    if (self) emit self->keySaved();
  } catch (...) {
    if (self) self->noticeFailure(std::current_exception());
  }
}

QCoro::Task<> ChatScreenActions::runCreateKey() {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  try {
    auto generating = holder->generateE2eKey();
    const QString passphrase = co_await std::move(generating);
    if (self) emit self->keyCreated(passphrase);
  } catch (...) {
    if (self) self->noticeFailure(std::current_exception());
  }
}

QCoro::Task<> ChatScreenActions::runForgetKey() {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder) co_return;
  try {
    auto forgetting = holder->forgetE2eKey();
    co_await std::move(forgetting);
    if (self) emit self->keyForgotten();
  } catch (...) {
    if (self) self->noticeFailure(std::current_exception());
  }
}

QCoro::Task<> ChatScreenActions::runCreateInvite() {
  QPointer<ChatScreenActions> self(this);
  QPointer<ChatController> holder = holder_;
  if (!holder || creatingInvite_) co_return;
  Providers &providers = holder->providers();
  const QString roomPublicId = holder->roomPublicId();
  setCreatingInvite(true);
  try {
    QString key;
    const ChatState *state = holder->value();
    if (state && state->room.isE2e) {
      auto reading = providers.secureStore().read(SecureKeys::e2eKey(roomPublicId));
      key = (co_await std::move(reading)).value_or(QString());
      if (!self || !holder) co_return;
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
    if (!key.isEmpty()) {
      pulse = pulse.copyWith(AppConfig::withE2eKey(pulse.deepLink, key),
                             AppConfig::withE2eKey(pulse.url, key));
    }
    QVariantMap shown{{QStringLiteral("code"), pulse.code},
                      {QStringLiteral("url"), pulse.url},
                      {QStringLiteral("deepLink"), pulse.deepLink},
                      {QStringLiteral("ttlMinutes"), pulse.ttlMinutes},
                      {QStringLiteral("roomName"), pulse.roomName}};
    if (pulse.expiresAt) shown.insert(QStringLiteral("expiresAt"), *pulse.expiresAt);
    setCreatingInvite(false);
    emit pulseReady(shown);
  } catch (...) {
    if (self) {
      self->setCreatingInvite(false);
      self->noticeFailure(std::current_exception(), chat_screen_texts::kPulseFailed);
    }
  }
}

void ChatScreenActions::markRead() {
  if (holder_ && holder_->hasValue()) holder_->markRead();
}

QVariantMap ChatScreenActions::lastOwnEditable() const {
  if (!holder_) return {};
  ChatMessagesModel &model = *holder_->messagesModel();
  for (int row = model.count() - 1; row >= 0; --row) {
    const QModelIndex index = model.index(row);
    if (!model.data(index, ChatMessagesModel::IsMineRole).toBool() ||
        !model.data(index, ChatMessagesModel::CanEditRole).toBool()) {
      continue;
    }
    const bool e2e = model.data(index, ChatMessagesModel::IsE2eRole).toBool();
    const bool open =
        model.data(index, ChatMessagesModel::TextStateRole).toString() == QLatin1String("plain");
    const QString text =
        e2e ? (open ? model.data(index, ChatMessagesModel::TextRole).toString() : QString())
            : model.data(index, ChatMessagesModel::BodyRole).toString();
    return {{QStringLiteral("key"), model.data(index, ChatMessagesModel::KeyRole)},
            {QStringLiteral("text"), text}};
  }
  return {};
}

void ChatScreenActions::loadOlder() {
  if (holder_) holder_->loadOlder();
}

void ChatScreenActions::reload() {
  if (holder_) holder_->providers().invalidateChat(holder_->roomPublicId());
}

}  // namespace hv
