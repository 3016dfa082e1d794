// The client killed at the worst moments, and started again on the same cache file and
// sign-in: what the member wrote is neither lost nor posted twice, and the cache stays whole.
// The killed runs are hv_crash_child processes with the real keyring; the next start is
// this process, with the token those runs stored.
#include "core/api_exception.h"
#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "devserver.h"
#include "durability_support.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/providers.h"
#include "test_providers.h"
#include "wait.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace hv::test {
namespace {

// The next start: a provider container on the same cache file that restores the sign-in
// a killed run stored in the keyring.
class NextStart {
 public:
  NextStart(const QString &api, const QString &dbPath) {
    providers = TestProviders(api).database(dbPath).make();
    AuthController &auth = providers->authController();
    if (!waitUntil([&] { return auth.value() && !auth.isLoading(); }) || !auth.signedIn()) {
      throw std::runtime_error("the stored sign-in was not restored");
    }
  }
  ~NextStart() {
    QTest::qWait(200);  // background read marks and list refreshes end first
  }
  ChatController &open(const QString &room) {
    ChatController &chat = providers->chatController(room);
    if (!waitUntil([&] { return chat.value() && !chat.isLoading(); })) {
      throw std::runtime_error("room did not load: " + chat.errorMessage().toStdString());
    }
    return chat;
  }
  std::unique_ptr<Providers> providers;
};

QList<ChatMessage> shownWithBody(const ChatController &chat, const QString &body) {
  QList<ChatMessage> out;
  if (!chat.value()) return out;
  for (const ChatMessage &m : chat.value()->messages) {
    if (m.body == body) out.append(m);
  }
  return out;
}

int countOf(const QStringList &list, const QString &text) { return int(list.count(text)); }

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    anna = server.createUser(QStringLiteral("Анна"));
    room = server.createRoomId(anna, QStringLiteral("Комната"), false);
  }
  QString dbPath() const { return dir.filePath(QStringLiteral("halvarn.sqlite")); }
  QStringList signIn() const {
    return {QStringLiteral("--email"), anna.email, QStringLiteral("--password"), anna.password};
  }
  QStringList rowsWithBody(const QString &body, const QString &column) const {
    return selectTexts(
        dbPath(),
        QStringLiteral("SELECT %1 FROM cached_messages WHERE body = '%2'").arg(column, body));
  }

  DevServer server;
  QTemporaryDir dir;
  DevServer::User anna;
  QString room;
};

// ---- killed while a post is in flight --------------------------------------------------

struct MidSendCase {
  const char *name;
  PostHoldingProxy::Hold hold;
  bool sameTextBefore;  // the member had sent the same text earlier, and it was confirmed
  bool shownFailed;     // the next start shows the message failed, to be retried
  int copiesOnService;  // once the member retried where that was offered
};

class KilledMidSend : public CrashTest, public ::testing::WithParamInterface<MidSendCase> {};

