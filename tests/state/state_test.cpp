// The sign-in state, the room lists and the notifications against the development service,
// with a real keyring, a real cache file and a clock the test moves.
#include "client.h"
#include "core/api_exception.h"
#include "core/notifications.h"
#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "data/repositories/auth_repository.h"
#include "devserver.h"
#include "fake_clock.h"
#include "memory_secure_store.h"
#include "scripted_http_server.h"
#include "state/auth_controller.h"
#include "state/notifications_controller.h"
#include "state/providers.h"
#include "state/rooms_controller.h"
#include "test_providers.h"
#include "wait.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using hv::AuthStatus;
using hv::Json;
using hv::test::Client;
using hv::test::DevServer;
using hv::test::HttpRequest;
using hv::test::ScriptedHttpServer;
using hv::test::wait;
using hv::test::waitUntil;

namespace {

// Runs the task to its end and returns the ApiException it throws. When it succeeds instead, the
// test is marked failed and an exception with an empty message stands in, so the caller's next
// checks can still run. Other exception types pass through to the test.
hv::ApiException failureOf(QCoro::Task<> task) {
  try {
    wait(std::move(task));
  } catch (const hv::ApiException &e) {
    return e;
  }
  ADD_FAILURE() << "no ApiException";
  return hv::ApiException("");
}

// The scripted server records what reaches it, so an empty request list at the end proves that
// nothing was sent.
TEST(AuthState, StartWithoutTokenIsSignedOutWithoutRequest) {
  ScriptedHttpServer server;
  Client client(server.baseUrl());
  ASSERT_TRUE(client.settled(client.auth()));
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Unauthenticated);
  // The lists are empty, without any request and without a notification timer.
  ASSERT_TRUE(client.settled(client.providers->roomsController()));
  ASSERT_TRUE(client.settled(client.providers->notificationsController()));
  EXPECT_TRUE(client.providers->roomsController().value()->isEmpty());
  // A holder that has not published yet is as good as an empty list here.
  EXPECT_TRUE(client.providers->voiceRoomsController().value() == nullptr ||
              client.providers->voiceRoomsController().value()->isEmpty());
  EXPECT_FALSE(client.providers->notificationsController().timerRunning());
  // Long enough for ten of the 30-second notification refreshes, had a timer been running.
  client.clock.advance(5min);
  EXPECT_TRUE(server.requests.empty());
}

TEST(AuthState, StartWithStoredToken) {
  DevServer service;
  const auto member = service.createUser("Анна");
  const auto visitor = service.createUser("Глеб", false);
  // Integer division accepts any 2xx status: 201 / 100 is 2.
  ASSERT_EQ(service.call("POST", "/communication/access-request", visitor.token,
                         Json{{"message", "Пустите"}})
                    .status /
                100,
            2);

  struct Case {
    const char *name;
    QString token;
    AuthStatus status;
    bool pending;
    bool tokenKept;
  };
  // Only a token the service rejects is removed from the keyring. A visitor without access is
  // still signed in and keeps the token.
  const Case cases[] = {
      {"member", member.token, AuthStatus::Authenticated, false, true},
      {"visitor with request", visitor.token, AuthStatus::NoAccess, true, true},
      {"rejected token", "not-a-valid-token", AuthStatus::Unauthenticated, false, false},
  };
  for (const auto &c : cases) {
    // A new client for each row, so that no sign-in state carries over from the row before.
    Client client(service.apiBaseUrl());
    client.signInWithToken(c.token);
    ASSERT_TRUE(client.settled(client.auth())) << c.name;
    ASSERT_TRUE(client.auth().value()) << c.name;
    EXPECT_EQ(client.auth().value()->status, c.status) << c.name;
    EXPECT_EQ(client.auth().value()->pendingAccessRequest, c.pending) << c.name;
    EXPECT_EQ(wait(client.keyring.read(hv::SecureKeys::kAuthToken)).has_value(), c.tokenKept)
        << c.name;
  }
}

