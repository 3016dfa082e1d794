// The member's actions on a room through the chat holder: sending, retrying, editing,
// deleting and moderation, against the development service.
#include "chat_test_support.h"

#include "core/api_exception.h"
#include "core/realtime/reverb_client.h"
#include "core/storage/secure_store.h"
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
using test::findMessage;
using test::waitFor;
using test::withBody;
using ChatControllerTest = test::ChatRoomTest;

// Drives the holders of one or two members against a live service and compares what the holder
// shows with the cache file, the service's own answers or the other member's holder. A test starts
// its DevServer, calls makeRoom to set up the shared room and its members, and only then creates a
// Client and opens the room. Waiting on send or retry covers the local part only; the service's
// answer and the realtime events arrive later, so those results are polled with waitFor. Messages
// needed after the list has changed are looked up again or copied first.
Json body(const char *text) { return test::body(text); }

TEST_F(ChatControllerTest, SendShowsSendingThenTheServiceCopy) {
  DevServer server;
  makeRoom(server);
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);

  // Empty text and text of whitespace alone are refused alike. The refusal is thrown to the
  // caller, and the check after the loop shows that no bubble was left behind.
  for (const char *blank : {"", "   \n\t "}) {
    const auto refused = test::apiFailure([&] { test::wait(chat.send(QString::fromUtf8(blank))); });
    ASSERT_TRUE(refused) << "blank text was sent";
    EXPECT_EQ(refused->statusCode(), 422);
    EXPECT_EQ(refused->message(), "Пустое сообщение отправить нельзя.");
  }
  EXPECT_TRUE(chat.value()->messages.isEmpty());

  // The call ends once the bubble is in the list, before the post is answered. That is why the
  // next lines can still see the sending state, the trimmed text and no service id.
  test::wait(chat.send(QStringLiteral("  привет  ")));
  const ChatMessage &optimistic = chat.value()->messages.last();
  EXPECT_EQ(optimistic.status, "sending");
  EXPECT_EQ(optimistic.body, "привет");
  EXPECT_FALSE(optimistic.id.has_value());
  ASSERT_TRUE(optimistic.localId.has_value());
  EXPECT_EQ(optimistic.localId->size(), 36);
  // Copied out because optimistic refers into the list, where the service's copy is about to take
  // that bubble's place.
  const QString localId = *optimistic.localId;

  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(chat, "привет");
    return m && m->status == "sent" && m->id;
  }));
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "привет"; }), 1);
  EXPECT_TRUE(withBody(chat, "привет")->canEdit);
  // The service's copy took the bubble's place: no message keeps the local id.
  EXPECT_EQ(countWhere(chat, [&](const ChatMessage &m) { return m.localId == localId; }), 0);
  // The cache holds the service's copy only.
  ASSERT_TRUE(waitFor([&] {
    // A confirmed message is cached under a local id built from its service id, so id 7 gives
    // "server-7". Asking for exactly one row also proves that the row of the sending bubble is
    // gone.
    const auto rows = cachedRows(dbPath("anna"), room);
    return rows.size() == 1 &&
           rows[0].localId == QStringLiteral("server-%1").arg(*withBody(chat, "привет")->id);
  }));
  // The service has the trimmed text.
  const Json page =
      server.call("GET", QStringLiteral("/communication/rooms/%1/messages").arg(room), anna.token)
          .body;
  EXPECT_EQ(page.at("data")[0].at("body"), "привет");
}

