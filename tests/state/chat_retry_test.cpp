// Retrying and confirming the member's own messages: a refused retry keeps the failed text,
// a failed message can be discarded, and one incoming copy confirms exactly one bubble.
#include "chat_test_support.h"

#include "core/api_exception.h"
#include "data/local/app_database.h"
#include "devserver.h"
#include "scripted_ws_server.h"
#include "state/chat_controller.h"
#include "wait.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace hv {
namespace {

using test::cachedRows;
using test::Client;
using test::countWhere;
using test::DevServer;
using test::waitFor;
using ChatRetryTest = test::ChatRoomTest;

// Борис, muted by Анна, has one failed message in the room; returns it.
ChatMessage failedSend(DevServer &server, const QString &room, Client &anna, Client &boris,
                       const DevServer::User &borisUser, const QString &text) {
  ChatController &annaChat = anna.open(room);
  ChatController &borisChat = boris.open(room);
  test::wait(annaChat.muteMember(borisUser.id));
  test::wait(borisChat.send(text));
  EXPECT_TRUE(waitFor([&] {
    const ChatMessage *m = test::findMessage(
        borisChat, [&](const ChatMessage &x) { return x.isFailed() && x.localId; });
    return m != nullptr;
  }));
  (void)server;
  return *test::findMessage(borisChat, [](const ChatMessage &x) { return x.isFailed(); });
}

TEST_F(ChatRetryTest, AnEncryptedRetryWithoutTheKeyKeepsTheFailedMessage) {
  DevServer server;
  makeRoom(server, true);
  Client annaClient(server, anna, dbPath("anna"));
  Client borisClient(server, boris, dbPath("boris"));
  ChatController &borisChat = borisClient.open(room);
  test::wait(borisChat.setE2eKey(QStringLiteral("общий-ключ-комнаты")));
  ChatController &annaChat = annaClient.open(room);
  test::wait(annaChat.setE2eKey(QStringLiteral("общий-ключ-комнаты")));

  const ChatMessage failed =
      failedSend(server, room, annaClient, borisClient, boris, QStringLiteral("тайное"));
  ASSERT_TRUE(failed.isE2e);
  test::wait(annaChat.unmuteMember(boris.id));

  // Without the key the text cannot go out again: the retry is refused and nothing is lost.
  test::wait(borisChat.forgetE2eKey());
  const auto refused = test::apiFailure([&] { test::wait(borisChat.retry(failed)); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(
      countWhere(borisChat, [&](const ChatMessage &m) { return m.localId == failed.localId; }), 1);
  const auto rows = cachedRows(dbPath("boris"), room);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                          [&](const CachedMessage &r) { return r.localId == *failed.localId; }));

  // With the key back the retry sends it, and only then the failed copy goes.
  test::wait(borisChat.setE2eKey(QStringLiteral("общий-ключ-комнаты")));
  test::wait(borisChat.retry(failed));
  EXPECT_EQ(
      countWhere(borisChat, [&](const ChatMessage &m) { return m.localId == failed.localId; }), 0);
  ASSERT_TRUE(waitFor([&] {
    return countWhere(borisChat, [](const ChatMessage &m) {
             return m.isE2e && m.id && m.status == "sent";
           }) == 1;
  }));
}

TEST_F(ChatRetryTest, AFailedMessageCanBeDiscardedWithoutSending) {
  DevServer server;
  makeRoom(server);
  Client annaClient(server, anna, dbPath("anna"));
  Client borisClient(server, boris, dbPath("boris"));
  const ChatMessage failed =
      failedSend(server, room, annaClient, borisClient, boris, QStringLiteral("передумал"));
  ChatController &borisChat = borisClient.open(room);
  test::wait(borisChat.discardFailed(*failed.localId));
  EXPECT_EQ(countWhere(borisChat, [](const ChatMessage &m) { return m.body == "передумал"; }), 0);
  ASSERT_TRUE(waitFor([&] {
    const auto rows = cachedRows(dbPath("boris"), room);
    return std::none_of(rows.begin(), rows.end(),
                        [&](const CachedMessage &r) { return r.localId == *failed.localId; });
  }));
  // Nothing reached the service.
  const auto page =
      server.call("GET", QStringLiteral("/communication/rooms/%1/messages").arg(room), anna.token);
  EXPECT_EQ(page.body.dump().find("передумал"), std::string::npos);
}

TEST_F(ChatRetryTest, TwoQuickIdenticalSendsKeepBothBubbles) {
  DevServer server;
  makeRoom(server);
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  test::wait(chat.send(QStringLiteral("да")));
  test::wait(chat.send(QStringLiteral("да")));
  // Each incoming copy confirms one bubble: two sent copies, none left sending or failed.
  ASSERT_TRUE(waitFor([&] {
    return countWhere(chat, [](const ChatMessage &m) {
             return m.body == "да" && m.id && m.status == "sent";
           }) == 2;
  }));
  QTest::qWait(300);
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "да"; }), 2);
  ASSERT_TRUE(waitFor([&] {
    const auto rows = cachedRows(dbPath("anna"), room);
    return std::count_if(rows.begin(), rows.end(), [](const CachedMessage &r) {
             return r.body == "да" && r.status == "sent";
           }) == 2;
  }));
}

// A cache file left with another member's unsent messages (a run that ended before its
// sign-out cleared it) shows the next member none of them, and none goes out under their
// name.
TEST_F(ChatRetryTest, AnotherMembersUnsentMessagesAreNeitherShownNorSent) {
  DevServer server;
  makeRoom(server);
  const QString path = dbPath("shared");
  ChatMessage left;
  left.roomPublicId = room;
  left.userId = anna.id;
  left.userName = QStringLiteral("Анна");
  left.createdAt = QDateTime::currentDateTimeUtc();
  ChatMessage sending = left;
  sending.localId = QStringLiteral("anna-sending");
  sending.body = QStringLiteral("черновик Анны");
  sending.status = QStringLiteral("sending");
  ChatMessage failed = left;
  failed.localId = QStringLiteral("anna-failed");
  failed.body = QStringLiteral("неотправленное Анны");
  failed.status = QStringLiteral("failed");
  {
    AppDatabase db(path);
    test::wait(db.upsertMessages({sending, failed}));
  }

  Client client(server, boris, path);
  ChatController &chat = client.open(room);
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.userId && m.localId; }), 0);
  // Asked to retry it all the same (a row handed on from before), nothing is posted.
  test::wait(chat.retry(failed));
  test::wait(chat.retry(sending));
  QTest::qWait(200);
  const auto onService =
      server.call("GET", QStringLiteral("/communication/rooms/%1/messages").arg(room), boris.token);
  EXPECT_TRUE(onService.body.at("data").empty()) << onService.body.dump();
  EXPECT_TRUE(waitFor([&] { return cachedRows(path, room).isEmpty(); }));
}

}  // namespace
}  // namespace hv
