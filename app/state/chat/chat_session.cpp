#include "state/chat/chat_session.h"

#include "core/realtime/reverb_client.h"
#include "data/repositories/communication_repository.h"

#include <QPointer>

#include <utility>

#include <algorithm>
#include <cmath>

namespace hv {

// ---- TypingSignal ----------------------------------------------------------------------

TypingSignal::TypingSignal(Clock &clock, QObject *parent) : QObject(parent), clock_(clock) {}

void TypingSignal::keystroke() {
  const QDateTime now = clock_.now();
  if (lastScheduled_ && lastScheduled_->msecsTo(now) < kMinGap.count()) return;
  lastScheduled_ = now;
  if (!timer_) {
    timer_ = clock_.createTimer();
    connect(timer_.get(), &HvTimer::timeout, this, &TypingSignal::due);
  }
  timer_->stop();
  timer_->start(kDelay, true);
}

// ---- ChatSession -----------------------------------------------------------------------

std::chrono::milliseconds ChatSession::nextPollDelay(qint64 pollFailures) {
  if (pollFailures <= 0) return std::chrono::seconds(3);
  const qint64 n = std::min<qint64>(pollFailures, 3);
  return std::chrono::milliseconds(std::min<qint64>(3000 * (qint64(1) << n), 30000));
}

ChatSession::ChatSession(Host &host, CommunicationRepository &repository, Clock &clock,
                         QString roomPublicId, std::optional<qint64> pollCursor, QObject *parent)
    : QObject(parent),
      host_(host),
      repository_(repository),
      clock_(clock),
      roomPublicId_(std::move(roomPublicId)),
      pollCursor_(pollCursor),
      typing_(clock) {
  connect(&typing_, &TypingSignal::due, this, [this]() {
    emit typingSignalled();
    sendTyping();
  });
}

ChatSession::~ChatSession() {
  stopPolling();
  if (realtime_) realtime_->dispose();
}

void ChatSession::start() { connectRealtime(); }

QCoro::Task<> ChatSession::connectRealtime() {
  QPointer<ChatSession> self(this);
  try {
    auto configLoad = repository_.realtimeConfig();
    const RealtimeConfig config = co_await std::move(configLoad);
    if (!self) co_return;
    CommunicationRepository *repository = &repository_;
    // The client hands (channel, socket id); the service's call takes them the other way.
    auto authoriser = [repository](QString channelName, QString socketId) {
      return repository->broadcastAuth(std::move(socketId), std::move(channelName));
    };
    realtime_ = std::make_unique<ReverbClient>(std::move(authoriser), config, clock_);
    ReverbClient *client = realtime_.get();
    connect(client, &ReverbClient::statusChanged, this, &ChatSession::onRealtimeStatus);
    connect(client, &ReverbClient::eventReceived, this, &ChatSession::onRealtimeEvent);
    auto subscribing = client->connect(QStringLiteral("private-chat.room.") + roomPublicId_);
    co_await std::move(subscribing);
    if (!self) co_return;
    if (!config.enabled) startPolling();
  } catch (...) {
    if (self) startPolling();
  }
}

void ChatSession::onRealtimeStatus(bool connected) {
  if (!host_.showsData()) return;
  QPointer<ChatSession> self(this);
  host_.realtimeStatusChanged(connected);
  if (!self) return;  // what the publication set off ended this session
  if (connected) {
    noteGap();
    stopPolling();
    catchUp();
  } else {
    if (catchUpTimer_) catchUpTimer_->stop();
    startPolling();
  }
}

// What was posted while the channel was not subscribed (before the first subscription, or
// between a drop and the re-subscription) reached no socket of this member, and polling stops
// once subscribed: fetching what follows the gap's start, after the subscription, closes it.
// A failed fetch is tried again on the poll schedule while the channel is up, and from the
// same start: the gap stays open until a fetch from it has succeeded.
QCoro::Task<> ChatSession::catchUp() {
  if (polling_) {
    // The fetch in flight may have been answered before the subscription.
    catchUpWanted_ = true;
    co_return;
  }
  if (!realtime_ || !realtime_->connected() || !host_.showsData()) co_return;
  QPointer<ChatSession> self(this);
  polling_ = true;
  bool failed = false;
  try {
    // Pages follow the fetched ids, not the cursor: events arriving meanwhile move that.
    std::optional<qint64> after = fetchStart();
    for (bool more = true; more;) {
      auto newerPage = repository_.messages(roomPublicId_, std::nullopt, after);
      const MessagePage page = co_await std::move(newerPage);
      if (!self) co_return;
      received(page.items);
      const std::optional<qint64> before = after;
      for (const ChatMessage &m : page.items)
        if (m.id && (!after || *m.id > *after)) after = m.id;
      if (!page.items.isEmpty()) {
        auto adding = host_.addIncoming(page.items);
        co_await std::move(adding);
        if (!self) co_return;
      }
      // Without a cursor the page is the newest one and has_more speaks of older messages.
      more = before && page.hasMore && after != before;
      fetched(after, !more);
    }
    pollFailures_ = 0;
  } catch (...) {
    if (!self) co_return;
    pollFailures_ = std::min(pollFailures_ + 1, kMaxPollFailures);
    failed = true;
  }
  polling_ = false;
  if (failed && realtime_ && realtime_->connected()) scheduleCatchUp();
  fetchEnded();
}

void ChatSession::noteGap() {
  if (!gapFrom_) gapFrom_.emplace(pollCursor_);
}

std::optional<qint64> ChatSession::fetchStart() const { return gapFrom_ ? *gapFrom_ : pollCursor_; }

void ChatSession::fetched(std::optional<qint64> reached, bool complete) {
  if (!gapFrom_) return;
  // A catch-up asked for meanwhile (another re-subscription) starts where this one ended.
  if (complete && !catchUpWanted_) {
    gapFrom_.reset();
  } else if (reached) {
    gapFrom_.emplace(reached);
  }
}

void ChatSession::scheduleCatchUp() {
  if (!catchUpTimer_) {
    catchUpTimer_ = clock_.createTimer();
    connect(catchUpTimer_.get(), &HvTimer::timeout, this, [this]() { catchUp(); });
  }
  catchUpTimer_->stop();
  catchUpTimer_->start(nextPollDelay(pollFailures_), true);
}

void ChatSession::fetchEnded() {
  if (catchUpWanted_) {
    catchUpWanted_ = false;
    catchUp();
  }
  if (pollingActive_) schedulePoll();
}

void ChatSession::onRealtimeEvent(const RealtimeEvent &event) {
  if (!host_.showsData()) return;
  try {
    if (event.event == QLatin1String("message.sent") ||
        event.event == QLatin1String("message.updated")) {
      Json data = event.data;
      data["room_public_id"] = toStd(roomPublicId_);
      const ChatMessage message = ChatMessage::fromJson(data);
      if (event.event == QLatin1String("message.updated")) {
        host_.messageUpdated(message);
        return;
      }
      received({message});
      addIncomingQuietly({message});
    } else if (event.event == QLatin1String("message.deleted")) {
      const auto it = event.data.find("id");
      if (it == event.data.end() || !it->is_number()) return;  // no message id: dropped
      host_.messageDeleted(it->is_number_float() ? qint64(std::trunc(it->get<double>()))
                                                 : it->get<qint64>());
    } else if (event.event == QLatin1String("typing.started")) {
      showTypingOf(event.data);
    }
  } catch (const std::exception &) {
    // A malformed event is dropped; the channel goes on.
  }
}

void ChatSession::showTypingOf(const Json &data) {
  const auto user = data.find("user");
  if (user == data.end() || !user->is_object()) return;
  const auto id = user->find("id");
  const auto name = user->find("name");
  if (name == user->end() || name->is_null()) return;
  const std::optional<qint64> userId =
      id == user->end() || id->is_null() ? std::nullopt : std::optional<qint64>(readInt(*id));
  // The member's own signal is never shown, whatever the service relays.
  const std::optional<qint64> me = host_.memberId();
  if (userId && me && *userId == *me) return;
  host_.showTyping(jsonText(*name));
  if (!typingClearTimer_) {
    typingClearTimer_ = clock_.createTimer();
    connect(typingClearTimer_.get(), &HvTimer::timeout, this, [this]() {
      if (host_.showsData()) host_.showTyping(std::nullopt);
    });
  }
  typingClearTimer_->stop();
  typingClearTimer_->start(kTypingShown, true);
}

QCoro::Task<> ChatSession::addIncomingQuietly(QList<ChatMessage> messages) {
  try {
    auto adding = host_.addIncoming(std::move(messages));
    co_await std::move(adding);
  } catch (...) {
    // Shown already; the cache catches up with the next copy.
  }
}

void ChatSession::received(const QList<ChatMessage> &messages) {
  for (const ChatMessage &m : messages) {
    if (m.id && (!pollCursor_ || *m.id > *pollCursor_)) pollCursor_ = m.id;
  }
}

// ---- polling ---------------------------------------------------------------------------

void ChatSession::startPolling() {
  if (realtime_ && realtime_->connected()) {
    stopPolling();
    return;
  }
  if (!host_.inForeground()) {
    pollingActive_ = false;
    return;
  }
  pollingActive_ = true;
  if (!polling_) pollNew();
}

void ChatSession::stopPolling() {
  pollingActive_ = false;
  if (pollTimer_) pollTimer_->stop();
}

QCoro::Task<> ChatSession::pollNew() {
  if (polling_ || !pollingActive_ || !host_.showsData()) co_return;
  QPointer<ChatSession> self(this);
  polling_ = true;
  try {
    const std::optional<qint64> from = fetchStart();
    auto newerPage = repository_.messages(roomPublicId_, std::nullopt, from);
    const MessagePage page = co_await std::move(newerPage);
    if (!self) co_return;  // the build ended: its answer is dropped
    received(page.items);
    if (!page.items.isEmpty()) {
      auto adding = host_.addIncoming(page.items);
      co_await std::move(adding);
      if (!self) co_return;
    }
    std::optional<qint64> reached = from;
    for (const ChatMessage &m : page.items)
      if (m.id && (!reached || *m.id > *reached)) reached = m.id;
    fetched(reached, !(from && page.hasMore && reached != from));
    pollFailures_ = 0;
  } catch (...) {
    if (!self) co_return;
    pollFailures_ = std::min(pollFailures_ + 1, kMaxPollFailures);
  }
  polling_ = false;
  fetchEnded();
}

void ChatSession::schedulePoll() {
  if (pollTimer_) pollTimer_->stop();
  if (!pollingActive_) return;
  if (!pollTimer_) {
    // One timer, restarted: a poll may be scheduled from inside its own timeout.
    pollTimer_ = clock_.createTimer();
    connect(pollTimer_.get(), &HvTimer::timeout, this, [this]() { pollNew(); });
  }
  pollTimer_->start(nextPollDelay(pollFailures_), true);
}

// ---- typing ----------------------------------------------------------------------------

void ChatSession::notifyTyping() { typing_.keystroke(); }

QCoro::Task<> ChatSession::sendTyping() {
  try {
    auto typingCall = repository_.typing(roomPublicId_);
    co_await std::move(typingCall);
  } catch (...) {
    // A lost typing signal only hides the hint from the others.
  }
}

}  // namespace hv
