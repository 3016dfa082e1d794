// The chat holder's operations for QML: rows are named by their key, and every operation
// resolves with {ok, error} instead of failing, so that the screen can show the text.
#include "core/api_exception.h"
#include "state/chat_controller.h"

namespace hv {
namespace {

// Without a text the error stays empty, which is how the screen tells an unexpected failure from
// one the service explained.
QVariantMap outcome(bool ok, const QString &error = {}) {
  return {{QStringLiteral("ok"), ok}, {QStringLiteral("error"), error}};
}

// Gives discardKey() a task to pass on when there is nothing to discard, so that case still
// resolves as ok.
QCoro::Task<> noop() { co_return; }

}  // namespace

// Every awaited task is made in a named local before its co_await: GCC 12 may destroy the
// temporaries of a co_await expression twice.

QCoro::Task<QVariantMap> ChatController::resultOf(QCoro::Task<> action) {
  // The action is awaited inside the try because a coroutine's exception is stored in its task and
  // thrown again at the co_await. Both catch branches turn it into a value, so QML gets a map
  // either way.
  try {
    co_await std::move(action);
  } catch (const ApiException &e) {
    co_return outcome(false, e.message());
  } catch (...) {
    co_return outcome(false);  // unexpected: the screen shows its fixed text
  }
  co_return outcome(true);
}

// Gives a copy, so callers can hold the message across an await while the list changes. Both no
// state yet and an unknown key come back as nullopt.
std::optional<ChatMessage> ChatController::messageForKey(const QString &key) const {
  if (!value()) return std::nullopt;
  const MessageRef entry = value()->messages.findKey(key);
  if (!entry) return std::nullopt;
  return entry->message;
}

QCoro::Task<> ChatController::sendReplyingTo(QString text, QString replyKey) {
  // A reply whose message went meanwhile goes out as a plain message.
  std::optional<ChatMessage> replyTo;
  // An empty key means a plain message and skips the lookup.
  if (!replyKey.isEmpty()) replyTo = messageForKey(replyKey);
  auto sending = send(std::move(text), std::move(replyTo));
  co_await std::move(sending);
}

QCoro::Task<> ChatController::retryByKey(QString key) {
  const std::optional<ChatMessage> message = messageForKey(key);
  // A message that is gone by now ends the task normally, so QML sees ok set to true and no error.
  // editByKey() and deleteByKey() do the same.
  if (!message) co_return;
  auto retrying = retry(*message);
  co_await std::move(retrying);
}

QCoro::Task<> ChatController::editByKey(QString key, QString text) {
  const std::optional<ChatMessage> message = messageForKey(key);
  if (!message) co_return;
  // The looked-up message is a local of this coroutine and lives until the await is over.
  auto editing = editMessage(*message, std::move(text));
  co_await std::move(editing);
}

QCoro::Task<> ChatController::deleteByKey(QString key) {
  const std::optional<ChatMessage> message = messageForKey(key);
  if (!message) co_return;
  auto deleting = deleteMessage(*message);
  co_await std::move(deleting);
}

QCoro::QmlTask ChatController::sendText(const QString &text, const QString &replyKey) {
  // The texts arrive by reference but are copied into the by-value parameters of sendReplyingTo(),
  // so they outlive this call while the task is suspended.
  return resultOf(sendReplyingTo(text, replyKey));
}

QCoro::QmlTask ChatController::retryKey(const QString &key) { return resultOf(retryByKey(key)); }

QCoro::QmlTask ChatController::editKey(const QString &key, const QString &text) {
  return resultOf(editByKey(key, text));
}

QCoro::QmlTask ChatController::deleteKey(const QString &key) { return resultOf(deleteByKey(key)); }

QCoro::QmlTask ChatController::discardKey(const QString &key) {
  const std::optional<ChatMessage> message = messageForKey(key);
  // Only a failed message that has a localId can be discarded. The test for localId comes before
  // it is dereferenced below.
  if (!message || !message->localId || !message->isFailed()) return resultOf(noop());
  return resultOf(discardFailed(*message->localId));
}

bool ChatController::hasEncryptedMessages() const {
  if (!value()) return false;
  for (const ChatMessage &m : value()->messages) {
    // An encrypted message without an id does not count: a list holding only such messages gives
    // false.
    if (m.isE2e && m.id) return true;
  }
  return false;
}

// Members are named by their user id, so these operations need no lookup among the messages.
QCoro::QmlTask ChatController::muteUser(qint64 userId) { return resultOf(muteMember(userId)); }

QCoro::QmlTask ChatController::unmuteUser(qint64 userId) { return resultOf(unmuteMember(userId)); }

QCoro::QmlTask ChatController::kickUser(qint64 userId) { return resultOf(kickMember(userId)); }

QCoro::QmlTask ChatController::banUser(qint64 userId) { return resultOf(banMember(userId)); }

QCoro::QmlTask ChatController::unlockWith(const QString &passphrase) {
  return resultOf(setE2eKey(passphrase));
}

QCoro::QmlTask ChatController::createRoomKey() { return createdKeyResult(); }

// Does the work of resultOf() itself, because that one takes a task without a value and the
// passphrase has to reach QML.
QCoro::Task<QVariantMap> ChatController::createdKeyResult() {
  QVariantMap result;
  try {
    auto generating = generateE2eKey();
    const QString passphrase = co_await std::move(generating);
    result = outcome(true);
    // The entry exists only on success, so a caller must look at ok first.
    result.insert(QStringLiteral("passphrase"), passphrase);
  } catch (const ApiException &e) {
    result = outcome(false, e.message());
  } catch (...) {
    result = outcome(false);
  }
  co_return result;
}

QCoro::QmlTask ChatController::forgetRoomKey() { return resultOf(forgetE2eKey()); }

// Returns nothing to QML, unlike the operations above, so a caller has no outcome to wait for.
void ChatController::requestOlder() { loadOlder(); }

}  // namespace hv