TEST_P(KilledMidSend, NextStartShowsItOnceAndARetryPostsItOnce) {
  const MidSendCase c = GetParam();
  const QString text = QStringLiteral("ок, буду в 19:00");
  PostHoldingProxy proxy(server.apiBaseUrl(), c.hold, c.sameTextBefore ? 1 : 0);
  {
    QStringList args{QStringLiteral("send"),
                     QStringLiteral("--api"),
                     proxy.apiBaseUrl(),
                     QStringLiteral("--db"),
                     dbPath(),
                     QStringLiteral("--room"),
                     room,
                     QStringLiteral("--text"),
                     text};
    args << signIn();
    if (c.sameTextBefore) args << QStringLiteral("--first") << text;
    ChildRun child(args);
    ASSERT_FALSE(child.waitForLine(QStringLiteral("stored ")).isEmpty())
        << child.output().constData();
    ASSERT_TRUE(waitUntil([&] { return proxy.held() == 1; }));
    child.kill();
  }
  // The message the member saw go out is in the cache, still marked as being sent. Once the
  // service holds it, its realtime copy may have reached the run first and confirmed the row.
  const QStringList statuses = rowsWithBody(text, QStringLiteral("status"));
  EXPECT_EQ(statuses.size(), (c.sameTextBefore ? 2 : 1)) << statuses.join(u' ').toStdString();
  if (c.hold == PostHoldingProxy::Hold::Request) {
    EXPECT_EQ(statuses.count(QStringLiteral("sending")), 1);
  } else {
    EXPECT_LE(statuses.count(QStringLiteral("sending")), 1);
  }

  const int before = c.sameTextBefore ? 1 : 0;
  const int onServiceAtKill = before + (c.hold == PostHoldingProxy::Hold::Answer ? 1 : 0);
  EXPECT_EQ(countOf(serviceBodies(server, anna, room), text), onServiceAtKill);
  {
    NextStart next(server.apiBaseUrl(), dbPath());
    ChatController &chat = next.open(room);
    const QList<ChatMessage> shown = shownWithBody(chat, text);
    int failed = 0;
    int sent = 0;
    std::optional<ChatMessage> toRetry;
    for (const ChatMessage &m : shown) {
      if (m.isFailed()) {
        ++failed;
        toRetry = m;
      }
      if (m.id && m.status == message_status::kSent) ++sent;
    }
    EXPECT_EQ(failed, c.shownFailed ? 1 : 0);
    EXPECT_EQ(sent, onServiceAtKill);
    EXPECT_EQ(shown.size(), onServiceAtKill + (c.shownFailed ? 1 : 0));
    if (toRetry) {
      EXPECT_TRUE(toRetry->localId.has_value());
      wait(chat.retry(*toRetry));
      ASSERT_TRUE(waitUntil([&] {
        const QList<ChatMessage> now = shownWithBody(chat, text);
        return std::all_of(now.begin(), now.end(),
                           [](const ChatMessage &m) { return m.id.has_value(); });
      }));
      // The answer's row replaces the optimistic one in the cache.
      ASSERT_TRUE(waitUntil([&] {
        return rowsWithBody(text, QStringLiteral("status")).count(QStringLiteral("sending")) == 0;
      }));
    }
    EXPECT_EQ(shownWithBody(chat, text).size(), c.copiesOnService);
  }
  EXPECT_EQ(countOf(serviceBodies(server, anna, room), text), c.copiesOnService);
  // A further start neither brings a stale bubble back nor shows a copy twice.
  NextStart again(server.apiBaseUrl(), dbPath());
  ChatController &chat = again.open(room);
  const QList<ChatMessage> shown = shownWithBody(chat, text);
  EXPECT_EQ(shown.size(), c.copiesOnService);
  for (const ChatMessage &m : shown) EXPECT_TRUE(m.id.has_value() && !m.isFailed());
  EXPECT_EQ(rowsWithBody(text, QStringLiteral("local_id")).size(), c.copiesOnService);
}

INSTANTIATE_TEST_SUITE_P(
    Durability, KilledMidSend,
    ::testing::Values(MidSendCase{"post_never_reached_the_service", PostHoldingProxy::Hold::Request,
                                  false, true, 1},
                      MidSendCase{"answer_never_came_back", PostHoldingProxy::Hold::Answer, false,
                                  false, 1},
                      MidSendCase{"same_text_sent_before_post_lost",
                                  PostHoldingProxy::Hold::Request, true, true, 2},
                      MidSendCase{"same_text_sent_before_answer_lost",
                                  PostHoldingProxy::Hold::Answer, true, false, 2}),
    [](const ::testing::TestParamInfo<MidSendCase> &info) { return std::string(info.param.name); });

// ---- killed while pages are written ----------------------------------------------------

class KilledWritingPages : public CrashTest, public ::testing::WithParamInterface<int> {};

TEST_P(KilledWritingPages, NextStartReadsAWholeCache) {
  const int extraPages = GetParam();
  {
    ChildRun child({QStringLiteral("pages"), QStringLiteral("--db"), dbPath(),
                    QStringLiteral("--room"), room, QStringLiteral("--text"), QStringLiteral("p")});
    // Killed somewhere inside a later page's transaction or between two of them.
    ASSERT_FALSE(child.waitForLine(QStringLiteral("page %1").arg(extraPages)).isEmpty());
    QThread::usleep(unsigned(700 * extraPages));
    child.kill();
    ASSERT_FALSE(child.lines().isEmpty());
    const int lastCommitted = child.lines().last().mid(5).toInt();
    EXPECT_EQ(integrityCheck(dbPath()), QStringLiteral("ok"));
    const QStringList counts = selectTexts(
        dbPath(),
        QStringLiteral("SELECT count(*) FROM cached_messages "
                       "GROUP BY substr(local_id, 3, instr(substr(local_id, 3), '-') - 1)"));
    for (const QString &n : counts) EXPECT_EQ(n, QStringLiteral("50")) << "a page half written";
    // Every page the child saw committed is there.
    EXPECT_GE(int(counts.size()), lastCommitted + 1);
  }
  // The chat holder opens the room from that file and writes to it again.
  // The next start signs in with the keyring's token; this test's child never signed in.
  wait(PlatformSecureStore().write(SecureKeys::kAuthToken, anna.token));
  NextStart next(server.apiBaseUrl(), dbPath());
  ChatController &chat = next.open(room);
  EXPECT_EQ(chat.value()->messages.size(), AppDatabase::kRoomReadLimit);
  wait(chat.send(QStringLiteral("после сбоя")));
  ASSERT_TRUE(waitUntil([&] {
    const QList<ChatMessage> shown = shownWithBody(chat, QStringLiteral("после сбоя"));
    return shown.size() == 1 && shown.first().id.has_value();
  }));
  EXPECT_EQ(integrityCheck(dbPath()), QStringLiteral("ok"));
}

