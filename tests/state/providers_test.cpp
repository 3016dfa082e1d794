// Which holders the provider container rebuilds when the sign-in state changes, against the
// development service.
#include "state/providers.h"
#include "core/storage/secure_store.h"
#include "devserver.h"
#include "fake_clock.h"
#include "memory_secure_store.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/notifications_controller.h"
#include "state/rooms_controller.h"
#include "test_providers.h"
#include "wait.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::DevServer;
using test::waitUntil;

struct Member {
  explicit Member(DevServer &server, const DevServer::User &user) {
    store.values.insert(SecureKeys::kAuthToken, user.token);
    providers =
        test::TestProviders(server.apiBaseUrl()).cacheIn(dir).store(&store).clock(&clock).make();
    AuthController &auth = providers->authController();
    if (!waitUntil([&] { return auth.value() && !auth.isLoading(); }, 20000)) {
      throw std::runtime_error("sign-in state not loaded");
    }
  }
  ~Member() { QTest::qWait(200); }  // background read marks finish first

  ChatController &open(const QString &room) {
    ChatController &chat = providers->chatController(room);
    if (!waitUntil([&] { return chat.value() && !chat.isLoading(); }, 20000)) {
      throw std::runtime_error("room did not load");
    }
    return chat;
  }
  // Lets queued rebuilds start, then waits until `holder` has settled.
  bool settled(NotifierBase &holder) {
    QCoreApplication::processEvents();
    return waitUntil([&] { return !holder.isLoading(); }, 20000);
  }

  QTemporaryDir dir;
  test::FakeClock clock;
  test::MemorySecureStore store;
  std::unique_ptr<Providers> providers;
};

TEST(Providers, ChatKeepsPagedHistoryAcrossUnreadRefreshesButEndsAtSignOut) {
  DevServer server;
  const auto anna = server.createUser("Анна");
  const auto boris = server.createUser("Борис");
  const QString room = server.createRoomId(anna, "Долгая история");
  server.setRoomRole(room, boris.id, "member");
  for (int i = 1; i <= 70; ++i) {
    server.postMessage(boris, room, Json{{"body", QStringLiteral("m%1").arg(i).toStdString()}});
  }

  Member member(server, anna);
  ChatController &chat = member.open(room);
  ASSERT_EQ(chat.value()->messages.size(), 50);
  test::wait(chat.loadOlder());
  ASSERT_EQ(chat.value()->messages.size(), 70);

  // The notification list's 30-second refresh publishes the unread count twice; the room
  // lists reload with it, the open room does not.
  NotificationsController &notifications = member.providers->notificationsController();
  RoomsController &rooms = member.providers->roomsController();
  ASSERT_TRUE(member.settled(notifications));
  ASSERT_TRUE(member.settled(rooms));
  QSignalSpy authPublished(&member.providers->authController(), &NotifierBase::stateChanged);
  QSignalSpy roomsPublished(&rooms, &NotifierBase::stateChanged);
  bool chatReloaded = false;
  QObject::connect(&chat, &NotifierBase::stateChanged, [&] { chatReloaded |= chat.isLoading(); });
  for (int refresh = 0; refresh < 2; ++refresh) {
    const auto before = authPublished.count();
    member.clock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return authPublished.count() > before; }, 10000));
    ASSERT_TRUE(member.settled(rooms));
  }
  QTest::qWait(100);
  EXPECT_GT(roomsPublished.count(), 0);
  EXPECT_FALSE(chat.isLoading());
  EXPECT_EQ(chat.value()->messages.size(), 70);
  EXPECT_EQ(chat.value()->messages[0].body, "m1");
  EXPECT_FALSE(chatReloaded);

  // Sign-out ends the room's live work and shows the missing sign-in.
  test::wait(member.providers->authController().logout());
  ASSERT_TRUE(member.settled(chat));
  ASSERT_TRUE(chat.hasError());
  EXPECT_EQ(chat.errorMessage(), QStringLiteral("Требуется вход в клуб."));
  EXPECT_EQ(chat.realtimeClient(), nullptr);
  EXPECT_FALSE(chat.pollingActive());
  // No poll follows: the service sees no request from the signed-out client.
  member.clock.advance(60s);
  EXPECT_FALSE(chat.pollInFlight());
}

TEST(Providers, AnotherMemberRebuildsTheChat) {
  DevServer server;
  const auto anna = server.createUser("Анна");
  const auto boris = server.createUser("Борис");
  const QString room = server.createRoomId(anna, "Общая");
  server.setRoomRole(room, boris.id, "member");
  server.postMessage(anna, room, Json{{"body", "от Анны"}});

  Member member(server, anna);
  ChatController &chat = member.open(room);
  ASSERT_EQ(chat.value()->messages.size(), 1);
  EXPECT_TRUE(chat.value()->messages[0].canEdit);

  // Boris signs in on the same machine: Anna's edit rights must not linger.
  test::wait(member.providers->authController().logout());
  ASSERT_TRUE(member.settled(chat));
  EXPECT_TRUE(chat.hasError());
  test::wait(member.providers->authController().login(boris.email, boris.password));
  ASSERT_TRUE(member.settled(chat));
  ASSERT_TRUE(waitUntil([&] { return chat.value() && !chat.hasError(); }, 20000));
  ASSERT_EQ(chat.value()->messages.size(), 1);
  EXPECT_FALSE(chat.value()->messages[0].canEdit);
}

// Unsent texts belong to the member who typed them: sign-out drops them, nothing is kept
// while nobody is signed in (a screen closing after the sign-out saves its text), and the
// next member starts with none. A draft that was the text just sent goes.
TEST(Drafts, BelongToTheMemberAndLeaveWithTheirSignIn) {
  DevServer server;
  const auto vera = server.createUser(QStringLiteral("Вера"));
  const auto gleb = server.createUser(QStringLiteral("Глеб"));
  Member machine(server, vera);
  Providers &p = *machine.providers;
  AuthController &auth = p.authController();
  p.setDraft(QStringLiteral("room-a"), QStringLiteral("тайное Веры"));
  p.setDraft(QStringLiteral("room-b"), QStringLiteral("ушло"));
  EXPECT_EQ(p.draft(QStringLiteral("room-a")), QStringLiteral("тайное Веры"));
  p.dropDraftIfSent(QStringLiteral("room-b"), QStringLiteral(" ушло "));
  p.dropDraftIfSent(QStringLiteral("room-a"), QStringLiteral("другое"));
  EXPECT_EQ(p.draft(QStringLiteral("room-b")), QString());
  EXPECT_EQ(p.draft(QStringLiteral("room-a")), QStringLiteral("тайное Веры"));

  test::wait(auth.logout());
  EXPECT_EQ(p.draft(QStringLiteral("room-a")), QString());
  p.setDraft(QStringLiteral("room-a"), QStringLiteral("после выхода"));  // a closing screen

  test::wait(auth.login(gleb.email, gleb.password));
  ASSERT_TRUE(waitUntil([&] { return auth.value() && auth.value()->user; }));
  EXPECT_EQ(p.draft(QStringLiteral("room-a")), QString());
  p.setDraft(QStringLiteral("room-a"), QStringLiteral("Глеба"));
  EXPECT_EQ(p.draft(QStringLiteral("room-a")), QStringLiteral("Глеба"));
}

}  // namespace
}  // namespace hv
