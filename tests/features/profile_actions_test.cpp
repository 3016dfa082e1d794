// The notifications and profile screens' actions against the development service (through a
// proxy that can break one call) with a real keyring: failures are never silent, a tile
// opens its room even when its read mark fails, "Прочитать всё" shows only for a loaded list
// with something unread.
#include "features/profile/profile_actions.h"
#include "api_proxy.h"
#include "features/profile/notification_actions.h"
#include "features_fixture.h"
#include "state/notifications_controller.h"

#include <QSignalSpy>

namespace hv {
namespace {

using test::ApiProxy;
using test::wait;
using test::waitUntil;

class NotificationActionsTest : public test::WithService {
 protected:
  NotificationActionsTest() : proxy(api()), client(proxy.apiBaseUrl()) {
    author = service->createUser(QStringLiteral("Автор"));
    reader = service->createUser(QStringLiteral("Читатель"));
    roomId = service->createRoomId(author, QStringLiteral("Сигналы"));
    service->setRoomRole(roomId, reader.id, QStringLiteral("member"));
    for (int i = 0; i < 2; ++i) {
      service->postMessage(author, roomId, Json{{"body", "Сообщение " + std::to_string(i)}});
    }
    wait(client.keyring.write(SecureKeys::kAuthToken, reader.token));
    EXPECT_TRUE(client.settled());
  }
  NotificationsController &notifications() { return client.providers->notificationsController(); }
  bool loaded() {
    return client.settled(notifications()) && notifications().value() &&
           notifications().value()->items.size() == 2;
  }

  test::DevServer::User author;
  test::DevServer::User reader;
  QString roomId;
  ApiProxy proxy;
  test::Client client;
  NotificationActions actions;
};

TEST_F(NotificationActionsTest, TileOpensItsRoomAlsoWhenTheReadMarkFails) {
  ASSERT_TRUE(loaded());
  actions.setController(&notifications());
  QSignalSpy opened(&actions, &NotificationActions::openChat);
  QSignalSpy failed(&actions, &NotificationActions::notice);
  const AppNotification first = notifications().value()->items.at(0);
  ASSERT_EQ(first.roomPublicId.value_or(QString()), roomId);

  actions.open(first.id, roomId, first.title);
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened.at(0).at(0).toString(), roomId);
  EXPECT_EQ(opened.at(0).at(1).toString(), first.title);
  ASSERT_TRUE(waitUntil(
      [&] { return notifications().value() && !notifications().value()->items.at(0).isUnread(); }));

  // The service does not know this one (404): the member still gets the room.
  actions.open(QStringLiteral("999999"), roomId, QStringLiteral("Сигналы"));
  ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened.at(1).at(0).toString(), roomId);
  EXPECT_TRUE(failed.isEmpty());

  // Without a room there is nothing to open: the failure is shown instead.
  actions.open(QStringLiteral("999999"), QString(), QStringLiteral("Сигналы"));
  ASSERT_TRUE(waitUntil([&] { return !failed.isEmpty(); }));
  EXPECT_FALSE(failed.at(0).at(0).toString().trimmed().isEmpty());
  EXPECT_NE(failed.at(0).at(0).toString(), QStringLiteral("Неизвестная ошибка приложения."));

  // Read without a room: marked, nothing opened, nothing shown.
  const AppNotification second = notifications().value()->items.at(1);
  actions.open(second.id, QString(), second.title);
  ASSERT_TRUE(waitUntil(
      [&] { return notifications().value() && !notifications().value()->items.at(1).isUnread(); }));
  test::drain();
  EXPECT_EQ(opened.size(), 2);
  EXPECT_EQ(failed.size(), 1);
}

TEST_F(NotificationActionsTest, RoomOpensWithoutWaitingForTheMark) {
  ASSERT_TRUE(loaded());
  actions.setController(&notifications());
  QSignalSpy opened(&actions, &NotificationActions::openChat);
  QSignalSpy failed(&actions, &NotificationActions::notice);
  const AppNotification first = notifications().value()->items.at(0);
  // The mark never answers.
  proxy.setFault("/api/notifications/" + first.id.toUtf8() + "/read", ApiProxy::Fault::Silence);

  actions.open(first.id, roomId, first.title);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.at(0).at(0).toString(), roomId);
  test::drain();
  // Until the service confirms, the holder keeps the notification unread.
  ASSERT_TRUE(notifications().value());
  EXPECT_TRUE(notifications().value()->items.at(0).isUnread());
  EXPECT_TRUE(failed.isEmpty());
}