INSTANTIATE_TEST_SUITE_P(Durability, KilledWritingPages, ::testing::Values(1, 2, 3, 5, 8, 13));

// ---- two runs of the same account on one cache file ------------------------------------

TEST_F(CrashTest, TwoClientsOnOneCacheFileLoseNoRows) {
  const int count = 15;
  std::vector<std::unique_ptr<ChildRun>> runs;
  for (const char *prefix : {"первый ", "второй "}) {
    QStringList args{QStringLiteral("chatter"),
                     QStringLiteral("--api"),
                     server.apiBaseUrl(),
                     QStringLiteral("--db"),
                     dbPath(),
                     QStringLiteral("--room"),
                     room,
                     QStringLiteral("--text"),
                     QString::fromUtf8(prefix),
                     QStringLiteral("--count"),
                     QString::number(count)};
    args << signIn();
    runs.push_back(std::make_unique<ChildRun>(args));
  }
  for (auto &run : runs) ASSERT_EQ(run->waitForExit(), 0) << run->output().constData();
  EXPECT_EQ(integrityCheck(dbPath()), QStringLiteral("ok"));
  const QStringList onService = serviceBodies(server, anna, room);
  EXPECT_EQ(onService.size(), 2 * count);
  const QStringList cachedBodies = selectTexts(
      dbPath(), QStringLiteral("SELECT body FROM cached_messages WHERE server_id IS NOT NULL"));
  for (const char *prefix : {"первый ", "второй "}) {
    for (int i = 0; i < count; ++i) {
      const QString text = QString::fromUtf8(prefix) + QString::number(i);
      EXPECT_EQ(countOf(onService, text), 1) << text.toStdString();
      EXPECT_EQ(countOf(cachedBodies, text), 1) << text.toStdString();
    }
  }
  // Printed as text, so that a failure names the rows.
  EXPECT_EQ(selectTexts(dbPath(), QStringLiteral("SELECT local_id || ' ' || status || ' ' || "
                                                 "COALESCE(server_id, '-') || ' ' || body "
                                                 "FROM cached_messages WHERE status <> 'sent'"))
                .join(u'\n')
                .toStdString(),
            std::string());
}

TEST_F(CrashTest, TwoWritersOfPagesOnOneCacheFileLoseNoRows) {
  const int pages = 30;
  std::vector<std::unique_ptr<ChildRun>> runs;
  for (const char *prefix : {"a", "b"}) {
    runs.push_back(std::make_unique<ChildRun>(
        QStringList{QStringLiteral("pages"), QStringLiteral("--db"), dbPath(),
                    QStringLiteral("--room"), room, QStringLiteral("--text"),
                    QString::fromLatin1(prefix), QStringLiteral("--count"), QString::number(pages)},
        QProcessEnvironment::systemEnvironment(), true));
  }
  for (auto &run : runs) ASSERT_EQ(run->waitForExit(), 0) << run->output().constData();
  EXPECT_EQ(integrityCheck(dbPath()), QStringLiteral("ok"));
  for (const char *prefix : {"a", "b"}) {
    EXPECT_EQ(selectTexts(dbPath(), QStringLiteral("SELECT count(*) FROM cached_messages WHERE "
                                                   "local_id LIKE '%1-%'")
                                        .arg(QString::fromLatin1(prefix))),
              QStringList{QString::number(pages * 50)});
  }
}

}  // namespace
}  // namespace hv::test