TEST_F(ChatControllerTest, RefusedSendTurnsFailedWithTheServiceTextAndRetrySends) {
  DevServer server;
  makeRoom(server);
  Client annaClient(server, anna, dbPath("anna"));
  Client borisClient(server, boris, dbPath("boris"));
  ChatController &annaChat = annaClient.open(room);
  ChatController &borisChat = borisClient.open(room);

  // The mute makes the service refuse boris's posts. A direct post then fetches the refusal text,
  // so the bubble's error can be compared with what the service really says.
  test::wait(annaChat.muteMember(boris.id));
  const auto refused =
      server.call("POST", QStringLiteral("/communication/rooms/%1/messages").arg(room), boris.token,
                  body("проба"));
  ASSERT_EQ(refused.status, 403);
  const QString serviceText = QString::fromStdString(refused.body.at("message").get<std::string>());

  // The wait does not throw although the service refuses the post: the refusal comes later and
  // turns the bubble failed.
  test::wait(borisChat.send(QStringLiteral("не пройдёт")));
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(borisChat, "не пройдёт");
    return m && m->isFailed();
  }));
  // A copy, because retry takes this bubble out of the list and the checks after it still need its
  // local id.
  const ChatMessage failed = *withBody(borisChat, "не пройдёт");
  EXPECT_EQ(failed.error, serviceText);

  // The mute has to be lifted first, or the retried post would be refused like the first one.
  test::wait(annaChat.unmuteMember(boris.id));
  test::wait(borisChat.retry(failed));
  // The failed bubble is dropped, not kept beside the retried one, so its local id is gone as soon
  // as the call ends.
  EXPECT_EQ(
      countWhere(borisChat, [&](const ChatMessage &m) { return m.localId == failed.localId; }), 0);
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(borisChat, "не пройдёт");
    return m && m->status == "sent" && m->id;
  }));
  EXPECT_EQ(countWhere(borisChat, [](const ChatMessage &m) { return m.body == "не пройдёт"; }), 1);
  EXPECT_TRUE(waitFor([&] { return withBody(annaChat, "не пройдёт") != nullptr; }));
}

TEST_F(ChatControllerTest, EditAndDeleteReachTheOtherMember) {
  DevServer server;
  makeRoom(server);
  Client annaClient(server, anna, dbPath("anna"));
  Client borisClient(server, boris, dbPath("boris"));
  ChatController &annaChat = annaClient.open(room);
  ChatController &borisChat = borisClient.open(room);
  // Both channels must be up before anything is sent, so that boris hears of the edit and the
  // deletion as they happen.
  ASSERT_TRUE(
      waitFor([&] { return annaChat.realtimeConnected() && borisChat.realtimeConnected(); }));

  // This message stays untouched throughout. It shows later that the deletion took away one
  // message and not its neighbour.
  server.postMessage(boris, room, body("до"));
  test::wait(annaChat.send(QStringLiteral("черновик")));
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(annaChat, "черновик");
    return m && m->id && withBody(borisChat, "черновик") && withBody(annaChat, "до");
  }));
  const ChatMessage mine = *withBody(annaChat, "черновик");
  // The place is remembered because an edit must change the bubble where it stands. With "до"
  // ahead of it the position is 1, and the edited text is expected at index 1 again.
  const int position = int(std::distance(
      annaChat.value()->messages.begin(),
      std::find(annaChat.value()->messages.begin(), annaChat.value()->messages.end(), mine)));

  test::wait(annaChat.editMessage(mine, QStringLiteral(" исправлено ")));
  const ChatMessage &edited = annaChat.value()->messages[position];
  EXPECT_EQ(edited.id, mine.id);
  EXPECT_EQ(edited.body, "исправлено");
  EXPECT_TRUE(edited.editedAt.has_value());
  ASSERT_TRUE(waitFor([&] { return withBody(borisChat, "исправлено") != nullptr; }));
  EXPECT_EQ(withBody(borisChat, "черновик"), nullptr);

  test::wait(annaChat.deleteMessage(edited));
  EXPECT_EQ(withBody(annaChat, "исправлено"), nullptr);
  ASSERT_TRUE(waitFor([&] { return withBody(borisChat, "исправлено") == nullptr; }));
  EXPECT_NE(withBody(borisChat, "до"), nullptr);
  // Anna's cache is checked at once, since her own call ends only after the row is gone. Boris
  // learns of the deletion from the service, so his cache is polled.
  for (const auto &row : cachedRows(dbPath("anna"), room)) EXPECT_NE(row.serverId, mine.id);
  ASSERT_TRUE(waitFor([&] {
    for (const auto &row : cachedRows(dbPath("boris"), room)) {
      if (row.serverId == mine.id) return false;
    }
    return true;
  }));

  // Deleting a message the service has not confirmed yet does nothing: the bubble stays
  // and its post goes on.
  test::wait(annaChat.send(QStringLiteral("в пути")));
  const ChatMessage unconfirmed = annaChat.value()->messages.last();
  ASSERT_TRUE(unconfirmed.isPending());
  // Two at this point: "до" and the pending bubble. It must still be two after the refused
  // deletion and after the confirmation, which replaces the bubble and adds none.
  const int before = annaChat.value()->messages.size();
  test::wait(annaChat.deleteMessage(unconfirmed));
  EXPECT_EQ(annaChat.value()->messages.size(), before);
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(annaChat, "в пути");
    return m && m->id && m->status == "sent";
  }));
  EXPECT_EQ(annaChat.value()->messages.size(), before);
}

