// The notifications and profile screens in the application's window, offscreen, against the
// development service. Each state is saved as a PNG.
#include "screens_fixture.h"
#include "state/notifications_controller.h"

namespace hv {
namespace {

using test::DevServer;
using test::waitUntil;

// Each test prepares its data on the service, signs in, shows a screen, then clicks items found by
// object name or text. It checks both what the window shows and what the client holds, since
// either could change without the other. The order matters: data made before the screen is shown
// is there for its first load, and a proxy fault must be set before the request it is to break.
// The helpers read through the client and the shown window, so they are used only after signIn and
// showScreen.
class ProfileScreensTest : public test::ScreensTest {
 protected:
  NotificationsController &notifications() { return client->providers->notificationsController(); }
  // The item is dereferenced unchecked, so the list must already exist when this is called.
  int listCount() { return item("notificationList")->property("count").toInt(); }
};

TEST_F(ProfileScreensTest, NotificationsReadAndUnreadOpenTheirRoom) {
  const DevServer::User author = service->createUser(QStringLiteral("Автор"));
  const DevServer::User reader = service->createUser(QStringLiteral("Читатель"));
  const QString room = service->createRoomId(author, QStringLiteral("Сигналы"));
  service->setRoomRole(room, reader.id, QStringLiteral("member"));
  service->postMessage(author, room, Json{{"body", "Первое, уже прочитанное"}});
  // The markup and the length of this body matter for the saved picture; no check below reads it.
  service->postMessage(author, room,
                       Json{{"body",
                             "<b>не жирный</b> и очень длинный текст, который "
                             "не помещается в одну строку карточки и потому "
                             "переносится на вторую, а дальше обрезается "
                             "многоточием, как бы длинно ни писал автор."}});
  const QString secret = service->createRoomId(author, QStringLiteral("Тайная"), true);
  service->setRoomRole(secret, reader.id, QStringLiteral("member"));
  // This message carries a payload and no body, so its tile has to show a fixed phrase in place of
  // the text.
  service->postMessage(
      author, secret,
      Json{{"payload", {{"v", 1}, {"alg", "AES-GCM"}, {"iv", "aXY"}, {"ct", "Y3Q"}}}});
  // The list comes newest first, so back() is the first message posted. dump() gives an id usable
  // in the path only when it is a number; a string would keep its quotes.
  const auto page = service->call("GET", QStringLiteral("/notifications"), reader.token);
  const std::string oldest = page.body["data"].back()["id"].dump();
  // Marked before the member signs in, so the first load brings one read and two unread
  // notifications.
  service->call("POST",
                QStringLiteral("/notifications/%1/read").arg(QString::fromStdString(oldest)),
                reader.token);

  signIn(reader);
  ASSERT_TRUE(showScreen(QStringLiteral("NotificationsScreen"), QStringLiteral("Halvarn.Profile")));
  // Three posts, two in the open room and one in the secret one, make three tiles.
  ASSERT_TRUE(waitUntil([&] { return listCount() == 3; }));
  window->save(QStringLiteral("notifications"));
  EXPECT_TRUE(isShown(QStringLiteral("markAllButton")));
  EXPECT_EQ(texts(QStringLiteral("Зашифрованное сообщение")).size(), 1);
  // The tile's date line is "dd.MM HH:mm" of the local creation time.
  const AppNotification first = notifications().value()->items.at(0);
  ASSERT_TRUE(first.createdAt.has_value());
  // At least one, not exactly one: posts made within the same minute show the same date line.
  EXPECT_GE(texts(first.createdAt->toLocalTime().toString(QStringLiteral("dd.MM HH:mm"))).size(),
            1);

  // A tap marks it read and opens the room under the notification's title.
  const auto titles = texts(QStringLiteral("Тайная"));
  // A single match makes sure the click lands on the secret room's tile, and that front() has
  // something to return.
  ASSERT_EQ(titles.size(), 1);
  test::click(titles.front());
  ASSERT_TRUE(waitUntil([&] { return !chats->isEmpty(); }));
  EXPECT_EQ(chats->at(0).at(0).toString(), secret);
  EXPECT_EQ(chats->at(0).at(1).toString(), QStringLiteral("Тайная"));

  // "Прочитать всё" marks the rest; then there is nothing left to offer.
  ASSERT_TRUE(waitUntil([&] { return !notifications().isLoading(); }));
  // Of three notifications one was read beforehand and one by the tap, so one is left for this
  // button to mark.
  test::click(item(QStringLiteral("markAllButton")));
  ASSERT_TRUE(
      waitUntil([&] { return notifications().value() && notifications().value()->unread == 0; }));
  test::drain();
  EXPECT_FALSE(isShown(QStringLiteral("markAllButton")));
  window->save(QStringLiteral("notifications-read"));
}

TEST_F(ProfileScreensTest, NotificationsLoadingErrorEmpty) {
  signIn(service->createUser(QStringLiteral("Тихий")));
  // Set before the screen is shown, so that its load stays unanswered and the loading state lasts
  // long enough to check.
  proxy->setFault("/api/notifications", test::ApiProxy::Fault::Silence);
  ASSERT_TRUE(showScreen(QStringLiteral("NotificationsScreen"), QStringLiteral("Halvarn.Profile")));
  EXPECT_TRUE(isShown(QStringLiteral("loadingView")));
  EXPECT_FALSE(isShown(QStringLiteral("markAllButton")));  // nothing to mark yet
  EXPECT_TRUE(spinning(QStringLiteral("loadingSpinner")));
  window->save(QStringLiteral("notifications-loading"));

  // The fault is still on, so the error comes only once the unanswered request is given up; hence
  // the longer wait.
  ASSERT_TRUE(waitUntil([&] { return notifications().hasError(); }, 30000));
  test::drain();
  EXPECT_TRUE(isShown(QStringLiteral("errorView")));
  EXPECT_EQ(texts(QStringLiteral("Не удалось загрузить уведомления.")).size(), 1);
  window->save(QStringLiteral("notifications-error"));

  // Lifted before the click, or the retry would meet the same silence.
  proxy->setFault("/api/notifications", test::ApiProxy::Fault::None);
  test::click(texts(QStringLiteral("Повторить")).front());
  // Both conditions are needed: a value alone does not tell that the retry has ended.
  ASSERT_TRUE(
      waitUntil([&] { return notifications().hasValue() && !notifications().isLoading(); }));
  test::drain();
  EXPECT_TRUE(isShown(QStringLiteral("emptyView")));
  EXPECT_EQ(texts(QStringLiteral("Пока тихо")).size(), 1);
  EXPECT_FALSE(isShown(QStringLiteral("markAllButton")));
  window->save(QStringLiteral("notifications-empty"));
}

TEST_F(ProfileScreensTest, ProfileShowsTheAccountAndItsSettings) {
  const DevServer::User user = service->createUser(QStringLiteral("Модератор Мира"), true, true);
  signIn(user);
  ASSERT_TRUE(showScreen(QStringLiteral("ProfileScreen"), QStringLiteral("Halvarn.Profile")));
  EXPECT_TRUE(isShown(QStringLiteral("accountPanel")));
  EXPECT_EQ(texts(QStringLiteral("Модератор Мира")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("модератор")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("админ")).size(), 0);
  EXPECT_EQ(texts(QStringLiteral("доступ к клубу")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("Sanctum · Reverb · LiveKit · Qt")).size(), 1);
  // The expected line is built from the signed-in client's own data, so it ties the panel to the
  // state the client holds.
  EXPECT_EQ(texts(QStringLiteral("@") + client->auth().username() + QStringLiteral(" · ") +
                  client->auth().userEmail())
                .size(),
            1);
  window->save(QStringLiteral("profile"));

  test::click(item(QStringLiteral("inviteRow")));
  // Opened from the profile, the invite screen is asked for once, with both arguments empty.
  ASSERT_EQ(invites->size(), 1);
  EXPECT_EQ(invites->at(0).at(0).toString(), QString());
  EXPECT_EQ(invites->at(0).at(1).toString(), QString());

  // The switch moves once the service confirmed; a failure leaves it and says why.
  QQuickItem *dnd = item(QStringLiteral("dndSwitch"));
  ASSERT_TRUE(dnd);
  proxy->setFault("/api/me/preferences", test::ApiProxy::Fault::ServerError);
  test::click(dnd);
  // The switch being enabled again is taken as the sign that the failed change has ended.
  ASSERT_TRUE(waitUntil([&] { return dnd->isEnabled(); }));
  test::drain();
  // A click could flip the control by itself, so its position is checked as well as the stored
  // setting.
  EXPECT_FALSE(dnd->property("checked").toBool());
  EXPECT_FALSE(client->auth().dnd());
  // The failure is said, in the service's words where it has them.
  ASSERT_TRUE(waitUntil([&] { return test::opaque(item(QStringLiteral("snackText"))); }));
  EXPECT_FALSE(item(QStringLiteral("snackText"))->property("text").toString().trimmed().isEmpty());
  window->save(QStringLiteral("profile-dnd-failed"));
  proxy->setFault("/api/me/preferences", test::ApiProxy::Fault::None);
  test::click(dnd);
  ASSERT_TRUE(waitUntil([&] { return client->auth().dnd(); }));
  test::drain();
  EXPECT_TRUE(dnd->property("checked").toBool());
}

}  // namespace
}  // namespace hv
