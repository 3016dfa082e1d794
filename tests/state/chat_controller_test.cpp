// The chat holder loading a room and keeping it current, against the development service.
#include "chat_test_support.h"
#include "test_providers.h"

#include "core/api_exception.h"
#include "core/realtime/reverb_client.h"
#include "data/local/app_database.h"
#include "devserver.h"
#include "fake_clock.h"
#include "scripted_ws_server.h"
#include "state/chat_controller.h"
#include "wait.h"

#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <vector>

namespace hv {
namespace {

using test::cachedRows;
using test::Client;
using test::countWhere;
using test::DevServer;
using test::findMessage;
using test::waitFor;
using test::withBody;
using ChatControllerTest = test::ChatRoomTest;

Json body(const char *text) { return test::body(text); }

TEST_F(ChatControllerTest, BuildWhileSignedOutFailsWith401) {
  DevServer server;
  test::MemorySecureStore store;
  Providers providers(
      test::TestProviders(server.apiBaseUrl()).database(dbPath("signed-out")).store(&store));
  ChatController &chat = providers.chatController(QStringLiteral("any"));
  ASSERT_TRUE(waitFor([&] { return chat.hasError(); }));
  ASSERT_TRUE(chat.state().error());
  const auto failure = test::apiFailure([&] { std::rethrow_exception(chat.state().error()); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->statusCode(), 401);
  EXPECT_EQ(failure->message(), "Требуется вход в клуб.");
  EXPECT_FALSE(chat.hasValue());
  EXPECT_EQ(chat.realtimeClient(), nullptr);
}

TEST_F(ChatControllerTest, OpensFromCacheMergedWithTheNewestPage) {
  DevServer server;
  makeRoom(server);
  const qint64 first = server.postMessage(boris, room, body("первое")).at("id").get<qint64>();
  const qint64 second = server.postMessage(boris, room, body("второе")).at("id").get<qint64>();

  // Cached from an earlier run: an older copy of the second message and one the page no
  // longer holds.
  ChatMessage stale;
  stale.id = second;
  stale.roomPublicId = room;
  stale.userId = boris.id;
  stale.body = QStringLiteral("устаревшее");
  stale.createdAt = QDateTime::currentDateTime().addSecs(-30);
  ChatMessage gone = stale;
  gone.id = 900000;
  gone.body = QStringLiteral("из кэша");
  gone.createdAt = QDateTime::currentDateTime().addSecs(-3600);
  {
    AppDatabase db(dbPath("anna"));
    test::wait(db.upsertMessages({stale, gone}));
  }

  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  const ChatState &state = *chat.value();
  EXPECT_EQ(state.room.name, "Комната");
  EXPECT_EQ(state.members.size(), 2);
  EXPECT_TRUE(state.canModerate);
  EXPECT_TRUE(state.e2eUnlocked);
  EXPECT_FALSE(state.e2eKeySaved);
  EXPECT_FALSE(state.hasMore);
  ASSERT_EQ(state.messages.size(), 3);
  EXPECT_EQ(state.messages[0].body, "из кэша");
  EXPECT_FALSE(state.messages[0].canDelete);  // cached rows allow nothing
  EXPECT_EQ(state.messages[1].id, first);
  EXPECT_EQ(state.messages[2].body, "второе");  // the page wins over the cache
  EXPECT_EQ(chat.messagesModel()->rowCount(), 3);

  // Realtime takes over; nothing polls.
  ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }));
  EXPECT_FALSE(chat.pollingActive());
  // The page went to the cache.
  const QList<CachedMessage> rows = cachedRows(dbPath("anna"), room);
  EXPECT_EQ(rows.size(), 3);
  // The room was marked read for Анна.
  EXPECT_TRUE(waitFor([&] {
    const auto rooms = server.call("GET", "/communication/rooms", anna.token).body.at("data");
    return rooms.size() == 1 && rooms[0].value("unread_count", -1) == 0;
  }));
}