TEST_F(ChatControllerTest, ModeratorMutesKicksAndBans) {
  DevServer server;
  makeRoom(server);
  // A third member gives boris someone to try to kick. She joins before the clients open the room,
  // so the first load already lists all three.
  const auto vera = server.createUser(QStringLiteral("Вера"));
  server.setRoomRole(room, vera.id, QStringLiteral("member"));
  Client annaClient(server, anna, dbPath("anna"));
  Client borisClient(server, boris, dbPath("boris"));
  ChatController &chat = annaClient.open(room);
  ChatController &borisChat = borisClient.open(room);
  EXPECT_FALSE(borisChat.canModerate());

  // Looks the member up afresh on each call, because an action may replace the list and leave an
  // older pointer dangling. Null means the member is no longer in the room.
  auto member = [&](qint64 id) -> const RoomMember * {
    for (const RoomMember &m : chat.value()->members) {
      if (m.id == id) return &m;
    }
    return nullptr;
  };
  ASSERT_EQ(chat.value()->members.size(), 3);

  test::wait(chat.muteMember(boris.id));
  ASSERT_NE(member(boris.id), nullptr);
  EXPECT_TRUE(member(boris.id)->mutedUntil.has_value());
  test::wait(chat.unmuteMember(boris.id));
  EXPECT_FALSE(member(boris.id)->mutedUntil.has_value());

  // A plain member may not moderate: the service's refusal reaches the caller.
  const auto refused = test::apiFailure([&] { test::wait(borisChat.kickMember(vera.id)); });
  // Unlike a refused send, which ends as a failed bubble, a refused kick is thrown to the caller.
  ASSERT_TRUE(refused) << "a member kicked another";
  EXPECT_EQ(refused->statusCode(), 403);
  EXPECT_NE(member(vera.id), nullptr);

  // The kick and the ban are visible in anna's list when their calls end, so no polling is needed.
  // Of the three members only anna remains.
  test::wait(chat.kickMember(vera.id));
  EXPECT_EQ(member(vera.id), nullptr);
  test::wait(chat.banMember(boris.id));
  EXPECT_EQ(member(boris.id), nullptr);
  EXPECT_EQ(chat.value()->members.size(), 1);
}

// The service answers the post after the realtime copy has already replaced the optimistic
// message: the answer must not add a second bubble.
TEST_F(ChatControllerTest, AnswerAfterTheRealtimeCopyShowsTheMessageOnce) {
  DevServer server;
  makeRoom(server);
  // The id is kept to predict the next one: if this message has id 1, the post below gets 2.
  // Nothing else may post in between, or the handmade copy would carry the wrong id.
  const qint64 last = server.postMessage(boris, room, body("раньше")).at("id").get<qint64>();
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }));

  test::wait(chat.send(QStringLiteral("дважды?")));
  // Before the answer is read, the channel delivers the service's copy.
  const Json copy{
      {"id", last + 1},
      {"user", Json{{"id", anna.id}, {"name", "Анна"}}},
      {"user_id", anna.id},
      {"body", "дважды?"},
      {"created_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()}};
  // The frame is handed over directly, with no turn of the event loop since send ended, so the
  // answer cannot have been read yet. The inner data is JSON packed as a string, the way the
  // Pusher protocol wraps event payloads.
  chat.realtimeClient()->handleFrame(
      dumpJson(Json{{"event", "message.sent"},
                    {"channel", "private-chat.room." + room.toStdString()},
                    {"data", dumpJson(copy).toStdString()}}),
      true);
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.isPending(); }), 0);
  EXPECT_EQ(withBody(chat, "дважды?")->id, last + 1);

  ASSERT_TRUE(waitFor([&] {
    // The handmade copy says nothing about editing, so the wait is for an editable message with an
    // id, and for two cached rows: "раньше" and the new message.
    return findMessage(chat, [](const ChatMessage &m) { return m.canEdit && m.id; }) != nullptr &&
           cachedRows(dbPath("anna"), room).size() == 2;
  }));
  // A second bubble would come late if at all, so the test lets time pass before it checks that
  // there is none.
  QTest::qWait(300);
  // Counted by id and then by text, since a duplicate still without the service's id would escape
  // the first count.
  EXPECT_EQ(countWhere(chat, [&](const ChatMessage &m) { return m.id == last + 1; }), 1);
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "дважды?"; }), 1);
}