TEST_F(NotificationActionsTest, MarkAllIsOfferedOnlyForALoadedListWithUnread) {
  // The list's first load has not answered yet: there is nothing to mark.
  actions.setController(&notifications());
  ASSERT_TRUE(notifications().isLoading());
  ASSERT_FALSE(notifications().hasValue());
  EXPECT_FALSE(actions.showMarkAll());

  QSignalSpy offered(&actions, &NotificationActions::showMarkAllChanged);
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(actions.showMarkAll());
  EXPECT_FALSE(offered.isEmpty());

  // Loading again keeps it while the loaded list still has unread ones.
  auto reload = notifications().refresh();
  EXPECT_TRUE(notifications().isLoading());
  EXPECT_TRUE(actions.showMarkAll());
  wait(std::move(reload));

  // A failing "Прочитать всё" says why and leaves the offer.
  QSignalSpy failed(&actions, &NotificationActions::notice);
  proxy.setFault("/api/notifications/read-all", ApiProxy::Fault::ServerError);
  actions.markAllRead();
  EXPECT_TRUE(actions.markingAll());
  ASSERT_TRUE(waitUntil([&] { return !failed.isEmpty(); }));
  EXPECT_FALSE(actions.markingAll());
  EXPECT_FALSE(failed.at(0).at(0).toString().trimmed().isEmpty());
  EXPECT_TRUE(actions.showMarkAll());
  EXPECT_EQ(notifications().value()->unread, 2);

  proxy.setFault("/api/notifications/read-all", ApiProxy::Fault::None);
  actions.markAllRead();
  ASSERT_TRUE(waitUntil([&] { return !actions.markingAll(); }));
  EXPECT_FALSE(actions.showMarkAll());
  EXPECT_EQ(failed.size(), 1);
}

TEST_F(NotificationActionsTest, PulledRefreshLastsUntilTheListIsBack) {
  ASSERT_TRUE(loaded());
  actions.setController(&notifications());
  service->postMessage(author, roomId, Json{{"body", "Ещё"}});
  actions.refresh(true);
  EXPECT_TRUE(actions.refreshing());
  ASSERT_TRUE(waitUntil([&] { return !actions.refreshing(); }));
  ASSERT_TRUE(notifications().value());
  EXPECT_EQ(notifications().value()->items.size(), 3);
}

class ProfileActionsTest : public test::WithService {
 protected:
  // A member of its own: signing out ends the member's token on the service.
  ProfileActionsTest()
      : user(service->createUser(QStringLiteral("Профиль"))),
        proxy(api()),
        client(proxy.apiBaseUrl()) {
    wait(client.keyring.write(SecureKeys::kAuthToken, user.token));
    EXPECT_TRUE(client.settled());
    actions.setAuth(&client.auth());
  }
  test::DevServer::User user;
  ApiProxy proxy;
  test::Client client;
  ProfileActions actions;
};

TEST_F(ProfileActionsTest, FailedDoNotDisturbSaysWhyAndTheSwitchStays) {
  QSignalSpy failed(&actions, &ProfileActions::notice);
  ASSERT_FALSE(client.auth().dnd());
  proxy.setFault("/api/me/preferences", ApiProxy::Fault::ServerError);
  actions.setDnd(true);
  EXPECT_TRUE(actions.busy());
  ASSERT_TRUE(waitUntil([&] { return !actions.busy(); }));
  ASSERT_EQ(failed.size(), 1);
  EXPECT_FALSE(failed.at(0).at(0).toString().trimmed().isEmpty());
  EXPECT_FALSE(client.auth().dnd());

  proxy.setFault("/api/me/preferences", ApiProxy::Fault::None);
  actions.setDnd(true);
  actions.setDnd(false);  // ignored while the first change runs
  ASSERT_TRUE(waitUntil([&] { return !actions.busy(); }));
  test::drain();
  EXPECT_FALSE(actions.busy());
  EXPECT_TRUE(client.auth().dnd());
  EXPECT_EQ(failed.size(), 1);
  actions.setDnd(false);
  ASSERT_TRUE(waitUntil([&] { return !actions.busy(); }));
  EXPECT_FALSE(client.auth().dnd());
}

TEST_F(ProfileActionsTest, LogoutSignsOutAtOnce) {
  actions.logout();
  ASSERT_TRUE(waitUntil([&] {
    return client.auth().value() && client.auth().value()->status == AuthStatus::Unauthenticated;
  }));
  EXPECT_FALSE(client.storedToken().has_value());
}

// A keyring that cannot remove the token does not keep the member signed in; the snack bar
// says what was left behind.
TEST_F(ProfileActionsTest, LogoutWhoseTokenCannotBeRemovedSignsOutAndSaysSo) {
  QSignalSpy failed(&actions, &ProfileActions::notice);
  client.refusing.refuseRemoves = true;
  actions.logout();
  ASSERT_TRUE(waitUntil([&] { return !failed.isEmpty(); }));
  EXPECT_EQ(failed.at(0).at(0).toString(),
            QStringLiteral("Не удалось удалить сохранённый вход из защищённого хранилища ОС."));
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Unauthenticated);
  EXPECT_FALSE(client.auth().hasUser());
  client.refusing.refuseRemoves = false;
}

}  // namespace
}  // namespace hv
