// The shell's rules: the unread count it shows (against the development service, through a
// proxy that can break the notification list) and the tray icon's tooltip and badge.
#include "api_proxy.h"
#include "features/shell/tray_icon.h"
#include "features/shell/unread_count.h"
#include "features_fixture.h"
#include "state/notifications_controller.h"

#include <QSignalSpy>

namespace hv {
namespace {

using test::ApiProxy;
using test::wait;
using test::waitUntil;

class UnreadCountTest : public test::WithService {
 protected:
  // A room of `author` with `reader` in it, and `messages` messages from the author: as
  // many unread notifications for the reader.
  static QString roomWithMessages(const test::DevServer::User &author,
                                  const test::DevServer::User &reader, int messages) {
    // Both tests build their rooms here, so the author is the one posting and the reader only
    // receives.
    const QString id = service->createRoomId(author, QStringLiteral("Сигналы"));
    // The membership is set before the posts, so that each message goes to a room the reader
    // already belongs to.
    service->setRoomRole(id, reader.id, QStringLiteral("member"));
    post(author, id, messages);
    return id;
  }
  static void post(const test::DevServer::User &author, const QString &room, int messages) {
    // The number makes each body distinct: 3 messages give "Сообщение 0" to "Сообщение 2".
    for (int i = 0; i < messages; ++i) {
      service->postMessage(author, room, Json{{"body", "Сообщение " + std::to_string(i)}});
    }
  }
};

// Moves one UnreadCount through its sources in order: 0 with nothing attached, 0 with a sign-in
// state still loading, 3 once that settles, then 5 from the notification list.
TEST_F(UnreadCountTest, HolderFirstThenSignInStateThenZero) {
  const test::DevServer::User author = service->createUser(QStringLiteral("Автор"));
  const test::DevServer::User reader = service->createUser(QStringLiteral("Читатель"));
  const QString room = roomWithMessages(author, reader, 3);

  UnreadCount unread;
  EXPECT_EQ(unread.count(), 0) << "nothing known";

  ApiProxy proxy(api());
  test::Client client(proxy.apiBaseUrl());
  // The token has to be in the keyring before the sign-in state settles, or the client would come
  // up signed out and the count of 3 could not appear.
  wait(client.keyring.write(SecureKeys::kAuthToken, reader.token));
  unread.setAuth(&client.auth());
  EXPECT_EQ(unread.count(), 0) << "the sign-in state has no value yet";
  ASSERT_TRUE(client.settled());
  EXPECT_EQ(unread.count(), 3) << "the sign-in state's count";

  // The holder's list, fetched later, knows of more than the sign-in state does.
  post(author, room, 2);
  // The spy starts before the holder is attached, so that it catches the step from 3 to 5.
  QSignalSpy changes(&unread, &UnreadCount::countChanged);
  NotificationsController &notifications = client.providers->notificationsController();
  unread.setNotifications(&notifications);
  ASSERT_TRUE(client.settled(notifications));
  ASSERT_TRUE(notifications.hasValue());
  // The sign-in state is not loaded again and still says 3, which proves that the 5 below comes
  // from the holder.
  EXPECT_EQ(client.auth().unreadNotifications(), 3);
  EXPECT_EQ(unread.count(), 5) << "the holder's count once it has a value";
  EXPECT_GE(changes.count(), 1);

  // A reload that fails keeps the value it had.
  proxy.setFault("/api/notifications", ApiProxy::Fault::ServerError);
  // Had the failure dropped the holder's value, the count would fall back to the 3 of the sign-in
  // state instead of staying at 5.
  wait(notifications.refresh());
  ASSERT_TRUE(notifications.hasError());
  EXPECT_EQ(unread.count(), 5);

  // The client reaches the service only through the proxy, so the fault is lifted before the list
  // is marked as read.
  proxy.setFault("/api/notifications", ApiProxy::Fault::None);
  wait(notifications.markAllRead());
  EXPECT_EQ(unread.count(), 0);
}

TEST_F(UnreadCountTest, HolderWithoutValueLeavesTheSignInStatesCount) {
  const test::DevServer::User author = service->createUser(QStringLiteral("Автор"));
  const test::DevServer::User reader = service->createUser(QStringLiteral("Читатель"));
  roomWithMessages(author, reader, 120);

  ApiProxy proxy(api());
  // The fault is set before the client exists, so that the very first fetch fails. One successful
  // fetch would leave a value behind, and the fallback would not be tested.
  proxy.setFault("/api/notifications", ApiProxy::Fault::ServerError);
  test::Client client(proxy.apiBaseUrl());
  wait(client.keyring.write(SecureKeys::kAuthToken, reader.token));
  ASSERT_TRUE(client.settled());
  NotificationsController &notifications = client.providers->notificationsController();
  UnreadCount unread;
  // The holder is attached before the sign-in state here, the reverse of the test above, so the
  // rule must hold in either order.
  unread.setNotifications(&notifications);
  unread.setAuth(&client.auth());
  ASSERT_TRUE(waitUntil([&] { return notifications.hasError(); }));
  EXPECT_FALSE(notifications.hasValue());
  EXPECT_EQ(unread.count(), 120);
  EXPECT_EQ(TrayIcon::badgeFor(unread.count()), QStringLiteral("99+"));
}

// Negative counts look like zero. The badge is capped above 99 (99 gives "99", 100 gives "99+"),
// while the tooltip keeps the exact number.
TEST(TrayIcon, TooltipAndBadgeFollowTheCount) {
  struct Case {
    int unread;
    QString toolTip;
    QString badge;
  };
  const Case cases[] = {
      {-2, "Halvarn", ""},
      {0, "Halvarn", ""},
      {1, "Halvarn — непрочитанных: 1", "1"},
      {99, "Halvarn — непрочитанных: 99", "99"},
      {100, "Halvarn — непрочитанных: 100", "99+"},
      {4321, "Halvarn — непрочитанных: 4321", "99+"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.unread);
    EXPECT_EQ(TrayIcon::toolTipFor(c.unread), c.toolTip);
    EXPECT_EQ(TrayIcon::badgeFor(c.unread), c.badge);
  }

  TrayIcon tray;
  QSignalSpy changes(&tray, &TrayIcon::unreadChanged);
  tray.setUnread(7);
  // Setting the same number again must not signal a change, hence one signal for two calls.
  tray.setUnread(7);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(tray.toolTip(), QStringLiteral("Halvarn — непрочитанных: 7"));
}

TEST(TrayIcon, BadgeIsDrawnAtTheUpperRightOnly) {
  for (const int size : {16, 32, 64}) {
    SCOPED_TRACE(size);
    const QImage plain = TrayIcon::imageFor(0, size);
    const QImage counted = TrayIcon::imageFor(5, size);
    const QImage many = TrayIcon::imageFor(250, size);
    ASSERT_EQ(plain.size(), QSize(size, size));
    // The areas are computed from the size: at 16 the upper right is the 8 by 8 square from (8,
    // 0), and the lower left starts at row 9 (16 * 3 / 5) and is 7 rows high.
    const QRect upperRight(size / 2, 0, size / 2, size / 2);
    const QRect lowerLeft(0, size * 3 / 5, size / 2, size - size * 3 / 5);
    EXPECT_NE(counted.copy(upperRight), plain.copy(upperRight));
    // The badge has to differ between 5 and 250 as well, so a mere dot would not pass.
    EXPECT_NE(many.copy(upperRight), counted.copy(upperRight));
    EXPECT_EQ(counted.copy(lowerLeft), plain.copy(lowerLeft));
    // The tile fills the icon: its centre is opaque.
    EXPECT_EQ(qAlpha(plain.pixel(size / 2, size / 2)), 255);
  }
}

}  // namespace
}  // namespace hv