TEST(AuthState, UnreachableServiceKeepsTokenAndUnreadableTokenIsAnError) {
  {
    // A failed connection says nothing about the token. The state reads as signed out, but the
    // token stays and uncheckedSignIn() carries the reason, which tells this apart from a rejected
    // token.
    Client client(QStringLiteral("http://127.0.0.1:%1/api").arg(hv::test::closedPort()));
    client.signInWithToken("kept-token");
    ASSERT_TRUE(client.settled(client.auth()));
    EXPECT_EQ(client.auth().value()->status, AuthStatus::Unauthenticated);
    EXPECT_EQ(client.auth().uncheckedSignIn(), QStringLiteral("Нет соединения с сервером."));
    EXPECT_EQ(wait(client.keyring.read(hv::SecureKeys::kAuthToken)), QString("kept-token"));
  }
  // Declared before the client that is given its address, so that it outlives the client.
  hv::test::MemorySecureStore broken;
  broken.failing = true;
  Client client(QStringLiteral("http://127.0.0.1:1/api"), &broken);
  client.auth();
  // When the keyring itself cannot be read, nobody knows whether a token exists, so the holder
  // reports an error and publishes no value, not even a signed-out one.
  ASSERT_TRUE(waitUntil([&] { return client.auth().hasError(); }));
  EXPECT_FALSE(client.auth().hasValue());
}

TEST(AuthState, UncheckedSignInCanBeCheckedAgainWithoutSigningIn) {
  // The service fails once (as while the network is down), then answers.
  ScriptedHttpServer server;
  int calls = 0;
  server.setHandler([&](const HttpRequest &) -> std::optional<QByteArray> {
    // Only the first request fails, and with HTML instead of JSON. The recheck is the second
    // request or later and gets the profile.
    if (++calls == 1) return ScriptedHttpServer::json(502, "<html>bad gateway</html>");
    return ScriptedHttpServer::json(
        200, R"({"user":{"id":1,"name":"Анна","username":"anna"},"communication_access":true})");
  });
  Client client(server.baseUrl());
  client.signInWithToken("kept-token");
  ASSERT_TRUE(client.settled(client.auth()));
  // The status alone looks like a plain signed-out start; the text in uncheckedSignIn() is what
  // marks the stored token as not yet judged.
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Unauthenticated);
  EXPECT_FALSE(client.auth().uncheckedSignIn().isEmpty());
  client.auth().recheckStoredSignIn();
  ASSERT_TRUE(client.settled(client.auth()));
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Authenticated);
  EXPECT_TRUE(client.auth().uncheckedSignIn().isEmpty());
  EXPECT_EQ(client.auth().username(), "anna");
}

TEST(AuthState, SignInTrimsEmailKeepsPasswordAndSignsOutOffline) {
  DevServer service;
  const auto member = service.createUser("Вера");
  Client client(service.apiBaseUrl());
  ASSERT_TRUE(client.settled(client.auth()));
  // Spaces and the tab around the address have to be gone before it is sent, or the service would
  // not find the member.
  wait(client.auth().login("  " + member.email + " \t", member.password));
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Authenticated);
  EXPECT_EQ(client.auth().value()->user->name, "Вера");
  EXPECT_TRUE(wait(client.keyring.read(hv::SecureKeys::kAuthToken)).has_value());

  // The password is sent exactly as typed: with spaces around it, it is a wrong password.
  const auto wrong = failureOf(client.auth().login(member.email, " " + member.password + " "));
  EXPECT_EQ(wrong.statusCode(), 422);
  // The failed attempt also ends the earlier successful sign-in: both the status and the stored
  // token are gone.
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Unauthenticated);
  EXPECT_FALSE(wait(client.keyring.read(hv::SecureKeys::kAuthToken)).has_value());
}

