// Answers that arrive after the chat holder's build they belong to has ended: at sign-out
// or during a rebuild. A proxy in front of the development service holds them back.
#include "chat_test_support.h"

#include "devserver.h"
#include "fake_clock.h"
#include "scripted_ws_server.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "wait.h"

#include <QTest>

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::cachedRows;
using test::Client;
using test::countWhere;
using test::DevServer;
using test::findMessage;
using test::HoldingProxy;
using test::waitFor;
using test::withBody;
using ChatSessionTest = test::ChatRoomTest;

const HoldingProxy::Pick kAny = [](const QByteArray &, const QByteArray &) { return true; };

bool settledSend(const ChatController &chat, const QString &localId) {
  const ChatOutbox::Send *send = chat.outbox().find(localId);
  return send && send->settled();
}

TEST_F(ChatSessionTest, APostAnsweredAfterSignOutStaysOutOfTheRoomAndTheCache) {
  DevServer server;
  makeRoom(server);
  HoldingProxy proxy(server.apiBaseUrl());
  Client client(proxy.apiBaseUrl(), anna, dbPath("anna"));
  ChatController &chat = client.open(room);

  proxy.holdNext(test::request("POST", "/messages"));
  test::wait(chat.send(QStringLiteral("перед выходом")));
  const QString localId = *chat.value()->messages.last().localId;
  ASSERT_TRUE(waitFor([&] { return proxy.held() == 1; }));

  test::wait(client.providers->authController().logout());
  ASSERT_TRUE(waitFor([&] { return chat.hasError(); }));
  proxy.release(kAny);
  ASSERT_TRUE(waitFor([&] { return settledSend(chat, localId); }));
  QTest::qWait(100);  // what the answer would go on to do

  EXPECT_TRUE(chat.hasError());
  EXPECT_FALSE(chat.isLoading());
  EXPECT_EQ(chat.errorMessage(), "Требуется вход в клуб.");
  EXPECT_TRUE(cachedRows(dbPath("anna"), room).isEmpty());
}

TEST_F(ChatSessionTest, APollAnsweredAfterSignOutIsDropped) {
  DevServer server(DevServer::Options{.realtime = false, .extraArguments = {}});
  makeRoom(server);
  test::FakeClock clock;
  HoldingProxy proxy(server.apiBaseUrl());
  Client client(proxy.apiBaseUrl(), anna, dbPath("anna"), &clock);
  ChatController &chat = client.open(room);
  ASSERT_TRUE(waitFor([&] { return chat.pollingActive() && !chat.pollInFlight(); }));

  server.postMessage(boris, room, test::body("после выхода"));
  proxy.holdNext(test::request("GET", "/messages"));
  ASSERT_TRUE(clock.fireNext());
  ASSERT_TRUE(chat.pollInFlight());
  ASSERT_TRUE(waitFor([&] { return proxy.held() == 1; }));

  test::wait(client.providers->authController().logout());
  ASSERT_TRUE(waitFor([&] { return chat.hasError(); }));
  EXPECT_FALSE(chat.pollInFlight());  // the session of the old build ended with it
  proxy.release(kAny);
  ASSERT_EQ(proxy.released(), 1);
  QTest::qWait(200);  // the answer reaches the client

  EXPECT_TRUE(chat.hasError());
  EXPECT_EQ(withBody(chat, "после выхода"), nullptr);
  EXPECT_TRUE(cachedRows(dbPath("anna"), room).isEmpty());
  EXPECT_FALSE(chat.pollingActive());
}

