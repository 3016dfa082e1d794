#include "state/chat_controller.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv {
namespace {

QDateTime at(int h, int m, int s, const QTimeZone &zone = QTimeZone::utc()) {
  return QDateTime(QDate(2026, 3, 1), QTime(h, m, s), zone);
}

ChatMessage msg(std::optional<qint64> id, std::optional<QDateTime> createdAt = std::nullopt,
                QString body = QStringLiteral("x")) {
  ChatMessage m;
  m.id = id;
  m.createdAt = createdAt;
  m.body = std::move(body);
  return m;
}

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
  for (const ChatMessage &m : list) out.push_back(ChatController::messageKey(m));
  return out;
}

TEST(ChatSteps, MessageKeyPrefersIdThenLocalIdThenTime) {
  ChatMessage m;
  EXPECT_EQ(ChatController::messageKey(m), "null");
  m.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc());
  EXPECT_EQ(ChatController::messageKey(m), "1700000000123");
  m.localId = QStringLiteral("server-5");
  EXPECT_EQ(ChatController::messageKey(m), "server-5");
  m.id = 5;
  EXPECT_EQ(ChatController::messageKey(m), "5");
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
  const MessageList sorted = ChatController::sortMessages(list);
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

  const MessageList merged = ChatController::merge(cached, page);
  EXPECT_EQ(keys(merged), (std::vector<QString>{"1", "5", "loc-1", "6"}));
  EXPECT_EQ(merged[1].body, "new");
  EXPECT_FALSE(merged[1].localId.has_value());

  // The other way round the list's own copy wins (paging back).
  EXPECT_EQ(ChatController::merge(page, cached)[1].body, "old");
}

TEST(ChatSteps, ServerIdBoundsIgnoreUnconfirmedMessages) {
  EXPECT_FALSE(ChatController::latestServerId({}).has_value());
  EXPECT_FALSE(ChatController::oldestServerId(MessageList{pending("a", 1, QStringLiteral("b"))})
                   .has_value());
  const MessageList list{msg(40), pending("a", 1, QStringLiteral("b")), msg(12), msg(77)};
  EXPECT_EQ(ChatController::latestServerId(list), 77);
  EXPECT_EQ(ChatController::oldestServerId(list), 12);
}

TEST(ChatSteps, PollDelayBacksOffAndStaysAt24Seconds) {
  const std::vector<std::pair<qint64, qint64>> table{
      {-1, 3000}, {0, 3000}, {1, 6000}, {2, 12000}, {3, 24000}, {4, 24000}, {100, 24000}};
  for (const auto &[failures, ms] : table) {
    EXPECT_EQ(ChatController::nextPollDelay(failures).count(), ms) << failures;
  }
}

TEST(ChatSteps, IncomingMatching) {
  const Json envelope{{"v", 1}, {"alg", "A256GCM"}, {"iv", "aaaa"}, {"ct", "CIPHER"}};
  ChatMessage confirmed = msg(31, at(12, 0, 5), QStringLiteral("hello"));
  confirmed.userId = 1;
  ChatMessage confirmedE2e = msg(32, at(12, 0, 5), QString());
  confirmedE2e.body.reset();
  confirmedE2e.userId = 1;
  confirmedE2e.payload = Json{{"v", 1}, {"iv", "other"}, {"ct", "CIPHER"}};

  struct Case {
    const char *name;
    ChatMessage x;
    ChatMessage d;
    bool matches;
  };
  ChatMessage sentSame = msg(31, at(11, 0, 0), QStringLiteral("edited"));
  ChatMessage sentCopy = pending("l", 1, QStringLiteral("hello"));
  sentCopy.status = message_status::kSent;
  ChatMessage failedCopy = pending("l", 1, QStringLiteral("hello"));
  failedCopy.status = message_status::kFailed;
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
    EXPECT_EQ(ChatController::matchesIncoming(c.x, c.d), c.matches) << c.name;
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

  const MessageList next = ChatController::withIncoming(current, {confirmed, later, update2});
  EXPECT_EQ(keys(next), (std::vector<QString>{"1", "2", "3", "4"}));
  EXPECT_EQ(next[1].body, "edited");
  // Unchanged messages are shared with the old list, not copied.
  EXPECT_EQ(next.ref(0), current.ref(0));
}