TEST(AuthState, SignInWhoseProfileFailsLeavesNoToken) {
  ScriptedHttpServer server;
  server.setHandler([](const HttpRequest &r) -> std::optional<QByteArray> {
    if (r.path() == "/api/auth/login")
      return ScriptedHttpServer::json(200, R"({"token":"fresh","user":{"id":1,"name":"A"}})");
    // The login itself succeeds and hands out a token, but the profile request after it fails. A
    // token left behind would let the next start find a sign-in that the user saw fail.
    return ScriptedHttpServer::json(500, R"({"message":"Профиль недоступен"})");
  });
  Client client(server.baseUrl());
  ASSERT_TRUE(client.settled(client.auth()));
  const auto e = failureOf(client.auth().login(" a@b.c ", " pass word "));
  EXPECT_EQ(e.message(), "Профиль недоступен");
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Unauthenticated);
  EXPECT_FALSE(wait(client.keyring.read(hv::SecureKeys::kAuthToken)).has_value());
  // Guards the index below. A start without a token sends nothing, so the first request is the
  // login.
  ASSERT_GE(server.requests.size(), 1u);
  // Comparing the raw body fixes the order of the fields too. The address arrives trimmed, the
  // password with its spaces.
  EXPECT_EQ(QString::fromUtf8(server.requests[0].body),
            R"({"email":"a@b.c","password":" pass word ","device_name":")" +
                hv::AuthRepository::kDeviceName + R"("})");
}

TEST(AuthState, SignOutWhileOfflineClearsTokenAndCacheButKeepsRoomKeys) {
  ScriptedHttpServer server;
  server.setHandler([](const HttpRequest &r) -> std::optional<QByteArray> {
    if (r.path() == "/api/me") {
      return ScriptedHttpServer::json(
          200, R"({"user":{"id":1,"name":"A"},"communication_access":true})");
    }
    // Everything except the profile is down, including whatever sign-out asks of the service.
    // Signing out still has to finish without throwing.
    return ScriptedHttpServer::answer(503, "<html>down</html>", "text/html");
  });
  Client client(server.baseUrl());
  client.signInWithToken("t");
  // A room's passphrase is stored next to the token, so the test can tell that sign-out removes
  // the one and not the other.
  wait(client.keyring.write(hv::SecureKeys::e2eKey("room-1"), "passphrase"));
  ASSERT_TRUE(client.settled(client.auth()));
  ASSERT_EQ(client.auth().value()->status, AuthStatus::Authenticated);
  hv::ChatMessage message;
  message.id = 5;
  message.roomPublicId = "room-1";
  message.body = "кэш";
  wait(client.providers->database().upsertMessage(message));
  // Makes sure the row is really cached, as otherwise the empty result after sign-out would prove
  // nothing.
  ASSERT_EQ(wait(client.providers->database().messagesForRoom("room-1")).size(), 1);

  wait(client.auth().logout());
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Unauthenticated);
  EXPECT_FALSE(wait(client.keyring.read(hv::SecureKeys::kAuthToken)).has_value());
  EXPECT_TRUE(wait(client.providers->database().messagesForRoom("room-1")).isEmpty());
  EXPECT_EQ(wait(client.keyring.read(hv::SecureKeys::e2eKey("room-1"))), QString("passphrase"));
  // Sign-out leaves this entry alone, so the test removes it itself.
  wait(client.keyring.remove(hv::SecureKeys::e2eKey("room-1")));
}

TEST(AuthState, AccessRequestDndAndUnread) {
  DevServer service;
  const auto visitor = service.createUser("Гость", false);
  Client client(service.apiBaseUrl());
  client.signInWithToken(visitor.token);
  ASSERT_TRUE(client.settled(client.auth()));
  ASSERT_EQ(client.auth().value()->status, AuthStatus::NoAccess);
  wait(client.auth().requestAccess("Хочу в клуб"));
  EXPECT_TRUE(client.auth().value()->pendingAccessRequest);

  // Access changes on the service only; the client learns of it through the refresh() that
  // follows.
  service.grantAccess(visitor.id);
  wait(client.auth().refresh());
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Authenticated);

  wait(client.auth().setDnd(true));
  EXPECT_TRUE(client.auth().value()->dnd);
  wait(client.auth().setUnread(7));
  EXPECT_EQ(client.auth().value()->unreadNotifications, 7);
  // Publishing a new count has to carry the other fields over, do-not-disturb among them.
  EXPECT_TRUE(client.auth().value()->dnd);
}

