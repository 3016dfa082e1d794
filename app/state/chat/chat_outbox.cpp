#include "state/chat/chat_outbox.h"

#include "core/api_exception.h"
#include "data/local/app_database.h"
#include "data/repositories/communication_repository.h"
#include "state/auth_controller.h"
#include "state/providers.h"
#include "state/rooms_controller.h"

#include <QPointer>

namespace hv {
namespace {

const QString kNotSent = QStringLiteral("Не отправлено");

}  // namespace

ChatOutbox::ChatOutbox(Providers &providers, QString roomPublicId, QObject *parent)
    : QObject(parent), providers_(providers), roomPublicId_(std::move(roomPublicId)) {}

ChatOutbox::~ChatOutbox() = default;

void ChatOutbox::add(ChatMessage optimistic, quint64 cacheGeneration,
                     std::optional<qint64> newestKnown) {
  if (!optimistic.localId) return;
  const QString localId = *optimistic.localId;
  if (!sends_.contains(localId)) order_.append(localId);
  Send send;
  send.optimistic = std::move(optimistic);
  send.cacheGeneration = cacheGeneration;
  send.newestKnown = newestKnown;
  sends_.insert(localId, std::move(send));
}

void ChatOutbox::post(const QString &localId, std::optional<qint64> replyToId) {
  if (sends_.contains(localId)) postToService(localId, replyToId);
}

const ChatOutbox::Send *ChatOutbox::find(const QString &localId) const {
  auto it = sends_.constFind(localId);
  return it == sends_.constEnd() ? nullptr : &*it;
}

void ChatOutbox::confirmedByCopy(const QString &localId, const ChatMessage &copy) {
  auto it = sends_.find(localId);
  if (it != sends_.end() && !it->settled()) it->seen = copy;
}

void ChatOutbox::forget(const QString &localId) {
  sends_.remove(localId);
  order_.removeAll(localId);
}

QCoro::Task<> ChatOutbox::postToService(QString localId, std::optional<qint64> replyToId) {
  QPointer<ChatOutbox> self(this);
  const ChatMessage optimistic = sends_.value(localId).optimistic;
  const quint64 cacheGeneration = sends_.value(localId).cacheGeneration;
  std::optional<ChatMessage> answer;
  std::optional<QString> error;
  bool outcomeUnknown = false;
  try {
    auto posting = providers_.communicationRepository().sendMessage(roomPublicId_, optimistic.body,
                                                                    optimistic.payload, replyToId);
    answer = co_await std::move(posting);
  } catch (const ApiException &e) {
    error = e.message();
    // Only a refusal (4xx), or a request that never reached the service, says the post was
    // not stored; an answer of another status that could not be read says nothing of it.
    const bool refused = e.statusCode() && *e.statusCode() >= 400 && *e.statusCode() < 500;
    outcomeUnknown = !refused && !e.neverSent();
  } catch (...) {
    error = kNotSent;
    outcomeUnknown = true;
  }
  if (!self) co_return;
  auto it = sends_.find(localId);
  if (it == sends_.end()) co_return;
  if (!answer && it->seen) {
    // The service has it: its copy came first, whatever became of the answer.
    answer = it->seen;
    error.reset();
  }
  it->answer = answer;
  it->error = error;
  it->outcomeUnknown = !answer && outcomeUnknown;
  const bool certainlyNotStored = !answer && !outcomeUnknown;
  emit settled(localId);
  if (!self) co_return;
  if (certainlyNotStored) {
    // The row says so too: a start after this run shows it failed instead of taking it for
    // a post whose answer was lost (and matching it against the room's messages).
    auto marking = markFailed(optimistic, cacheGeneration);
    co_await std::move(marking);
    co_return;
  }
  if (!answer) co_return;
  auto storing = storeAnswer(optimistic, *answer, cacheGeneration);
  co_await std::move(storing);
}

QCoro::Task<> ChatOutbox::storeAnswer(ChatMessage optimistic, ChatMessage answer,
                                      quint64 cacheGeneration) {
  // Only into the sender's own cache: a sign-out in between emptied it for good.
  const AuthState *auth = providers_.authController().value();
  if (!auth || !auth->user || !chat::isOwn(optimistic, auth->user->id)) co_return;
  QPointer<ChatOutbox> self(this);
  AppDatabase &database = providers_.database();
  try {
    auto droppingOptimistic = database.deleteMessage({.localId = optimistic.localId});
    co_await std::move(droppingOptimistic);
    if (!self) co_return;
    auto storingAnswer = database.upsertMessage(answer, cacheGeneration);
    co_await std::move(storingAnswer);
    if (!self) co_return;
    providers_.roomsController().refresh();
  } catch (...) {
    // The shown copy stays; the cache catches up with the next page of the room.
  }
}

QCoro::Task<> ChatOutbox::markFailed(ChatMessage optimistic, quint64 cacheGeneration) {
  try {
    auto storing = providers_.database().upsertMessage(
        optimistic.copyWith({.status = message_status::kFailed}), cacheGeneration);
    co_await std::move(storing);
  } catch (...) {
    // The row stays "sending"; the next start treats it as a post whose outcome is unknown.
  }
}

MessageList ChatOutbox::shownIn(const MessageList &list, const Send &send, std::optional<qint64> me,
                                bool canModerate) {
  const QString localId = send.optimistic.localId.value_or(QString());
  if (send.answer) {
    MessageList next = chat::withoutLocalId(list, localId);
    // Also drops a copy of the same id that the realtime channel or a poll brought first.
    if (send.answer->id) next = chat::withoutId(next, *send.answer->id);
    next.append(chat::decorated(*send.answer, me, canModerate));
    return chat::sortMessages(std::move(next));
  }
  const ChatMessage shown =
      send.error
          ? send.optimistic.copyWith({.error = *send.error, .status = message_status::kFailed})
          : send.optimistic;
  if (!chat::containsLocalId(list, localId)) {
    MessageList next = list;
    next.append(shown);
    return chat::sortMessages(std::move(next));
  }
  MessageList next = list;
  const auto made = std::make_shared<const MessageEntry>(shown);
  for (MessageRef &ref : next.refs()) {
    if (ref->message.localId == localId) ref = made;
  }
  return next;
}

}  // namespace hv
