// Every message once, in order: posts whose answer was lost are settled by their own copy and
// never posted twice, and a room opened after a long absence shows every message that came.
#include "chat_test_support.h"

#include "data/local/app_database.h"
#include "devserver.h"
#include "fake_clock.h"
#include "fault_proxy.h"
#include "scripted_ws_server.h"
#include "state/chat_controller.h"
#include "wait.h"

#include <QTest>

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::cachedRows;
using test::Client;
using test::countWhere;
using test::DevServer;
using test::FaultProxy;
using test::HoldingProxy;
using test::waitFor;
using ChatDeliveryTest = test::ChatRoomTest;

// How many messages of the room on the service carry `body` (the room holds fewer than a page).
int onService(DevServer &server, const QString &room, const DevServer::User &reader,
              const QString &body) {
  const auto answer = server.call(
      "GET", QStringLiteral("/communication/rooms/%1/messages").arg(room), reader.token);
  int n = 0;
  for (const Json &m : answer.body.at("data")) n += m.value("body", Json()) == toStd(body);
  return n;
}

int withText(const ChatController &chat, const QString &body) {
  return countWhere(chat, [&](const ChatMessage &m) { return m.body == body; });
}

bool hasFailed(const ChatController &chat, const QString &body) {
  return test::findMessage(
             chat, [&](const ChatMessage &m) { return m.body == body && m.isFailed(); }) != nullptr;
}

// Анна's client without the realtime channel (it polls on a fake clock), through a proxy that
// holds answers, in front of one that breaks them.
class LostAnswerTest : public ChatDeliveryTest {
 protected:
  LostAnswerTest() : server(DevServer::Options{.realtime = false, .extraArguments = {}}) {
    makeRoom(server);
    relay = std::make_unique<FaultProxy>(server.apiBaseUrl());
    proxy = std::make_unique<HoldingProxy>(relay->apiBaseUrl());
    client = std::make_unique<Client>(proxy->apiBaseUrl(), anna, dbPath("anna"), &clock);
  }
  ~LostAnswerTest() override { client.reset(); }

  ChatController &open() {
    ChatController &chat = client->open(room);
    EXPECT_TRUE(waitFor([&] { return chat.pollingActive() && !chat.pollInFlight(); }));
    return chat;
  }
  // The service stores the post; its answer is cut off, so the outcome is unknown here.
  void sendLost(ChatController &chat, const QString &text) {
    relay->setFault(FaultProxy::Fault::ResetMidAnswer, "POST", "/messages");
    test::wait(chat.send(text));
    ASSERT_TRUE(waitFor([&] { return hasFailed(chat, text); }));
    relay->clearFaults();
    ASSERT_EQ(onService(server, room, anna, text), 1);
  }

  DevServer server;
  test::FakeClock clock;
  std::unique_ptr<FaultProxy> relay;
  std::unique_ptr<HoldingProxy> proxy;
  std::unique_ptr<Client> client;
};

// A second identical send is still on its way when the copy of the first (lost) one comes:
// the copy settles the older, failed post, not the one in flight, which its own answer ends.
TEST_F(LostAnswerTest, ACopySettlesTheOldestPostItMayStandFor) {
  ChatController &chat = open();
  const QString text = QStringLiteral("дважды одно и то же");
  sendLost(chat, text);

  // A poll reaches the service before the second send and is answered with the first copy.
  proxy->holdNext(test::request("GET", "/messages"));
  clock.advance(3000ms);
  ASSERT_TRUE(waitFor([&] { return proxy->held() == 1; }));
  proxy->holdNext(test::request("POST", "/messages"));
  test::wait(chat.send(text));
  ASSERT_TRUE(waitFor([&] { return proxy->held() == 2; }));
  proxy->release(test::request("GET", "/messages"));
  ASSERT_TRUE(waitFor([&] { return !chat.pollInFlight(); }));
  proxy->release(test::request("POST", "/messages"));
  ASSERT_TRUE(waitFor([&] { return chat.outbox().localIds().isEmpty(); }));

  EXPECT_FALSE(hasFailed(chat, text)) << "the lost post is still offered for a retry";
  EXPECT_EQ(withText(chat, text), 2);
  EXPECT_EQ(countWhere(chat, [&](const ChatMessage &m) { return m.body == text && m.id; }), 2);
  EXPECT_EQ(onService(server, room, anna, text), 2);
}

