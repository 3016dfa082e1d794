// The list models the room and notification screens show, checked by Qt's model tester
// while real data from the development service flows through them: first load, a created
// room at the head, a cleared unread count, read marks, a reload that reorders, sign-out.
#include "features_fixture.h"
#include "state/notifications_controller.h"
#include "state/rooms_controller.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace hv {
namespace {

using test::wait;
using test::waitUntil;

QStringList column(const KeyedListModel &model, const char *role) {
  const int r = model.roleNames().key(role, -1);
  QStringList values;
  for (int i = 0; i < model.rowCount(); ++i) values << model.data(model.index(i), r).toString();
  return values;
}

class ListModelsTest : public test::WithService {};

TEST_F(ListModelsTest, RoomAndNotificationModelsStayConsistentThroughRealChanges) {
  const auto author = service->createUser(QStringLiteral("Автор"));
  const auto reader = service->createUser(QStringLiteral("Читатель"));
  QStringList ids;
  for (const char *name : {"Один", "Два", "Три"}) {
    ids << service->createRoomId(author, QString::fromUtf8(name));
    service->setRoomRole(ids.back(), reader.id, QStringLiteral("member"));
  }
  service->postMessage(author, ids[1], Json{{"body", "Привет"}});

  test::Client client(api());
  wait(client.keyring.write(SecureKeys::kAuthToken, reader.token));
  auto &rooms = client.providers->roomsController();
  auto &voice = client.providers->voiceRoomsController();
  auto &notifications = client.providers->notificationsController();
  using Tester = QAbstractItemModelTester;
  Tester roomsTester(rooms.model(), Tester::FailureReportingMode::Fatal);
  Tester voiceTester(voice.model(), Tester::FailureReportingMode::Fatal);
  Tester notificationsTester(notifications.model(), Tester::FailureReportingMode::Fatal);
  QSignalSpy resets(rooms.model(), &QAbstractItemModel::modelReset);

  ASSERT_TRUE(client.settled());
  ASSERT_TRUE(waitUntil(
      [&] { return rooms.model()->count() == 3 && notifications.model()->count() == 1; }));
  ASSERT_TRUE(client.settled(voice));

  // A created room comes first; a cleared count changes one row.
  wait(rooms.create(QStringLiteral("server"), true, QStringLiteral("Четыре"), std::nullopt));
  wait(voice.create(false, QStringLiteral("Эфир"), std::nullopt));
  EXPECT_EQ(rooms.model()->count(), 4);
  EXPECT_EQ(column(*rooms.model(), "name").first(), QStringLiteral("Четыре"));
  EXPECT_EQ(voice.model()->count(), 1);
  rooms.applyUnread(ids[1]);

  // Activity elsewhere reorders the service's list on the next load.
  service->postMessage(author, ids[0], Json{{"body", "Снова"}});
  service->postMessage(author, ids[2], Json{{"body", "И снова"}});
  wait(rooms.refresh());
  wait(notifications.refresh());
  ASSERT_TRUE(client.settled(rooms) && client.settled(notifications));
  EXPECT_EQ(rooms.model()->count(), 4);
  EXPECT_EQ(notifications.model()->count(), 3);

  // Read marks change rows in place.
  const QString first = column(*notifications.model(), "notificationId").first();
  wait(notifications.markRead(first));
  wait(notifications.markAllRead());
  ASSERT_TRUE(client.settled(notifications));
  for (int i = 0; i < notifications.model()->rowCount(); ++i) {
    const int unread = notifications.model()->roleNames().key("unread");
    EXPECT_FALSE(notifications.model()->data(notifications.model()->index(i), unread).toBool());
  }

  // Sign-out empties every list.
  wait(client.auth().logout());
  ASSERT_TRUE(waitUntil([&] {
    return rooms.model()->count() == 0 && voice.model()->count() == 0 &&
           notifications.model()->count() == 0;
  }));
  EXPECT_EQ(resets.count(), 0);  // never a reset: views keep their place
}

}  // namespace
}  // namespace hv