TEST(AuthState, RefreshOn401SignsOutAndOn403KeepsState) {
  // The handler reads this by reference, so the test changes the service's answer between
  // refreshes. It is declared before the server because the handler must not outlive it.
  int meStatus = 200;
  ScriptedHttpServer server;
  server.setHandler([&](const HttpRequest &r) -> std::optional<QByteArray> {
    if (r.path() == "/api/me" && meStatus == 200) {
      return ScriptedHttpServer::json(
          200, R"({"user":{"id":1,"name":"A"},"communication_access":false})");
    }
    if (r.path() == "/api/me") return ScriptedHttpServer::json(meStatus, R"({"message":"Нет"})");
    return ScriptedHttpServer::json(200, "{}");
  });
  Client client(server.baseUrl());
  client.signInWithToken("t");
  ASSERT_TRUE(client.settled(client.auth()));
  // A 403 does not say that the token is invalid, so the state stays. The 401 below does, so it
  // ends the sign-in and deletes the token. In both cases refresh() returns without throwing.
  meStatus = 403;
  wait(client.auth().refresh());
  EXPECT_EQ(client.auth().value()->status, AuthStatus::NoAccess);
  meStatus = 401;
  wait(client.auth().refresh());
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Unauthenticated);
  EXPECT_FALSE(wait(client.keyring.read(hv::SecureKeys::kAuthToken)).has_value());
}

// Anna's room "Зал" with Boris as a member, and a service that knows both.
struct Hall {
  // Has to stay above room, whose initializer already calls the service.
  DevServer service;
  DevServer::SharedRoom room = service.createSharedRoom("Зал");
  // Each message adds one to Boris's unread count and one entry to his notifications.
  void annaWrites(const std::string &text) {
    service.postMessage(room.anna, room.id, Json{{"body", text}});
  }
};

// Returns the rooms' names in list order, so one comparison checks both content and order.
QStringList ids(const QList<hv::ChatRoom> &rooms) {
  QStringList out;
  for (const auto &room : rooms) out << room.name;
  return out;
}

TEST(RoomLists, LoadCreateMergeAndApplyUnread) {
  Hall hall;
  const QString hallId = hall.room.id;
  hall.annaWrites("Привет");

  Client client(hall.service.apiBaseUrl());
  client.signInWithToken(hall.room.boris.token);
  auto &rooms = client.providers->roomsController();
  // An empty list may be published while nobody is signed in yet, so wait for one with rooms.
  ASSERT_TRUE(waitUntil([&] { return rooms.value() && !rooms.value()->isEmpty(); }));
  ASSERT_EQ(ids(*rooms.value()), QStringList{"Зал"});
  EXPECT_EQ(rooms.value()->at(0).unreadCount, 1);
  EXPECT_EQ(rooms.model()->count(), 1);

  const auto created = wait(rooms.create("e2e", false, "Тайная", std::nullopt));
  // The created room goes to the front without a reload, which moves "Зал" to index 1 for the
  // checks below.
  EXPECT_EQ(ids(*rooms.value()), (QStringList{"Тайная", "Зал"}));
  EXPECT_TRUE(created.isE2e);
  EXPECT_EQ(rooms.model()->count(), 2);

  // Called without a count this clears the badge, from 1 to 0, and leaves the rest of the room as
  // it was.
  rooms.applyUnread(hallId);
  EXPECT_EQ(rooms.value()->at(1).unreadCount, 0);
  EXPECT_EQ(rooms.value()->at(1).name, "Зал");
  // An unknown id is ignored: no room is added and nothing is thrown.
  rooms.applyUnread("no-such-room");
  EXPECT_EQ(rooms.value()->size(), 2);

  // A failing create changes nothing.
  auto &voice = client.providers->voiceRoomsController();
  ASSERT_TRUE(client.settled(voice));
  // A copy, not a reference, so that it can be compared with the list after the failure.
  const auto before = *voice.value();
  // Wraps create(), which returns a room, into the plain task that failureOf() takes. The
  // controller comes in as a parameter because captures would die with the temporary lambda, while
  // parameters live in the coroutine's frame.
  const auto e = failureOf([](hv::VoiceRoomsController &v) -> QCoro::Task<> {
    co_await v.create(false, "", std::nullopt);
  }(voice));
  EXPECT_EQ(e.statusCode(), 422);
  EXPECT_EQ(*voice.value(), before);
}