TEST_F(ChatControllerTest, LiveMessagesFromAnotherMemberOverRealtime) {
  DevServer server;
  makeRoom(server);
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }));

  const qint64 id = server.postMessage(boris, room, body("живое")).at("id").get<qint64>();
  ASSERT_TRUE(waitFor([&] { return withBody(chat, "живое") != nullptr; }));
  const ChatMessage &m = *withBody(chat, "живое");
  EXPECT_EQ(m.id, id);
  EXPECT_FALSE(m.canEdit);   // not Анна's
  EXPECT_TRUE(m.canDelete);  // Анна moderates her room
  EXPECT_FALSE(chat.pollingActive());
  EXPECT_TRUE(waitFor([&] { return cachedRows(dbPath("anna"), room).size() == 1; }));
  // Whether Анна has read it is the page's to say (it sees the list): the holder, which
  // outlives the page, leaves the count alone.
  const auto rooms = server.call("GET", "/communication/rooms", anna.token).body.at("data");
  EXPECT_EQ(rooms[0].value("unread_count", -1), 1);
}

TEST_F(ChatControllerTest, PollsWhenRealtimeIsDisabledWithBackOffAndRecovery) {
  DevServer server(DevServer::Options{.realtime = false, .extraArguments = {}});
  makeRoom(server);
  test::FakeClock clock;
  Client client(server, anna, dbPath("anna"), &clock);
  ChatController &chat = client.open(room);
  auto pollDone = [&] { return waitFor([&] { return !chat.pollInFlight(); }); };

  // Realtime off: status false and an immediate poll, then one every 3 s.
  ASSERT_TRUE(pollDone());
  ASSERT_TRUE(waitFor([&] { return chat.pollingActive() && clock.activeTimers() == 1; }));
  EXPECT_FALSE(chat.realtimeConnected());
  EXPECT_EQ(clock.starts.back().count(), 3000);

  server.postMessage(boris, room, body("опрос"));
  ASSERT_TRUE(clock.fireNext());
  ASSERT_TRUE(pollDone());
  EXPECT_NE(withBody(chat, "опрос"), nullptr);
  EXPECT_EQ(clock.starts.back().count(), 3000);

  // Failing polls: Анна loses her access for a while.
  server.admin("POST", QStringLiteral("/users/%1/access").arg(anna.id), Json{{"granted", false}});
  for (qint64 expected : {6000, 12000, 24000, 24000}) {
    ASSERT_TRUE(clock.fireNext());
    ASSERT_TRUE(pollDone());
    EXPECT_EQ(clock.starts.back().count(), expected);
  }
  EXPECT_EQ(chat.pollFailures(), 4);
  server.grantAccess(anna.id);
  server.postMessage(boris, room, body("снова"));
  ASSERT_TRUE(clock.fireNext());
  ASSERT_TRUE(pollDone());
  EXPECT_EQ(chat.pollFailures(), 0);
  EXPECT_EQ(clock.starts.back().count(), 3000);
  EXPECT_NE(withBody(chat, "снова"), nullptr);

  // Hidden: no timer, nothing polls. Shown again: a poll at once.
  chat.onApplicationStateChanged(Qt::ApplicationHidden);
  EXPECT_FALSE(chat.pollingActive());
  EXPECT_EQ(clock.activeTimers(), 0);
  server.postMessage(boris, room, body("после паузы"));
  chat.onApplicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(chat.pollInFlight());
  ASSERT_TRUE(pollDone());
  EXPECT_NE(withBody(chat, "после паузы"), nullptr);
  // Inactive (the window lost the focus) pauses as well.
  chat.onApplicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(chat.pollingActive());
  EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(ChatControllerTest, FallsBackToPollingWhenRealtimeDropsOrIsRefused) {
  DevServer server;
  makeRoom(server);
  test::FakeClock clock;  // the polls and the realtime client's reconnects
  Client client(server, anna, dbPath("anna"), &clock);
  ChatController &chat = client.open(room);
  ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }));
  EXPECT_FALSE(chat.pollingActive());
  EXPECT_EQ(clock.activeTimers(), 0);

  // The socket drops: status false and a poll at once; the reconnect brings realtime back.
  auto *socket = chat.realtimeClient()->findChild<QWebSocket *>();
  ASSERT_NE(socket, nullptr);
  socket->abort();
  ASSERT_TRUE(waitFor([&] { return !chat.realtimeConnected(); }));
  EXPECT_TRUE(chat.pollingActive());
  ASSERT_TRUE(waitFor([&] {
    if (!chat.realtimeConnected()) clock.advance(std::chrono::milliseconds(500));
    return chat.realtimeConnected();
  }));
  EXPECT_FALSE(chat.pollingActive());
  EXPECT_TRUE(waitFor([&] { return !chat.pollInFlight(); }));
  EXPECT_EQ(clock.activeTimers(), 0);

  // The server reports an error on the channel: polling again, and messages still arrive.
  chat.realtimeClient()->handleFrame(R"({"event":"pusher:error","data":{"code":4009}})", true);
  EXPECT_FALSE(chat.realtimeConnected());
  EXPECT_TRUE(chat.pollingActive());
  ASSERT_TRUE(waitFor([&] { return !chat.pollInFlight(); }));
  server.postMessage(boris, room, body("после ошибки"));
  ASSERT_TRUE(waitFor([&] { return withBody(chat, "после ошибки") != nullptr; }));
}

