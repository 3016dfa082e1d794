/*
 * These tests call the chat's message-list steps directly: keys, sorting, merging, matching a
 * confirmed message to its unconfirmed copy, and showing the outcome of a post. Small builders
 * make messages on one fixed day, and lists are mostly compared through their keys, so an
 * expectation shows identity and order together. One test runs a real session on a fake clock and
 * records when typing signals go out. Several tests also check that a step leaves its input alone
 * or shares unchanged entries with it.
 */
#include "state/chat/chat_outbox.h"
#include "state/chat/chat_session.h"
#include "state/chat/chat_state.h"
#include "state/chat/message_list.h"
#include "state/providers.h"
#include "test_providers.h"

#include "fake_clock.h"
#include "memory_secure_store.h"
#include "scripted_http_server.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv {
namespace {

// The date is fixed, so messages built by different helpers can be compared by time of day alone.
// A zone other than UTC changes the instant, not the clock reading given.
QDateTime at(int h, int m, int s, const QTimeZone &zone = QTimeZone::utc()) {
  return QDateTime(QDate(2026, 3, 1), QTime(h, m, s), zone);
}

// Sets neither a user id nor a local id; tests that match by sender must fill in the user id
// themselves.
ChatMessage msg(std::optional<qint64> id, std::optional<QDateTime> createdAt = std::nullopt,
                QString body = QStringLiteral("x")) {
  ChatMessage m;
  m.id = id;
  m.createdAt = createdAt;
  m.body = std::move(body);
  return m;
}

// Builds an unconfirmed message: it has a local id, the sending status and no service id. The time
// is always noon, so a test that depends on order must overwrite it.
ChatMessage pending(QString localId, std::optional<qint64> userId, std::optional<QString> body,
                    std::optional<Json> payload = std::nullopt) {
  ChatMessage m;
  m.localId = std::move(localId);
  m.userId = userId;
  m.body = std::move(body);
  m.payload = std::move(payload);
  m.status = message_status::kSending;
  m.createdAt = at(12, 0, 0);
  return m;
}

std::vector<QString> keys(const MessageList &list) {
  std::vector<QString> out;
  for (const ChatMessage &m : list) out.push_back(chat::messageKey(m));
  return out;
}

// The fields are filled in from the weakest to the strongest, so each check shows the new field
// taking over from the one before.
TEST(ChatSteps, MessageKeyPrefersIdThenLocalIdThenTime) {
  ChatMessage m;
  EXPECT_EQ(chat::messageKey(m), "null");
  m.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc());
  EXPECT_EQ(chat::messageKey(m), "1700000000123");
  m.localId = QStringLiteral("server-5");
  EXPECT_EQ(chat::messageKey(m), "server-5");
  m.id = 5;
  EXPECT_EQ(chat::messageKey(m), "5");
}

TEST(ChatSteps, SortOrdersByInstantThenIdWithMissingValuesFirst) {
  const QTimeZone plusThree(3 * 3600);
  MessageList list{
      msg(9, at(12, 0, 0)),
      msg(3, at(12, 0, 0)),
      msg(std::nullopt, at(12, 0, 0)),   // no id counts as 0
      msg(4, at(14, 30, 0, plusThree)),  // 11:30 UTC: before noon
      msg(7, std::nullopt),              // no time counts as the epoch
  };
  // The instants are the epoch (id 7), 11:30 UTC (id 4), then three messages at noon. The noon tie
  // is settled by id: none counts as 0, then 3, then 9.
  const MessageList sorted = chat::sortMessages(list);
  ASSERT_EQ(sorted.size(), 5);
  EXPECT_EQ(sorted[0].id, 7);
  EXPECT_EQ(sorted[1].id, 4);
  EXPECT_FALSE(sorted[2].id.has_value());
  EXPECT_EQ(sorted[3].id, 3);
  EXPECT_EQ(sorted[4].id, 9);
  // The input is left as it was.
  EXPECT_EQ(list[0].id, 9);
}