// The other way round: the first post never reached the service (the connection closed
// before it), and the copy of a second identical one comes before that one's answer. The copy
// is the second post's: the first stays failed, to be sent again.
TEST_F(LostAnswerTest, ACopyOfANewPostDoesNotSettleAnOlderOneThatNeverArrived) {
  ChatController &chat = open();
  const QString text = QStringLiteral("одно слово");
  relay->setFault(FaultProxy::Fault::HangUp, "POST", "/messages");
  test::wait(chat.send(text));
  ASSERT_TRUE(waitFor([&] { return hasFailed(chat, text); }));
  relay->clearFaults();
  ASSERT_EQ(onService(server, room, anna, text), 0);

  proxy->holdNext(test::request("POST", "/messages"));
  test::wait(chat.send(text));
  ASSERT_TRUE(waitFor([&] { return proxy->held() == 1; }));
  clock.advance(3000ms);  // the poll brings the second post's copy first
  ASSERT_TRUE(waitFor([&] {
    return !chat.pollInFlight() &&
           countWhere(chat, [&](const ChatMessage &m) { return m.body == text && m.id; }) == 1;
  }));
  proxy->release(test::request("POST", "/messages"));
  ASSERT_TRUE(waitFor([&] { return chat.outbox().localIds().isEmpty(); }));

  EXPECT_TRUE(hasFailed(chat, text)) << "the post that never arrived passed for delivered";
  EXPECT_EQ(countWhere(chat, [&](const ChatMessage &m) { return m.body == text && m.id; }), 1);
  EXPECT_EQ(onService(server, room, anna, text), 1);
}

// "Повторить" on a post whose answer was lost looks for its copy first: found, the bubble is
// settled and nothing is posted again. A double press posts once.
TEST_F(LostAnswerTest, ARetryOfALostAnswerFindsTheCopyInsteadOfPostingAgain) {
  ChatController &chat = open();
  const QString text = QStringLiteral("ответ потерялся");
  sendLost(chat, text);
  const ChatMessage failed = *test::findMessage(
      chat, [&](const ChatMessage &m) { return m.body == text && m.isFailed(); });
  auto first = chat.retry(failed);
  auto second = chat.retry(failed);
  test::wait(std::move(first));
  test::wait(std::move(second));
  ASSERT_TRUE(waitFor([&] { return !hasFailed(chat, text); }));
  QTest::qWait(200);
  EXPECT_EQ(onService(server, room, anna, text), 1);
  EXPECT_EQ(withText(chat, text), 1);

  // A post stopped by a proxy in front of the service (a 502): the retry finds no copy and
  // posts, once however often it is pressed.
  const QString refused = QStringLiteral("не дошло");
  relay->setFault(FaultProxy::Fault::BadGateway, "POST", "/messages");
  test::wait(chat.send(refused));
  ASSERT_TRUE(waitFor([&] { return hasFailed(chat, refused); }));
  relay->clearFaults();
  const ChatMessage again = *test::findMessage(
      chat, [&](const ChatMessage &m) { return m.body == refused && m.isFailed(); });
  auto one = chat.retry(again);
  auto two = chat.retry(again);
  test::wait(std::move(one));
  test::wait(std::move(two));
  ASSERT_TRUE(waitFor([&] { return chat.outbox().localIds().isEmpty(); }));
  QTest::qWait(200);
  EXPECT_EQ(onService(server, room, anna, refused), 1);
}

// A run ended while its post was on its way; more than a page of messages came after it. At
// the next start the row is shown failed, and its retry finds the copy instead of posting.
TEST_F(ChatDeliveryTest, ALeftoverPostWhoseCopyIsOlderThanTheNewestPageIsNotPostedTwice) {
  DevServer server;
  makeRoom(server);
  const QString text = QStringLiteral("ушло перед выходом");
  {
    HoldingProxy proxy(server.apiBaseUrl());
    Client client(proxy.apiBaseUrl(), anna, dbPath("anna"));
    ChatController &chat = client.open(room);
    proxy.holdNext(test::request("POST", "/messages"));
    test::wait(chat.send(text));
    ASSERT_TRUE(waitFor([&] { return proxy.held() == 1; }));
    client.stop();
  }
  for (int i = 0; i < 60; ++i) {
    server.postMessage(boris, room, Json{{"body", "после " + std::to_string(i)}});
  }
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  ASSERT_TRUE(hasFailed(chat, text));
  const ChatMessage failed = *test::findMessage(
      chat, [&](const ChatMessage &m) { return m.body == text && m.isFailed(); });
  test::wait(chat.retry(failed));
  ASSERT_TRUE(waitFor([&] { return !hasFailed(chat, text); }));
  QTest::qWait(200);
  const auto all = server.call(
      "GET", QStringLiteral("/communication/rooms/%1/messages?limit=100").arg(room), anna.token);
  int copies = 0;
  for (const Json &m : all.body.at("data")) copies += m.value("body", Json()) == toStd(text);
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(withText(chat, text), 1);
}