TEST_F(ChatControllerTest, LoadOlderPagesBackUntilTheStart) {
  DevServer server;
  makeRoom(server);
  for (int i = 1; i <= 120; ++i) {
    server.postMessage(boris, room, Json{{"body", "m" + std::to_string(i)}});
  }
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  EXPECT_EQ(chat.value()->messages.size(), 50);
  EXPECT_TRUE(chat.value()->hasMore);

  test::wait(chat.loadOlder());
  EXPECT_EQ(chat.value()->messages.size(), 100);
  EXPECT_TRUE(chat.value()->hasMore);
  EXPECT_FALSE(chat.value()->loadingOlder);
  test::wait(chat.loadOlder());
  const ChatState &state = *chat.value();
  ASSERT_EQ(state.messages.size(), 120);
  EXPECT_FALSE(state.hasMore);
  EXPECT_EQ(state.messages[0].body, "m1");
  EXPECT_EQ(state.messages[119].body, "m120");
  for (int i = 1; i < 120; ++i) EXPECT_LT(*state.messages[i - 1].id, *state.messages[i].id);
  EXPECT_EQ(chat.messagesModel()->rowCount(), 120);
  test::wait(chat.loadOlder());  // nothing more to fetch
  EXPECT_EQ(chat.value()->messages.size(), 120);
}

TEST_F(ChatControllerTest, TypingIsThrottledAndShownToTheOtherMember) {
  DevServer server;
  makeRoom(server);
  test::FakeClock annaClock;
  test::FakeClock borisClock;
  Client annaClient(server, anna, dbPath("anna"), &annaClock);
  Client borisClient(server, boris, dbPath("boris"), &borisClock);
  ChatController &annaChat = annaClient.open(room);
  ChatController &borisChat = borisClient.open(room);
  ASSERT_TRUE(
      waitFor([&] { return annaChat.realtimeConnected() && borisChat.realtimeConnected(); }));

  std::vector<qint64> sent;
  QObject::connect(&annaChat, &ChatController::typingSignalled,
                   [&] { sent.push_back(annaClock.elapsed().count()); });
  const qint64 start = annaClock.elapsed().count();
  for (int t = 0; t <= 5000; t += 100) {
    annaChat.notifyTyping();
    annaClock.advance(std::chrono::milliseconds(100));
  }
  for (qint64 &s : sent) s -= start;
  EXPECT_EQ(sent, (std::vector<qint64>{1200, 3000, 4800}));

  ASSERT_TRUE(waitFor([&] { return borisChat.typingName() == "Анна"; }));
  QTest::qWait(300);  // the later signals arrive too
  borisClock.advance(std::chrono::milliseconds(2900));
  EXPECT_EQ(borisChat.typingName(), "Анна");
  borisClock.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(borisChat.typingName().isEmpty());

  // The service does not relay a member's signal back to them; a relay that does must not
  // show one's own typing either. The same path shows another member's at once.
  auto typingOf = [](const DevServer::User &user, const char *name) {
    return Json{{"user", Json{{"id", user.id}, {"name", name}}}};
  };
  test::deliverEvent(annaChat, room, "typing.started", typingOf(anna, "Анна"));
  EXPECT_TRUE(annaChat.typingName().isEmpty());
  test::deliverEvent(annaChat, room, "typing.started", typingOf(boris, "Борис"));
  EXPECT_EQ(annaChat.typingName(), "Борис");
}

