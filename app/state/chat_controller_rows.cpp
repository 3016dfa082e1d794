// The chat holder's operations on rows named by their key, as screens call them.
#include "state/chat_controller.h"

namespace hv {

std::optional<ChatMessage> ChatController::messageForKey(const QString &key) const {
  if (!value()) return std::nullopt;
  const MessageRef entry = value()->messages.findKey(key);
  if (!entry) return std::nullopt;
  return entry->message;
}

QCoro::Task<> ChatController::sendReplyingTo(QString text, QString replyKey) {
  // A reply whose message went meanwhile goes out as a plain message.
  std::optional<ChatMessage> replyTo;
  if (!replyKey.isEmpty()) replyTo = messageForKey(replyKey);
  auto sending = send(std::move(text), std::move(replyTo));
  co_await std::move(sending);
}

QCoro::Task<> ChatController::retryByKey(QString key) {
  const std::optional<ChatMessage> message = messageForKey(key);
  if (!message) co_return;
  auto retrying = retry(*message);
  co_await std::move(retrying);
}

QCoro::Task<> ChatController::editByKey(QString key, QString text) {
  const std::optional<ChatMessage> message = messageForKey(key);
  if (!message) co_return;
  auto editing = editMessage(*message, std::move(text));
  co_await std::move(editing);
}

QCoro::Task<> ChatController::deleteByKey(QString key) {
  const std::optional<ChatMessage> message = messageForKey(key);
  if (!message) co_return;
  auto deleting = deleteMessage(*message);
  co_await std::move(deleting);
}

QCoro::Task<> ChatController::discardByKey(QString key) {
  const std::optional<ChatMessage> message = messageForKey(key);
  if (!message || !message->localId || !message->isFailed()) co_return;
  auto discarding = discardFailed(*message->localId);
  co_await std::move(discarding);
}

bool ChatController::hasEncryptedMessages() const {
  if (!value()) return false;
  for (const ChatMessage &m : value()->messages) {
    if (m.isE2e && m.id) return true;
  }
  return false;
}

void ChatController::requestOlder() { loadOlder(); }

}  // namespace hv
