// Signing out against the development service, with a real keyring and cache file: answers
// to requests made before it never bring the member's state back, and a step that fails
// does not keep the others from running.
#include "api_proxy.h"
#include "client.h"
#include "core/notifications.h"
#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "data/repositories/notification_repository.h"
#include "devserver.h"
#include "fake_clock.h"
#include "memory_secure_store.h"
#include "mute_tcp_server.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/notifications_controller.h"
#include "state/providers.h"
#include "state/voice_controller.h"
#include "test_providers.h"
#include "wait.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::ApiProxy;
using test::Client;
using test::DevServer;
using test::wait;
using test::waitUntil;

TEST(LateAnswers, SignInStateFetchedBeforeSignOutStaysAway) {
  DevServer service;
  struct Case {
    const char *name;
    QByteArray path;
    bool access;
    std::function<QCoro::Task<>(AuthController &)> start;
  };
  const Case cases[] = {
      {"do-not-disturb", "/api/me/preferences", true,
       [](AuthController &a) { return a.setDnd(true); }},
      {"status check", "/api/me", true, [](AuthController &a) { return a.refresh(); }},
      {"access request", "/api/me", false,
       [](AuthController &a) { return a.requestAccess(QStringLiteral("Пустите")); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto member = service.createUser(QStringLiteral("Ранний"), c.access);
    ApiProxy proxy(service.apiBaseUrl());
    Client client(proxy.apiBaseUrl());
    ASSERT_TRUE(client.signedIn(member.token));

    proxy.setFault(c.path, ApiProxy::Fault::Hold);
    auto running = c.start(client.auth());
    ASSERT_TRUE(waitUntil([&] { return proxy.held() == 1; }));
    proxy.setFault(c.path, ApiProxy::Fault::None);
    wait(client.auth().logout());
    ASSERT_TRUE(client.signedOut());

    proxy.releaseHeld();
    wait(std::move(running));
    EXPECT_TRUE(client.signedOut());
    EXPECT_EQ(client.auth().displayName(), QString());
  }
}

// Anna's voice room and text room, with Boris signed in on his machine through a proxy.
struct Rooms {
  DevServer service;
  DevServer::SharedRoom text = service.createSharedRoom("Зал");
  QString voice = service.createVoiceRoomId(text.anna, Json{{"name", "Эфир"}});
  Rooms() { service.setRoomRole(voice, text.boris.id, QStringLiteral("member")); }
};

TEST(LateAnswers, ParticipantsFetchedBeforeSignOutDoNotReplaceItsError) {
  Rooms rooms;
  ApiProxy proxy(rooms.service.apiBaseUrl());
  Client client(proxy.apiBaseUrl());
  ASSERT_TRUE(client.signedIn(rooms.text.boris.token));
  VoiceController &voice = *client.providers->voiceController(rooms.voice);
  ASSERT_TRUE(client.settled(voice));
  ASSERT_TRUE(voice.hasValue() && !voice.hasError()) << voice.errorMessage().toStdString();

  const QByteArray path = "/api/communication/voice/" + rooms.voice.toUtf8();
  proxy.setFault(path, ApiProxy::Fault::Hold);
  auto refreshing = voice.refreshParticipants();
  ASSERT_TRUE(waitUntil([&] { return proxy.held() == 1; }));
  proxy.setFault(path, ApiProxy::Fault::None);
  wait(client.auth().logout());
  ASSERT_TRUE(client.settled(voice));
  ASSERT_TRUE(voice.hasError());  // the holder reports the missing sign-in

  proxy.releaseHeld();
  wait(std::move(refreshing));
  EXPECT_TRUE(voice.hasError());
}

TEST(LateAnswers, NotificationsFetchedBeforeSignOutAreNotShown) {
  Rooms rooms;
  ApiProxy proxy(rooms.service.apiBaseUrl());
  Client client(proxy.apiBaseUrl());
  ASSERT_TRUE(client.signedIn(rooms.text.boris.token));
  NotificationsController &notifications = client.providers->notificationsController();
  ASSERT_TRUE(client.settled(notifications));
  ASSERT_TRUE(notifications.value() && notifications.value()->items.isEmpty());

  rooms.service.postMessage(rooms.text.anna, rooms.text.id, Json{{"body", "лично Борису"}});
  proxy.setFault("/api/notifications", ApiProxy::Fault::Hold);
  client.clock.advance(NotificationsController::kRefreshPeriod);  // the silent fetch
  ASSERT_TRUE(waitUntil([&] { return proxy.held() == 1; }));
  proxy.setFault("/api/notifications", ApiProxy::Fault::None);
  wait(client.auth().logout());
  ASSERT_TRUE(client.settled(notifications));

  proxy.releaseHeld();
  // A request after the released answer: by the time it is answered, so is the held one.
  auto following = client.providers->notificationRepository().list();
  EXPECT_THROW(wait(std::move(following)), ApiException);  // signed out: refused
  QCoreApplication::processEvents();
  ASSERT_TRUE(client.settled(notifications));
  EXPECT_TRUE(notifications.value() && notifications.value()->items.isEmpty());
  EXPECT_TRUE(client.toasts.shown.isEmpty());
  EXPECT_EQ(client.auth().unreadNotifications(), 0);
}

// Sign-out runs every step whatever an earlier one did, and reports the first failure.
TEST(SignOut, FailingStepsStillSignOutAndAreReported) {
  DevServer service;
  struct Case {
    const char *name;
    bool keyringRefuses;
    bool cacheUnusable;  // its path is a folder: SQLite cannot open it
    QString reported;
  };
  const QString tokenText =
      QStringLiteral("Не удалось удалить сохранённый вход из защищённого хранилища ОС.");
  const Case cases[] = {
      {"keyring refuses", true, false, tokenText},
      {"cache unusable", false, true, auth_texts::kCacheNotCleared},
      {"both: the first is reported", true, true, tokenText},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto member = service.createUser(QStringLiteral("Уходящий"));
    test::MemorySecureStore refusing;
    QTemporaryDir folder;
    Client client(service.apiBaseUrl(), c.keyringRefuses ? &refusing : nullptr,
                  c.cacheUnusable ? std::optional(folder.path()) : std::nullopt);
    ASSERT_TRUE(client.signedIn(member.token));
    if (!c.cacheUnusable) {
      ChatMessage message;
      message.id = 5;
      message.roomPublicId = QStringLiteral("room-1");
      message.body = QStringLiteral("кэш");
      wait(client.providers->database().upsertMessage(message));
    }
    refusing.failingRemoves = true;

    QString reported;
    try {
      wait(client.auth().logout());
    } catch (const ApiException &e) {
      reported = e.message();
    }
    EXPECT_EQ(reported, c.reported);
    EXPECT_TRUE(client.signedOut());
    if (!c.keyringRefuses) {
      EXPECT_FALSE(wait(client.keyring.read(SecureKeys::kAuthToken)).has_value());
    }
    if (!c.cacheUnusable) {
      EXPECT_TRUE(
          wait(client.providers->database().messagesForRoom(QStringLiteral("room-1"))).isEmpty());
    }
    // The service ended the token either way.
    EXPECT_EQ(service.call("GET", "/me", member.token).status, 401);
  }
}

// The realtime client of an open room runs on the holder's clock: its handshake limit is the
// test's to move, not the wall clock's.
TEST(ChatRealtime, HandshakeLimitRunsOnTheContainersClock) {
  Rooms rooms;
  ApiProxy proxy(rooms.service.apiBaseUrl());
  test::MuteTcpServer mute;
  proxy.setRewrite("/api/communication/realtime",
                   [port = mute.port()](Json &settings) { settings["port"] = port; });
  Client client(proxy.apiBaseUrl());
  ASSERT_TRUE(client.signedIn(rooms.text.boris.token));
  client.providers->chatController(rooms.text.id);
  ASSERT_TRUE(waitUntil([&] { return mute.accepted == 1; }));
  // Moving the test's clock past the limit ends the handshake and brings the next attempt;
  // on the wall clock that would take ten seconds at least.
  client.clock.advance(10000ms);
  EXPECT_TRUE(waitUntil(
      [&] {
        client.clock.advance(1000ms);
        return mute.accepted >= 2;
      },
      5000));
}

}  // namespace
}  // namespace hv
