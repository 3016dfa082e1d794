/*
 * Turns the chat holder's operations into tasks that QML can wait on, each ending in a map instead
 * of an exception. An invokable passes a small lambda to run(), which starts the operation on the
 * holder and hands its task to outcomeOf() for the result. Key generation goes through generated()
 * instead, because its result carries a value.
 */
#include "features/chat/chat_row_actions.h"

#include "state/failure_text.h"

namespace hv {

namespace {

QVariantMap outcome(bool ok, const QString &error = {}) {
  return {{QStringLiteral("ok"), ok}, {QStringLiteral("error"), error}};
}

// The no-holder case still answers with a task, so a script handles it like any other failure; the
// text is what failureText() gives for an empty exception.
QCoro::Task<QVariantMap> failed() { co_return outcome(false, failureText({})); }

}  // namespace

void ChatRowActions::setHolder(ChatController *holder) {
  if (holder_ == holder) return;
  holder_ = holder;
  emit holderChanged();
}

// Takes the task by value, so the coroutine frame owns it until it finishes. A null `failure`
// after the wait means success.
QCoro::Task<QVariantMap> ChatRowActions::outcomeOf(QCoro::Task<> action) {
  std::exception_ptr failure;
  try {
    co_await std::move(action);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure ? outcome(false, failureText(failure)) : outcome(true);
}

// The action is called before run() returns, so the by-reference captures of the callers' lambdas
// are still alive at that moment. An action that keeps its lambda for later would break this.
template <typename Action>
QCoro::QmlTask ChatRowActions::run(Action action) {
  if (!holder_) return failed();
  return outcomeOf(action(*holder_));
}

QCoro::QmlTask ChatRowActions::send(const QString &text, const QString &replyKey) {
  return run([&](ChatController &h) { return h.sendReplyingTo(text, replyKey); });
}

QCoro::QmlTask ChatRowActions::retry(const QString &key) {
  return run([&](ChatController &h) { return h.retryByKey(key); });
}

QCoro::QmlTask ChatRowActions::editMessage(const QString &key, const QString &text) {
  return run([&](ChatController &h) { return h.editByKey(key, text); });
}

QCoro::QmlTask ChatRowActions::deleteMessage(const QString &key) {
  return run([&](ChatController &h) { return h.deleteByKey(key); });
}

QCoro::QmlTask ChatRowActions::discardFailed(const QString &key) {
  return run([&](ChatController &h) { return h.discardByKey(key); });
}

QCoro::QmlTask ChatRowActions::muteMember(qint64 userId) {
  return run([&](ChatController &h) { return h.muteMember(userId); });
}

QCoro::QmlTask ChatRowActions::unmuteMember(qint64 userId) {
  return run([&](ChatController &h) { return h.unmuteMember(userId); });
}

QCoro::QmlTask ChatRowActions::kickMember(qint64 userId) {
  return run([&](ChatController &h) { return h.kickMember(userId); });
}

QCoro::QmlTask ChatRowActions::banMember(qint64 userId) {
  return run([&](ChatController &h) { return h.banMember(userId); });
}

QCoro::QmlTask ChatRowActions::setE2eKey(const QString &passphrase) {
  return run([&](ChatController &h) { return h.setE2eKey(passphrase); });
}

QCoro::QmlTask ChatRowActions::forgetE2eKey() {
  return run([](ChatController &h) { return h.forgetE2eKey(); });
}

QCoro::QmlTask ChatRowActions::generateE2eKey() {
  if (!holder_) return failed();
  return generated(holder_);
}

// The `passphrase` entry is added only on success; a failure gives just `ok` and `error`. The
// caller has checked the holder, and the task starts at once, so it is still there on the first
// line.
QCoro::Task<QVariantMap> ChatRowActions::generated(QPointer<ChatController> holder) {
  QVariantMap result;
  try {
    auto generating = holder->generateE2eKey();
    const QString passphrase = co_await std::move(generating);
    result = outcome(true);
    result.insert(QStringLiteral("passphrase"), passphrase);
  } catch (...) {
    result = outcome(false, failureText(std::current_exception()));
  }
  co_return result;
}

}  // namespace hv