// A post the service refused is cached as failed: the next start shows it failed and no
// message of the room passes for it.
TEST_F(ChatDeliveryTest, ARefusedPostIsCachedAsFailed) {
  DevServer server;
  makeRoom(server);
  const QString text = QStringLiteral("молчать");
  {
    Client annaClient(server, anna, dbPath("anna"));
    Client borisClient(server, boris, dbPath("boris"));
    test::wait(annaClient.open(room).muteMember(boris.id));
    ChatController &chat = borisClient.open(room);
    test::wait(chat.send(text));
    ASSERT_TRUE(waitFor([&] { return hasFailed(chat, text); }));
    ASSERT_TRUE(waitFor([&] {
      const auto rows = cachedRows(dbPath("boris"), room);
      return rows.size() == 1 && rows.front().status == message_status::kFailed;
    }));
  }
  Client borisClient(server, boris, dbPath("boris"));
  ChatController &chat = borisClient.open(room);
  EXPECT_TRUE(hasFailed(chat, text));
  EXPECT_EQ(withText(chat, text), 1);
}

// 120 messages came while the client was closed, more than the newest page: paging back from
// the room's opening brings every one of them, once and in order, and the cached ones after.
TEST_F(ChatDeliveryTest, MessagesPostedWhileAwayAreAllThereOnceInOrder) {
  DevServer server;
  makeRoom(server);
  QStringList expected;
  for (int i = 0; i < 5; ++i) {
    const QString body = QStringLiteral("до %1").arg(i);
    server.postMessage(boris, room, Json{{"body", toStd(body)}});
    expected << body;
  }
  {
    Client client(server, anna, dbPath("anna"));
    ASSERT_EQ(client.open(room).value()->messages.size(), 5);
  }
  for (int i = 0; i < 120; ++i) {
    const QString body = QStringLiteral("пока не было %1").arg(i);
    server.postMessage(boris, room, Json{{"body", toStd(body)}});
    expected << body;
  }
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first start" : "next start");
    Client client(server, anna, dbPath("anna"));
    ChatController &chat = client.open(room);
    for (int i = 0; i < 10 && chat.hasMore(); ++i) test::wait(chat.loadOlder());
    QStringList shown;
    for (const ChatMessage &m : chat.value()->messages) shown << m.body.value_or(QString());
    EXPECT_EQ(shown, expected);
  }
}

// A message deleted while an older page that holds it is on its way stays deleted: in the
// list and in the cache.
TEST_F(ChatDeliveryTest, ADeletionWinsOverAPageFetchedBeforeIt) {
  DevServer server;
  makeRoom(server);
  const qint64 doomedId =
      server.postMessage(boris, room, Json{{"body", "удалят"}}).at("id").get<qint64>();
  for (int i = 0; i < 60; ++i) {
    server.postMessage(boris, room, Json{{"body", "потом " + std::to_string(i)}});
  }
  HoldingProxy proxy(server.apiBaseUrl());
  Client client(proxy.apiBaseUrl(), anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected() && !chat.pollInFlight(); }));
  ASSERT_TRUE(chat.hasMore());

  proxy.holdNext(test::request("GET", "/messages"));
  auto older = chat.loadOlder();
  ASSERT_TRUE(waitFor([&] { return proxy.held() == 1; }));
  const auto deleted = server.call(
      "DELETE", QStringLiteral("/communication/rooms/%1/messages/%2").arg(room).arg(doomedId),
      boris.token);
  ASSERT_LT(deleted.status, 300) << deleted.body.dump();
  QTest::qWait(500);  // the channel brings the deletion
  proxy.release([](const QByteArray &, const QByteArray &) { return true; });
  test::wait(std::move(older));
  ASSERT_TRUE(waitFor([&] { return !chat.loadingOlder(); }));
  EXPECT_EQ(withText(chat, QStringLiteral("удалят")), 0);
  EXPECT_EQ(withText(chat, QStringLiteral("потом 0")), 1);
  QTest::qWait(200);
  for (const CachedMessage &row : cachedRows(dbPath("anna"), room)) {
    EXPECT_NE(row.serverId, doomedId) << "the deleted message was cached again";
  }
}

}  // namespace
}  // namespace hv