TEST(RoomLists, CreateAfterFailedRefreshShowsTheListAgain) {
  bool failing = false;
  int created = 0;
  ScriptedHttpServer server;
  server.setHandler([&](const HttpRequest &r) -> std::optional<QByteArray> {
    if (r.path() == "/api/me") {
      return ScriptedHttpServer::json(
          200, R"({"user":{"id":1,"name":"A"},"communication_access":true})");
    }
    // Listing and creating share one path, so the method decides between them.
    if (r.path() == "/api/communication/rooms" && r.method == "GET") {
      if (failing) return ScriptedHttpServer::answer(503, "down", "text/plain");
      return ScriptedHttpServer::json(
          200,
          R"({"data":[{"public_id":"a","name":"A"},{"public_id":"b","name":"B"},{"public_id":"c","name":"C"}]})");
    }
    if (r.path() == "/api/communication/rooms" && r.method == "POST") {
      ++created;
      // The answer reuses the id of listed room B. Merging has to replace that entry and not list
      // the room twice: A, B, C becomes B2, A, C.
      return ScriptedHttpServer::json(201, R"({"data":{"public_id":"b","name":"B2"}})");
    }
    return ScriptedHttpServer::json(200, R"({"data":[]})");
  });
  Client client(server.baseUrl());
  client.signInWithToken("t");
  auto &rooms = client.providers->roomsController();
  ASSERT_TRUE(waitUntil([&] { return rooms.value() && rooms.value()->size() == 3; }));
  failing = true;
  wait(rooms.refresh());
  // A failed refresh sets the error next to the old value, so the three rooms remain available.
  EXPECT_TRUE(rooms.hasError());
  EXPECT_EQ(rooms.value()->size(), 3);
  wait(rooms.create("server", true, "B2", std::nullopt));
  // The list request would still fail here, so it is the creation alone that clears the error.
  EXPECT_FALSE(rooms.hasError());
  EXPECT_EQ(ids(*rooms.value()), (QStringList{"B2", "A", "C"}));
  // The creation must be sent once; a repeat could leave a second room on the service.
  EXPECT_EQ(created, 1);
}

TEST(Notifications, SilentRefreshToastsOnlyTheFirstThreeNewUnread) {
  Hall hall;
  hall.annaWrites("старое");

  Client client(hall.service.apiBaseUrl());
  client.signInWithToken(hall.room.boris.token);
  auto &notifications = client.providers->notificationsController();
  ASSERT_TRUE(
      waitUntil([&] { return notifications.value() && notifications.value()->items.size() == 1; }));
  EXPECT_TRUE(notifications.timerRunning());
  EXPECT_TRUE(client.toasts.shown.isEmpty());  // the first load raises none

  for (int i = 1; i <= 5; ++i) hall.annaWrites("новое " + std::to_string(i));
  auto &rooms = client.providers->roomsController();
  ASSERT_TRUE(client.settled(rooms));
  // One refresh period passes on the test's clock, which triggers the silent fetch.
  client.clock.advance(30s);
  ASSERT_TRUE(waitUntil([&] { return client.toasts.shown.size() == 3; }));
  // Newest first from the service: the three newest unseen ones, in list order.
  EXPECT_EQ(client.toasts.shown[0].body, "новое 5");
  // Five are new but only three are shown, so "новое 2" and "новое 1" get no toast. They still
  // count: one old and five new make 6 unread.
  EXPECT_EQ(client.toasts.shown[2].body, "новое 3");
  // The count reached the sign-in state, which made the lists load again.
  ASSERT_TRUE(waitUntil([&] { return client.auth().value()->unreadNotifications == 6; }));
  ASSERT_TRUE(waitUntil([&] {
    return rooms.value() && !rooms.value()->isEmpty() && rooms.value()->at(0).unreadCount == 6;
  }));

  // Under do-not-disturb the list and the count still update, without toasts.
  wait(client.auth().setDnd(true));
  hall.annaWrites("тихо");
  ASSERT_TRUE(client.settled(notifications));
  client.clock.advance(30s);
  // Waiting for the seventh message in the count proves that the refresh has run. Checking the
  // toasts without it could pass simply because nothing had arrived yet.
  ASSERT_TRUE(waitUntil([&] { return client.auth().value()->unreadNotifications == 7; }));
  EXPECT_EQ(client.toasts.shown.size(), 3);
  EXPECT_EQ(notifications.value()->unread, 7);
}