// An update that names no message changes none, not every message without an id.
TEST_F(ChatControllerTest, AnUpdateWithoutIdChangesNothing) {
  DevServer server;
  makeRoom(server);
  const qint64 id = server.postMessage(boris, room, body("оригинал")).at("id").get<qint64>();
  ChatMessage left;  // a post of an earlier run: shown failed, without an id
  left.localId = QStringLiteral("lost-1");
  left.roomPublicId = room;
  left.userId = anna.id;
  left.userName = QStringLiteral("Анна");
  left.body = QStringLiteral("неотправленное");
  left.createdAt = QDateTime::currentDateTime();
  left.status = message_status::kSending;
  {
    AppDatabase db(dbPath("anna"));
    test::wait(db.upsertMessage(left));
  }
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }));
  ASSERT_NE(withBody(chat, "неотправленное"), nullptr);
  ASSERT_EQ(chat.value()->messages.size(), 2);

  const Json update{{"user", Json{{"id", anna.id}, {"name", "Анна"}}},
                    {"user_id", anna.id},
                    {"body", "подмена"},
                    {"created_at", "2026-03-01T12:00:00Z"}};
  test::deliverEvent(chat, room, "message.updated", update);
  EXPECT_EQ(withBody(chat, "подмена"), nullptr);
  ASSERT_NE(withBody(chat, "неотправленное"), nullptr);
  EXPECT_EQ(withBody(chat, "неотправленное")->localId, "lost-1");
  EXPECT_EQ(chat.value()->messages.size(), 2);

  // With the id it replaces that message.
  Json named = update;
  named["id"] = id;
  named["user_id"] = boris.id;
  test::deliverEvent(chat, room, "message.updated", named);
  ASSERT_NE(withBody(chat, "подмена"), nullptr);
  EXPECT_EQ(withBody(chat, "подмена")->id, id);
  EXPECT_EQ(withBody(chat, "оригинал"), nullptr);
  EXPECT_NE(withBody(chat, "неотправленное"), nullptr);
}

// The service's answer to Анна's post carries an id newer than a message Борис posted just
// before it; the next poll must still bring his.
TEST_F(ChatControllerTest, APollAfterOwnPostBringsWhatOthersPostedBefore) {
  DevServer server(DevServer::Options{.realtime = false, .extraArguments = {}});
  makeRoom(server);
  test::FakeClock clock;
  Client client(server, anna, dbPath("anna"), &clock);
  ChatController &chat = client.open(room);
  ASSERT_TRUE(waitFor([&] { return chat.pollingActive() && !chat.pollInFlight(); }));

  const qint64 between = server.postMessage(boris, room, body("между")).at("id").get<qint64>();
  test::wait(chat.send(QStringLiteral("моё")));
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(chat, "моё");
    return m && m->id;
  }));
  ASSERT_GT(*withBody(chat, "моё")->id, between);
  EXPECT_EQ(withBody(chat, "между"), nullptr);  // nothing polled since

  ASSERT_TRUE(clock.fireNext());
  ASSERT_TRUE(waitFor([&] { return !chat.pollInFlight(); }));
  ASSERT_NE(withBody(chat, "между"), nullptr);
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "моё"; }), 1);
}

}  // namespace
}  // namespace hv
