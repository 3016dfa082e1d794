// The quick switcher's list: both kinds of rooms, filtered by name, following the room lists
// as they change, checked throughout by QAbstractItemModelTester.
#include "features/shell/quick_switcher_model.h"
#include "features_fixture.h"
#include "state/rooms_controller.h"

#include <QAbstractItemModelTester>

#include <memory>

namespace hv {
namespace {

using Row = KeyedListModel::Row;
using test::wait;
using test::waitUntil;

// Lists with the role names of the room list holders.
std::unique_ptr<KeyedListModel> textList() {
  return std::make_unique<KeyedListModel>(
      QList<QByteArray>{"publicId", "name", "topic", "isE2e", "unreadCount"});
}
std::unique_ptr<KeyedListModel> voiceList() {
  // Voice rooms carry participantsCount where text rooms carry unreadCount. The switcher therefore
  // has to work from the four roles both lists share.
  return std::make_unique<KeyedListModel>(
      QList<QByteArray>{"publicId", "name", "topic", "isE2e", "participantsCount"});
}
// The id goes in twice, as the first member of the Row and as the publicId value. The last role of
// either list, unreadCount or participantsCount, stays unset, so one helper fills both lists.
QList<Row> rooms(const QList<std::pair<QString, QString>> &idAndName) {
  QList<Row> out;
  for (const auto &[id, name] : idAndName) {
    out.append({id, {{"publicId", id}, {"name", name}, {"topic", QString()}, {"isE2e", false}}});
  }
  return out;
}

// What the switcher lists, as "kind:publicId" in order.
QStringList shown(const QuickSwitcherModel &model) {
  // Reads only through rowCount() and get(), so a comparison checks order, kind and id together.
  // The kind prefix shows which of the two lists a room came from.
  QStringList out;
  for (int i = 0; i < model.rowCount(); ++i) {
    const QVariantMap room = model.get(i);
    out << room.value("kind").toString() + ':' + room.value("publicId").toString();
  }
  return out;
}

// Both lists are filled before the model gets them, so their existing rows must be taken over on
// attaching. The next test attaches empty lists instead.
TEST(QuickSwitcherModel, FiltersBothKindsByNameIgnoringCase) {
  auto text = textList();
  auto voice = voiceList();
  text->apply(rooms({{"t1", "Кофейня"}, {"t2", "Работа"}, {"t3", "Книги и кофе"}}));
  voice->apply(rooms({{"v1", "КОФЕ-брейк"}, {"v2", "Вечерний эфир"}}));
  QuickSwitcherModel model;
  // Attached while the model is still empty, so the tester sees every later insertion and removal.
  // In Fatal mode the first inconsistency ends the run.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setTextRooms(text.get());
  model.setVoiceRooms(voice.get());

  struct Case {
    QString filter;
    QStringList expected;
  };
  // The cases share one model, so each filter starts from the previous result: "чай" empties the
  // list and the blank filter must bring all five rooms back. Spaces around the text and letter
  // case do not count, and a match may stand inside a name, as in "Книги и кофе".
  const Case cases[] = {
      {"", {"chat:t1", "chat:t2", "chat:t3", "voice:v1", "voice:v2"}},
      {"кофе", {"chat:t1", "chat:t3", "voice:v1"}},
      {"  КоФе ", {"chat:t1", "chat:t3", "voice:v1"}},
      {"эфир", {"voice:v2"}},
      {"чай", {}},
      {"   ", {"chat:t1", "chat:t2", "chat:t3", "voice:v1", "voice:v2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.filter.toStdString());
    model.setFilter(c.filter);
    EXPECT_EQ(shown(model), c.expected);
  }

  // Leaves only v1, so 0 is the one valid row, 1 is just past the end and -1 is before the start.
  // Both outside rows must give an empty map.
  model.setFilter("брейк");
  const QVariantMap room = model.get(0);
  EXPECT_EQ(room.value("kind").toString(), QuickSwitcherModel::kVoice);
  EXPECT_EQ(room.value("name").toString(), QStringLiteral("КОФЕ-брейк"));
  EXPECT_TRUE(model.get(1).isEmpty());
  EXPECT_TRUE(model.get(-1).isEmpty());
  const QHash<int, QByteArray> roles = model.roleNames();
  EXPECT_EQ(roles.value(QuickSwitcherModel::NameRole), "name");
  EXPECT_EQ(model.data(model.index(0), QuickSwitcherModel::PublicIdRole).toString(), "v1");
}

TEST(QuickSwitcherModel, FollowsTheListsAsTheyChange) {
  auto text = textList();
  auto voice = voiceList();
  QuickSwitcherModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Filter and lists are set while there are no rooms, so whatever appears later comes from
  // changes to the attached lists.
  model.setFilter("кот");
  model.setTextRooms(text.get());
  model.setVoiceRooms(voice.get());
  EXPECT_EQ(shown(model), QStringList());

  text->apply(rooms({{"t1", "Коты"}, {"t2", "Собаки"}}));
  voice->apply(rooms({{"v1", "Котельная"}}));
  EXPECT_EQ(shown(model), (QStringList{"chat:t1", "voice:v1"}));

  // Renamed into and out of the filter, moved, removed, added.
  text->apply(rooms({{"t2", "Коты и собаки"}, {"t1", "Мыши"}, {"t3", "Котики"}}));
  // t2 now contains "кот", t1 no longer does and t3 is new. Text rooms keep the order of their own
  // list and stay ahead of the voice rooms.
  EXPECT_EQ(shown(model), (QStringList{"chat:t2", "chat:t3", "voice:v1"}));
  text->apply(rooms({{"t3", "Котики"}}));
  EXPECT_EQ(shown(model), (QStringList{"chat:t3", "voice:v1"}));

  // A list that ends takes its rooms along.
  voice.reset();
  // The list was destroyed while attached, so the model must drop its pointer as well as the rows.
  EXPECT_EQ(model.voiceRooms(), nullptr);
  EXPECT_EQ(shown(model), QStringList{"chat:t3"});
  // Here the list is still alive; detaching it must clear its rows just the same.
  model.setTextRooms(nullptr);
  EXPECT_EQ(shown(model), QStringList());
}

// Against the development service: the real room list holders of a member with one room of
// each kind.
class QuickSwitcherWithService : public test::WithService {};

TEST_F(QuickSwitcherWithService, ListsTheMembersTextAndVoiceRooms) {
  const test::DevServer::User owner = service->createUser(QStringLiteral("Олег"));
  const QString textId = service->createRoomId(owner, QStringLiteral("Клуб читателей"));
  const QString voiceId =
      service->createVoiceRoomId(owner, Json{{"name", "Читальный зал"}, {"is_e2e", true}});

  test::Client client(api());
  // The token is stored before the client is expected to settle, since the room lists are those of
  // the signed-in member.
  wait(client.keyring.write(SecureKeys::kAuthToken, owner.token));
  ASSERT_TRUE(client.settled());
  RoomsController &textRooms = client.providers->roomsController();
  VoiceRoomsController &voiceRooms = client.providers->voiceRoomsController();
  QuickSwitcherModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setTextRooms(textRooms.model());
  model.setVoiceRooms(voiceRooms.model());
  model.setFilter(QStringLiteral("ЧИТА"));
  // The rooms come from the service asynchronously, so the test waits for both rows before it
  // compares them. "ЧИТА" matches "Клуб читателей" and "Читальный зал" alike.
  ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2; }));
  EXPECT_EQ(shown(model), (QStringList{"chat:" + textId, "voice:" + voiceId}));
  EXPECT_EQ(model.get(1).value("name").toString(), QStringLiteral("Читальный зал"));
  EXPECT_TRUE(model.data(model.index(1), QuickSwitcherModel::IsE2eRole).toBool());

  model.setFilter(QStringLiteral("зал"));
  // Checked without waiting: a new filter has to take effect within setFilter().
  EXPECT_EQ(shown(model), QStringList{"voice:" + voiceId});
}

}  // namespace
}  // namespace hv