// A run that stopped between storing a message and posting it leaves a "sending" row.
TEST_F(ChatControllerTest, AMessageLeftSendingByAnEarlierRunCanBeRetried) {
  DevServer server;
  makeRoom(server);
  // Builds a row as a stopped run leaves it: a local id and the sending status, but no service id.
  auto orphan = [&](const QString &localId, const QString &text) {
    ChatMessage m;
    m.localId = localId;
    m.roomPublicId = room;
    m.userId = anna.id;
    m.userName = QStringLiteral("Анна");
    m.body = text;
    m.createdAt = QDateTime::currentDateTime();
    m.status = message_status::kSending;
    return m;
  };
  {
    // The inner scope closes this database before the client opens the same file.
    AppDatabase db(dbPath("anna"));
    test::wait(db.upsertMessages({orphan("lost-1", "потерянное"), orphan("lost-2", "дошедшее")}));
  }
  // The second one did reach the service before the run ended.
  server.postMessage(anna, room, body("дошедшее"));

  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  // No polling here: by the time open returns, the leftover rows have been compared with the
  // service's messages, and the one without a counterpart is marked failed.
  const ChatMessage *lost = withBody(chat, "потерянное");
  ASSERT_NE(lost, nullptr);
  EXPECT_TRUE(lost->isFailed());
  EXPECT_EQ(lost->error, "Не отправлено");
  // The service was given only the text and never saw "lost-2", so the leftover row has to be
  // recognised as the same message without help from its local id.
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "дошедшее"; }), 1);
  EXPECT_TRUE(withBody(chat, "дошедшее")->id.has_value());

  const ChatMessage failed = *lost;
  test::wait(chat.retry(failed));
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(chat, "потерянное");
    return m && m->id && m->status == "sent";
  }));
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "потерянное"; }), 1);
  ASSERT_TRUE(waitFor([&] {
    // Covers both leftovers: "lost-1" must go when its retry is confirmed, and "lost-2" when the
    // service's copy takes over.
    const auto rows = cachedRows(dbPath("anna"), room);
    return std::none_of(rows.begin(), rows.end(),
                        [](const CachedMessage &r) { return r.localId.startsWith("lost-"); });
  }));
}

TEST_F(ChatControllerTest, AClientStoppedMidSendShowsTheMessageOnceAfterRestart) {
  DevServer server;
  makeRoom(server);
  Client client(server, anna, dbPath("anna"));
  {
    // The scope ends the reference before the client is stopped; after the restart the room is
    // opened anew.
    ChatController &chat = client.open(room);
    test::wait(chat.send(QStringLiteral("на лету")));
    EXPECT_TRUE(chat.value()->messages.last().isPending());
  }
  client.stop();  // while the post is under way
  // Gives a post that has already left time to reach the service, so the restarted client finds a
  // settled outcome.
  QTest::qWait(200);

  client.start();
  ChatController &chat = client.open(room);
  ASSERT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "на лету"; }), 1);
  const ChatMessage restored = *withBody(chat, "на лету");
  // Either the post was lost (failed, to be retried) or it reached the service (its copy).
  if (restored.isFailed()) {
    EXPECT_EQ(restored.error, "Не отправлено");
    test::wait(chat.retry(restored));
  } else {
    EXPECT_TRUE(restored.id.has_value());
  }
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(chat, "на лету");
    return m && m->id && m->status == "sent";
  }));
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "на лету"; }), 1);
  const Json page =
      server.call("GET", QStringLiteral("/communication/rooms/%1/messages").arg(room), anna.token)
          .body;
  // One message on the service in either case: a post that had arrived was not sent again, and a
  // lost one was sent once by the retry.
  EXPECT_EQ(page.at("data").size(), 1u);
}

TEST_F(ChatControllerTest, RetryingAMessageWithoutLocalIdChangesNothing) {
  DevServer server;
  makeRoom(server);
  server.postMessage(boris, room, body("первое"));
  server.postMessage(anna, room, body("второе"));
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  // A copy of the whole list, so the comparison after the retry would notice a change to any
  // message, not just to the one retried.
  const MessageList before = chat.value()->messages;
  ASSERT_EQ(before.size(), 2);
  ASSERT_FALSE(before[1].localId.has_value());

  test::wait(chat.retry(before[1]));
  EXPECT_EQ(chat.value()->messages, before);
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.isPending(); }), 0);
  // An unchanged list is not enough: the outbox must be empty too, or the message might still be
  // posted a second time.
  EXPECT_TRUE(chat.outbox().localIds().isEmpty());
}

}  // namespace
}  // namespace hv