TEST(Notifications, ReadingOneBeyondAFullPageKeepsTheServicesCount) {
  Hall hall;
  for (int i = 0; i < 25; ++i) hall.annaWrites("m" + std::to_string(i));  // page of 20

  Client client(hall.service.apiBaseUrl());
  client.signInWithToken(hall.room.boris.token);
  auto &notifications = client.providers->notificationsController();
  ASSERT_TRUE(waitUntil(
      [&] { return notifications.value() && notifications.value()->items.size() == 20; }));
  // The count comes from the service and not from the 20 items of the page.
  ASSERT_EQ(notifications.value()->unread, 25);
  const QString first = notifications.value()->items[0].id;
  wait(notifications.markRead(first));
  // One less than the service's 25. Counting the unread items of the page instead would give 19.
  EXPECT_EQ(notifications.value()->unread, 24);
  EXPECT_EQ(client.auth().value()->unreadNotifications, 24);
  // Repeating the call must not subtract again, which would give 23.
  wait(notifications.markRead(first));  // already read: the count stays
  EXPECT_EQ(notifications.value()->unread, 24);
}

TEST(Notifications, MarkReadCountsLocallyAndSignOutStopsTheTimer) {
  Hall hall;
  for (int i = 0; i < 3; ++i) hall.annaWrites("m" + std::to_string(i));

  Client client(hall.service.apiBaseUrl());
  client.signInWithToken(hall.room.boris.token);
  auto &notifications = client.providers->notificationsController();
  ASSERT_TRUE(
      waitUntil([&] { return notifications.value() && notifications.value()->items.size() == 3; }));
  const QString first = notifications.value()->items[0].id;
  wait(notifications.markRead(first));
  // The list's own count and the one in the sign-in state have to move together, here from 3 to 2.
  EXPECT_EQ(notifications.value()->unread, 2);
  EXPECT_FALSE(notifications.value()->items[0].isUnread());
  EXPECT_EQ(client.auth().value()->unreadNotifications, 2);
  // One the service does not know: its refusal reaches the caller and nothing changes.
  ASSERT_TRUE(client.settled(notifications));
  // Copied for the comparison after the refused call, which must leave items and count as they
  // were.
  const auto before = *notifications.value();
  EXPECT_EQ(failureOf(notifications.markRead("999999")).statusCode(), 404);
  EXPECT_EQ(*notifications.value(), before);
  wait(notifications.markAllRead());
  EXPECT_EQ(notifications.value()->unread, 0);
  EXPECT_EQ(client.auth().value()->unreadNotifications, 0);

  wait(client.auth().logout());
  // The holder follows the sign-out on its own time, so the emptied list and the stopped timer are
  // waited for.
  ASSERT_TRUE(waitUntil([&] {
    return !notifications.timerRunning() && notifications.value() &&
           notifications.value()->items.isEmpty();
  }));
  // Counts every timer on the client's clock, not only the notification one, so any work left
  // running after sign-out shows up here.
  EXPECT_EQ(client.clock.activeTimers(), 0);
}

}  // namespace