TEST(ChatSteps, IncomingIntoAnUnsortedListSortsIt) {
  const MessageList current{msg(5, at(12, 0, 5)), msg(1, at(12, 0, 1))};
  const MessageList next = ChatController::withIncoming(current, {msg(3, at(12, 0, 3))});
  EXPECT_EQ(keys(next), (std::vector<QString>{"1", "3", "5"}));
}

// Keystrokes every 100 ms for five seconds; each scheduled signal goes out 1.2 s later and
// is replaced only by a later scheduling.
TEST(ChatSteps, FiveSecondsOfTypingGiveThreeSignals) {
  const QDateTime start = at(12, 0, 0);
  std::optional<QDateTime> last;
  std::optional<qint64> pendingAt;
  std::vector<qint64> sent;
  for (qint64 t = 0; t <= 5000; t += 100) {
    if (pendingAt && *pendingAt <= t) {
      sent.push_back(*pendingAt);
      pendingAt.reset();
    }
    const QDateTime now = start.addMSecs(t);
    if (ChatController::typingDue(last, now)) {
      last = now;
      pendingAt = t + ChatController::kTypingDelay.count();
    }
  }
  if (pendingAt) sent.push_back(*pendingAt);
  EXPECT_EQ(sent, (std::vector<qint64>{1200, 3000, 4800}));
}

TEST(ChatSteps, StateCopyWithClearsTypingOnlyOnRequest) {
  ChatState state;
  state.typingName = QStringLiteral("Анна");
  EXPECT_EQ(state.copyWith({.hasMore = true}).typingName, "Анна");
  EXPECT_EQ(state.copyWith({.typingName = QStringLiteral("Борис")}).typingName, "Борис");
  EXPECT_FALSE(
      state.copyWith({.typingName = QStringLiteral("Борис"), .clearTyping = true}).typingName);
}

// The model follows lists by row operations: a resetting model would lose the view's place.
TEST(ChatMessagesModel, FollowsChangesWithRowOperations) {
  ChatMessagesModel model([](const MessageEntry &) { return std::nullopt; },
                          [](const ChatMessage &) { return false; });
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

  MessageList list;
  for (int i = 1; i <= 1000; ++i) list.append(msg(i, at(10, 0, 0).addSecs(i)));
  model.apply(list);
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(model.rowCount(), 1000);

  // One new message at the end.
  MessageList more = ChatController::withIncoming(list, {msg(1001, at(11, 0, 0))});
  model.apply(more);
  ASSERT_EQ(inserted.size(), 2);
  EXPECT_EQ(inserted[1][1].toInt(), 1000);
  EXPECT_EQ(inserted[1][2].toInt(), 1000);

  // One message changed in the middle.
  MessageList edited = more;
  edited.refs()[500] = std::make_shared<const MessageEntry>(
      msg(501, at(10, 0, 0).addSecs(501), QStringLiteral("edited")));
  model.apply(edited);
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 500);
  EXPECT_EQ(model.data(model.index(500), ChatMessagesModel::BodyRole).toString(), "edited");

  // One removed.
  MessageList fewer = edited;
  fewer.removeIf([](const ChatMessage &m) { return m.id == 10; });
  model.apply(fewer);
  ASSERT_EQ(removed.size(), 1);
  EXPECT_EQ(removed[0][1].toInt(), 9);

  // A reload makes new entries of the same messages: nothing to signal but the real change.
  MessageList reloaded(fewer.toList());
  model.apply(reloaded);
  EXPECT_EQ(inserted.size(), 2);
  EXPECT_EQ(removed.size(), 1);
  EXPECT_EQ(changed.size(), 1);
  EXPECT_EQ(reset.size(), 0);
  EXPECT_EQ(model.rowCount(), 1000);
}

}  // namespace
}  // namespace hv