// A post whose answer arrives while the holder rebuilds ends its bubble in the rebuilt
// state, confirmed or failed with the service's text, and publishes nothing meanwhile.
TEST_F(ChatSessionTest, APostAnsweredDuringARebuildEndsItsBubbleInTheNewState) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "confirmed");
    DevServer server;
    makeRoom(server);
    HoldingProxy proxy(server.apiBaseUrl());
    Client annaClient(server, anna, dbPath(refused ? "anna-r" : "anna"));
    Client borisClient(proxy.apiBaseUrl(), boris, dbPath(refused ? "boris-r" : "boris"));
    ChatController &chat = borisClient.open(room);
    QString serviceText;
    if (refused) {
      test::wait(annaClient.open(room).muteMember(boris.id));
      serviceText = QString::fromStdString(
          server
              .call("POST", QStringLiteral("/communication/rooms/%1/messages").arg(room),
                    boris.token, test::body("проба"))
              .body.at("message")
              .get<std::string>());
    }

    proxy.holdNext(test::request("POST", "/messages"));
    test::wait(chat.send(QStringLiteral("сквозь перестройку")));
    const QString localId = *chat.value()->messages.last().localId;
    ASSERT_TRUE(waitFor([&] { return proxy.held() == 1; }));

    proxy.holdNext(test::request("GET", "/communication/rooms/" + room.toUtf8()));
    chat.rebuild();
    ASSERT_TRUE(waitFor([&] { return proxy.held() == 2; }));
    proxy.release(test::request("POST", "/messages"));
    ASSERT_TRUE(waitFor([&] { return settledSend(chat, localId); }));
    EXPECT_TRUE(chat.isLoading());  // nothing published over the running build

    proxy.release(kAny);
    ASSERT_TRUE(waitFor([&] { return !chat.isLoading(); }));
    ASSERT_FALSE(chat.hasError()) << chat.errorMessage().toStdString();
    EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "сквозь перестройку"; }),
              1);
    const ChatMessage *shown = withBody(chat, "сквозь перестройку");
    ASSERT_NE(shown, nullptr);
    if (refused) {
      EXPECT_TRUE(shown->isFailed());
      EXPECT_EQ(shown->error, serviceText);
      EXPECT_EQ(shown->localId, localId);
    } else {
      EXPECT_EQ(shown->status, "sent");
      EXPECT_TRUE(shown->id.has_value());
      EXPECT_TRUE(shown->canEdit);
    }
    EXPECT_TRUE(chat.outbox().localIds().isEmpty());
  }
}

// The realtime copy of the member's own post can confirm it before the post's answer does;
// a run that ends then must leave the message cached as sent, once, not still sending (the
// next start would take such a row for a lost post and show it failed beside its copy).
TEST_F(ChatSessionTest, APostConfirmedByItsRealtimeCopyIsCachedAsSentOnce) {
  DevServer server;
  makeRoom(server);
  HoldingProxy proxy(server.apiBaseUrl());
  const QString text = QStringLiteral("копия раньше ответа");
  {
    Client client(proxy.apiBaseUrl(), anna, dbPath("anna"));
    ChatController &chat = client.open(room);
    ASSERT_TRUE(waitFor([&] { return chat.value()->realtimeConnected; }));
    proxy.holdNext(test::request("POST", "/messages"));
    test::wait(chat.send(text));
    ASSERT_TRUE(waitFor([&] {
      const ChatMessage *m = withBody(chat, text);
      return proxy.held() == 1 && m && m->id && m->status == "sent";
    }));
    const auto rowsNow = [&] {
      QStringList rows;
      for (const CachedMessage &row : cachedRows(dbPath("anna"), room)) {
        if (row.body == text) rows.append(row.status + (row.serverId ? " id" : " no id"));
      }
      return rows;
    };
    EXPECT_TRUE(waitFor([&] { return rowsNow() == QStringList{QStringLiteral("sent id")}; }))
        << rowsNow().join(u',').toStdString();
    client.stop();  // the answer is still held
  }
  Client next(server, anna, dbPath("anna"));
  ChatController &chat = next.open(room);
  EXPECT_EQ(countWhere(chat, [&](const ChatMessage &m) { return m.body == text; }), 1);
  const ChatMessage *shown = withBody(chat, text);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->status, "sent");
  EXPECT_TRUE(shown->id.has_value());
}

// A message sent while the holder rebuilds is shown by the rebuilt state.
TEST_F(ChatSessionTest, ASendDuringARebuildJoinsTheRebuiltState) {
  DevServer server;
  makeRoom(server);
  HoldingProxy proxy(server.apiBaseUrl());
  Client client(proxy.apiBaseUrl(), anna, dbPath("anna"));
  ChatController &chat = client.open(room);

  proxy.holdNext(test::request("GET", "/communication/rooms/" + room.toUtf8()));
  chat.rebuild();
  ASSERT_TRUE(waitFor([&] { return proxy.held() == 1; }));
  test::wait(chat.send(QStringLiteral("пока грузится")));
  EXPECT_TRUE(chat.isLoading());
  proxy.release(kAny);
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(chat, "пока грузится");
    return !chat.isLoading() && m && m->id && m->status == "sent";
  }));
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "пока грузится"; }), 1);
}

}  // namespace
}  // namespace hv
