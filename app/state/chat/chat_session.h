#pragma once

#include "core/async/clock.h"
#include "data/models/chat_models.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace hv {

class CommunicationRepository;
class ReverbClient;
struct RealtimeEvent;

// The member's typing signal: at most one scheduled per 1.8 s of typing, each due 1.2 s
// after the keystroke that scheduled it; a later scheduling replaces a pending one.
class TypingSignal : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDelay{1200};
  static constexpr std::chrono::milliseconds kMinGap{1800};

  explicit TypingSignal(Clock &clock, QObject *parent = nullptr);
  void keystroke();

 signals:
  void due();

 private:
  Clock &clock_;
  std::unique_ptr<HvTimer> timer_;
  std::optional<QDateTime> lastScheduled_;
};

// The live work of one build of a room's holder: the realtime client, the poll schedule and
// the poll in flight, the typing timers. Ending the session (destroying it) ends all of it;
// an answer that arrives for an ended session is dropped, so an old build never publishes.
class ChatSession : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kTypingShown{3000};
  static constexpr qint64 kMaxPollFailures = 4;

  // 3 s after a success, then 6, 12 and 24 s after consecutive failures.
  static std::chrono::milliseconds nextPollDelay(qint64 pollFailures);

  // The holder as its session sees it.
  class Host {
   public:
    // The holder shows a value (not loading, not an error).
    virtual bool showsData() const = 0;
    virtual bool inForeground() const = 0;
    virtual std::optional<qint64> memberId() const = 0;
    virtual void realtimeStatusChanged(bool connected) = 0;
    virtual QCoro::Task<> addIncoming(QList<ChatMessage> messages) = 0;
    virtual void messageUpdated(const ChatMessage &message) = 0;
    virtual void messageDeleted(qint64 id) = 0;
    // Someone else is typing (a name) or no longer (none).
    virtual void showTyping(std::optional<QString> name) = 0;

   protected:
    ~Host() = default;
  };

  // `pollCursor`: the newest server id the build received; polls ask for what follows it.
  ChatSession(Host &host, CommunicationRepository &repository, Clock &clock, QString roomPublicId,
              std::optional<qint64> pollCursor, QObject *parent = nullptr);
  ~ChatSession() override;

  // Connects the realtime channel; polls when it is off or its set-up fails.
  void start();
  void startPolling();
  void stopPolling();
  void notifyTyping();

  bool pollingActive() const { return pollingActive_; }
  bool pollInFlight() const { return polling_; }
  qint64 pollFailures() const { return pollFailures_; }
  std::optional<qint64> pollCursor() const { return pollCursor_; }
  ReverbClient *realtimeClient() const { return realtime_.get(); }

 signals:
  // The pending typing signal went out to the service.
  void typingSignalled();

 private:
  QCoro::Task<> connectRealtime();
  void onRealtimeStatus(bool connected);
  void onRealtimeEvent(const RealtimeEvent &event);
  void showTypingOf(const Json &data);
  QCoro::Task<> pollNew();
  void schedulePoll();
  QCoro::Task<> catchUp();
  void scheduleCatchUp();
  // A fetch (poll or catch-up) ended: runs what waited for it.
  void fetchEnded();
  QCoro::Task<> sendTyping();
  QCoro::Task<> addIncomingQuietly(QList<ChatMessage> messages);
  // Messages received from the service (polls, the channel) move the poll cursor; the
  // service's answers to the member's own posts do not, since others' messages posted
  // before them would be skipped.
  void received(const QList<ChatMessage> &messages);
  // Something may have been posted while the channel was not subscribed: the oldest such
  // bound wins.
  void noteGap();
  // Where the next fetch (poll or catch-up) starts: the gap if one is open, else the cursor.
  std::optional<qint64> fetchStart() const;
  // A fetch from fetchStart() went through up to `reached` (the newest id it brought, or its
  // start when it brought none); `complete`: nothing newer was left at the time.
  void fetched(std::optional<qint64> reached, bool complete);

  Host &host_;
  CommunicationRepository &repository_;
  Clock &clock_;
  QString roomPublicId_;
  std::optional<qint64> pollCursor_;
  std::unique_ptr<ReverbClient> realtime_;
  std::unique_ptr<HvTimer> pollTimer_;
  std::unique_ptr<HvTimer> catchUpTimer_;
  std::unique_ptr<HvTimer> typingClearTimer_;
  TypingSignal typing_;
  bool polling_ = false;  // a poll or a catch-up is in flight
  bool pollingActive_ = false;
  bool catchUpWanted_ = false;  // a catch-up waits for the fetch in flight
  // Where the messages that reached no socket start (none inside: from the newest page):
  // kept until a fetch from it has gone through to the end. Realtime events move the poll
  // cursor past such a gap, never this bound.
  std::optional<std::optional<qint64>> gapFrom_;
  qint64 pollFailures_ = 0;
};

}  // namespace hv