TEST(ChatSteps, MergeKeepsFirstPositionAndLetsTheLaterCopyWin) {
  ChatMessage cached5 = msg(5, at(12, 0, 0), QStringLiteral("old"));
  cached5.localId = QStringLiteral("server-5");
  const MessageList cached{msg(1, at(11, 0, 0)), cached5, pending("loc-1", 1, QStringLiteral("p"))};
  const MessageList page{msg(6, at(12, 1, 0)), msg(5, at(12, 0, 0), QStringLiteral("new"))};

  // Id 5 is in both lists, so it stays in second place but takes the page's content, while id 6 is
  // new and goes to the end. Nothing is sorted here: loc-1 at 12:00 precedes 6 only because the
  // cached list comes first.
  const MessageList merged = chat::merge(cached, page);
  EXPECT_EQ(keys(merged), (std::vector<QString>{"1", "5", "loc-1", "6"}));
  EXPECT_EQ(merged[1].body, "new");
  // The cached copy had a local id and the page's copy has none, so the later message replaces the
  // earlier one whole instead of being combined with it field by field.
  EXPECT_FALSE(merged[1].localId.has_value());

  // The other way round the list's own copy wins (paging back).
  EXPECT_EQ(chat::merge(page, cached)[1].body, "old");
}

TEST(ChatSteps, ServerIdBoundsIgnoreUnconfirmedMessages) {
  EXPECT_FALSE(chat::latestServerId({}).has_value());
  EXPECT_FALSE(chat::oldestServerId(MessageList{pending("a", 1, QStringLiteral("b"))}).has_value());
  // The ids are deliberately out of order, with 77 last and 12 in the middle, so reading the ends
  // of the list would give 40 as the oldest.
  const MessageList list{msg(40), pending("a", 1, QStringLiteral("b")), msg(12), msg(77)};
  EXPECT_EQ(chat::latestServerId(list), 77);
  EXPECT_EQ(chat::oldestServerId(list), 12);
}

// The delay doubles from 3 s with each failure until the third: 3, 6, 12, 24. A negative count is
// treated as no failures, and a count of 100 must not overflow the doubling.
TEST(ChatSteps, PollDelayBacksOffAndStaysAt24Seconds) {
  const std::vector<std::pair<qint64, qint64>> table{
      {-1, 3000}, {0, 3000}, {1, 6000}, {2, 12000}, {3, 24000}, {4, 24000}, {100, 24000}};
  for (const auto &[failures, ms] : table) {
    EXPECT_EQ(ChatSession::nextPollDelay(failures).count(), ms) << failures;
  }
}

TEST(ChatSteps, IncomingMatching) {
  const Json envelope{{"v", 1}, {"alg", "A256GCM"}, {"iv", "aaaa"}, {"ct", "CIPHER"}};
  ChatMessage confirmed = msg(31, at(12, 0, 5), QStringLiteral("hello"));
  confirmed.userId = 1;
  ChatMessage confirmedE2e = msg(32, at(12, 0, 5), QString());
  // An empty string would still count as a body being present; the reset makes it absent, as in
  // the encrypted pending copies below.
  confirmedE2e.body.reset();
  confirmedE2e.userId = 1;
  // Only ct agrees with the envelope above; iv differs and alg is absent, so a match proves that
  // ct alone decides.
  confirmedE2e.payload = Json{{"v", 1}, {"iv", "other"}, {"ct", "CIPHER"}};

  struct Case {
    const char *name;
    ChatMessage x;
    ChatMessage d;
    bool matches;
  };
  // Body, time and sender all differ from the confirmed message, which leaves the shared id as the
  // only ground for a match.
  ChatMessage sentSame = msg(31, at(11, 0, 0), QStringLiteral("edited"));
  ChatMessage sentCopy = pending("l", 1, QStringLiteral("hello"));
  sentCopy.status = message_status::kSent;
  ChatMessage failedCopy = pending("l", 1, QStringLiteral("hello"));
  failedCopy.status = message_status::kFailed;
  // Two payloads without ct must not count as equal, or one confirmed message could take the place
  // of an unrelated pending one.
  ChatMessage noCt = pending("l", 1, std::nullopt, Json{{"v", 1}});
  ChatMessage noCtIncoming = confirmedE2e;
  noCtIncoming.payload = Json{{"v", 1}};
  const std::vector<Case> cases{
      {"same id", sentSame, confirmed, true},
      {"pending same sender and body", pending("l", 1, QStringLiteral("hello")), confirmed, true},
      {"pending other sender", pending("l", 2, QStringLiteral("hello")), confirmed, false},
      {"pending other body", pending("l", 1, QStringLiteral("hell")), confirmed, false},
      {"sent copy is not replaced", sentCopy, confirmed, false},
      {"failed copy is not replaced", failedCopy, confirmed, false},
      {"pending same ct", pending("l", 1, std::nullopt, envelope), confirmedE2e, true},
      {"pending other ct", pending("l", 1, std::nullopt, Json{{"ct", "X"}}), confirmedE2e, false},
      {"ct absent on both sides", noCt, noCtIncoming, false},
      {"both without sender", pending("l", std::nullopt, QStringLiteral("hello")),
       msg(40, at(12, 0, 0), QStringLiteral("hello")), true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(chat::matchesIncoming(c.x, c.d), c.matches) << c.name;
  }
}

TEST(ChatSteps, IncomingReplacesOptimisticCopyAndKeepsOrder) {
  ChatMessage early = msg(1, at(11, 0, 0));
  ChatMessage optimistic = pending("loc", 1, QStringLiteral("hello"));
  optimistic.createdAt = at(12, 0, 9);  // the local clock runs ahead of the service
  ChatMessage other = msg(2, at(12, 0, 1));
  const MessageList current{early, other, optimistic};

  ChatMessage confirmed = msg(3, at(12, 0, 2), QStringLiteral("hello"));
  confirmed.userId = 1;
  ChatMessage later = msg(4, at(12, 0, 3));
  ChatMessage update2 = msg(2, at(12, 0, 1), QStringLiteral("edited"));

  // The message with id 3 matches the pending copy by sender and body and brings its own time,
  // 12:00:02. That puts it before id 4 at 12:00:03; with the local 12:00:09 kept, it would come
  // after.
  const MessageList next = chat::withIncoming(current, {confirmed, later, update2});
  EXPECT_EQ(keys(next), (std::vector<QString>{"1", "2", "3", "4"}));
  EXPECT_EQ(next[1].body, "edited");
  // Unchanged messages are shared with the old list, not copied.
  EXPECT_EQ(next.ref(0), current.ref(0));
}

TEST(ChatSteps, IncomingIntoAnUnsortedListSortsIt) {
  const MessageList current{msg(5, at(12, 0, 5)), msg(1, at(12, 0, 1))};
  // The current list runs 5, 1, so inserting 3 at the right spot would not be enough; the whole
  // result has to be put in order.
  const MessageList next = chat::withIncoming(current, {msg(3, at(12, 0, 3))});
  EXPECT_EQ(keys(next), (std::vector<QString>{"1", "3", "5"}));
}

// The holder's side of a session, recording what the session hands it.
class RecordingHost final : public ChatSession::Host {
 public:
  bool showsData() const override { return true; }
  bool inForeground() const override { return true; }
  std::optional<qint64> memberId() const override { return 1; }
  void realtimeStatusChanged(bool) override {}
  QCoro::Task<> addIncoming(QList<ChatMessage>) override { co_return; }
  void messageUpdated(const ChatMessage &) override {}
  void messageDeleted(qint64) override {}
  void showTyping(std::optional<QString>) override {}
};

// Keystrokes every 100 ms for five seconds on the session's clock: each scheduled signal
// goes out 1.2 s later, and at most one is scheduled per 1.8 s.
TEST(ChatSession, FiveSecondsOfTypingGiveThreeSignalsAndTheEndDropsAPendingOne) {
  using namespace std::chrono_literals;
  // The clock and the store are handed over by address, so they are declared first: locals are
  // destroyed in reverse order, and both outlive the providers and the session.
  test::FakeClock clock;
  test::MemorySecureStore store;
  // The signals themselves go nowhere and are swallowed.
  Providers providers(
      test::TestProviders(QStringLiteral("http://127.0.0.1:%1/api").arg(test::closedPort()))
          .store(&store)
          .clock(&clock));
  RecordingHost host;
  // Held by pointer so that the test can end the session midway while the clock runs on.
  auto session = std::make_unique<ChatSession>(host, providers.communicationRepository(), clock,
                                               QStringLiteral("room"), std::nullopt);
  std::vector<qint64> sent;
  QObject::connect(session.get(), &ChatSession::typingSignalled,
                   [&] { sent.push_back(clock.elapsed().count()); });

  for (int t = 0; t <= 5000; t += 100) {
    session->notifyTyping();
    clock.advance(100ms);
  }
  // Leaves time for a late signal to show up. Keystrokes at 0, 1800 and 3600 ms schedule the
  // signals at 1200, 3000 and 4800; the next could be scheduled only at 5400, after the last
  // keystroke at 5000.
  clock.advance(5s);
  EXPECT_EQ(sent, (std::vector<qint64>{1200, 3000, 4800}));

  // After a pause the next keystroke schedules at once; ending the session drops it.
  session->notifyTyping();
  // One second is less than the 1.2 s delay, so the signal is still pending when the session ends.
  // The second advance then passes the moment it was due.
  clock.advance(1s);
  session.reset();
  clock.advance(1s);
  EXPECT_EQ(sent.size(), 3u);
}

// The list holds two messages without an id. Two empty optionals compare equal, so a plain
// comparison of ids would overwrite both of them with the anonymous message.
TEST(ChatSteps, ReplacingByIdNeedsAnId) {
  const MessageList list{msg(1, at(12, 0, 1)), pending("a", 1, QStringLiteral("p")),
                         pending("b", 2, QStringLiteral("q"))};
  ChatMessage anonymous = msg(std::nullopt, at(12, 0, 2), QStringLiteral("new"));
  EXPECT_EQ(chat::withReplacedById(list, anonymous), list);
  const MessageList named =
      chat::withReplacedById(list, msg(1, at(12, 0, 1), QStringLiteral("new")));
  EXPECT_EQ(named[0].body, "new");
  EXPECT_EQ(named.ref(1), list.ref(1));
}

// How a post of this run shows in a list: the service's copy in the bubble's place (and
// in place of a copy a poll brought first), the bubble failed, or the bubble still sending
// put back into a list that lacks it.
TEST(ChatSteps, APostShowsItsOutcomeInAList) {
  ChatMessage bubble = pending("loc", 7, QStringLiteral("моё"));
  bubble.createdAt = at(12, 0, 9);
  // The answer carries no local id, so its key is 40, and its time is earlier than the bubble's.
  ChatMessage answer = msg(40, at(12, 0, 5), QStringLiteral("моё"));
  answer.userId = 7;
  const MessageList withBubble{msg(1, at(12, 0, 1)), bubble};
  const MessageList withoutBubble{msg(1, at(12, 0, 1))};
  // The post appears twice here, once as polled and once as the bubble; confirming it must leave a
  // single entry.
  const MessageList withPolledCopy{msg(1, at(12, 0, 1)), answer, bubble};

  struct Case {
    const char *name;
    MessageList list;
    ChatOutbox::Send send;
    std::vector<QString> keys;
    QString lastStatus;
  };
  const std::vector<Case> cases{
      {"confirmed",
       withBubble,
       {bubble, answer, std::nullopt, false, std::nullopt, 0, std::nullopt},
       {"1", "40"},
       "sent"},
      {"confirmed after a poll",
       withPolledCopy,
       {bubble, answer, std::nullopt, false, std::nullopt, 0, std::nullopt},
       {"1", "40"},
       "sent"},
      {"confirmed, bubble not shown",
       withoutBubble,
       {bubble, answer, std::nullopt, false, std::nullopt, 0, std::nullopt},
       {"1", "40"},
       "sent"},
      {"refused",
       withBubble,
       {bubble, std::nullopt, QStringLiteral("Нельзя"), false, std::nullopt, 0, std::nullopt},
       {"1", "loc"},
       "failed"},
      {"refused, bubble not shown",
       withoutBubble,
       {bubble, std::nullopt, QStringLiteral("Нельзя"), false, std::nullopt, 0, std::nullopt},
       {"1", "loc"},
       "failed"},
      {"in flight, bubble not shown",
       withoutBubble,
       {bubble, std::nullopt, std::nullopt, false, std::nullopt, 0, std::nullopt},
       {"1", "loc"},
       "sending"},
  };
  for (const Case &c : cases) {
    // The 7 is the sender id that both the bubble and the answer carry.
    const MessageList shown = ChatOutbox::shownIn(c.list, c.send, 7, false);
    EXPECT_EQ(keys(shown), c.keys) << c.name;
    EXPECT_EQ(shown.last().status, c.lastStatus) << c.name;
    // Only a post the service has answered may be edited; a failed or still sending bubble may
    // not.
    EXPECT_EQ(shown.last().canEdit, c.send.answer.has_value()) << c.name;
    EXPECT_EQ(shown.last().error, c.send.error) << c.name;
  }
}

// An absent name in the changes means keep the current one, so it cannot also mean clear. That
// needs its own flag, which wins even when a new name is given with it.
TEST(ChatSteps, StateCopyWithClearsTypingOnlyOnRequest) {
  ChatState state;
  state.typingName = QStringLiteral("Анна");
  EXPECT_EQ(state.copyWith({.hasMore = true}).typingName, "Анна");
  EXPECT_EQ(state.copyWith({.typingName = QStringLiteral("Борис")}).typingName, "Борис");
  EXPECT_FALSE(
      state.copyWith({.typingName = QStringLiteral("Борис"), .clearTyping = true}).typingName);
}

}  // namespace
}  // namespace hv
