// The room list screens in the application's window, offscreen, against the development
// service: tiles by their rules, the body by the holder's state, a reload that keeps the list
// and its place, the create and invitation dialogs. Each state is saved as a PNG.
#include "screens_fixture.h"
#include "state/rooms_controller.h"

#include <QKeyEvent>
#include <QTest>

namespace hv {
namespace {

using test::DevServer;
using test::waitUntil;

// Given to the proxy with the /api prefix, while service->call takes the same path without it.
// Loading the list and creating a room both go through this path, so one fault here can hold back
// either request.
const char *const kRoomsPath = "/api/communication/rooms";

// Every Text under `root` shows its text literally: names, previews and the service's
// texts are never read as markup.
void expectPlainTextOnly(QQuickItem *root) {
  // The walk follows the visual tree and includes hidden items, but it sees only what exists at
  // the moment of the call. List rows that have no delegate yet are not checked, so call it once
  // the screen has its data.
  const auto children = root->childItems();
  // The error panel's own button label is the one fixed text not set by the screens.
  if (root->inherits("QQuickText") &&
      root->property("text").toString() != QStringLiteral("Повторить")) {
    // 0 is Text.PlainText. QML's default is AutoText, so a Text that leaves the format unset fails
    // here, and a room named "<b>Жирный</b>" would otherwise turn bold.
    EXPECT_EQ(root->property("textFormat").toInt(), 0)
        << "Text.PlainText expected for " << root->property("text").toString().toStdString();
  }
  for (QQuickItem *child : children) expectPlainTextOnly(child);
}

// The delegates of the list named `list` that show a room called `name`.
QQuickItem *tileOf(QQuickItem *list, const QString &name) {
  if (!list) return nullptr;
  // Delegates are children of the view's contentItem, not of the view itself. A view builds them
  // only for rows near the visible part, so a room scrolled far away gives nullptr even though the
  // model has it.
  auto *content = list->property("contentItem").value<QQuickItem *>();
  if (!content) return nullptr;
  const auto children = content->childItems();
  for (QQuickItem *child : children) {
    // An item without a roomName yields an empty string and is passed over. The first match wins
    // and child order need not be row order, so names looked up here must be unique within a test.
    if (child->property("roomName").toString() == name) return child;
  }
  return nullptr;
}

// Adds keyboard input and access to the room list's state to the shared screen fixture. The tests
// prepare the service first, then sign in, show the screen and wait for the rows; dialogs need
// fieldFocused() before anything is typed.
class RoomsScreenTest : public test::ScreensTest {
 protected:
  RoomsController &rooms() { return client->providers->roomsController(); }
  // Counts the model's rows, not the delegates built, so 30 rooms give 30 although only some of
  // them fit in the window.
  int listCount() { return item("roomList")->property("count").toInt(); }
  void press(Qt::Key key) {
    // The key goes to the window, which hands it to the item with focus, so the outcome depends on
    // where the focus is at that moment.
    QTest::keyClick(window->window(), key);
    test::drain();
  }
  // Waits until the dialog that opened gave its first field the keyboard.
  bool fieldFocused() {
    if (!window->activate()) return false;
    return waitUntil([&] {
      QQuickItem *focused = window->window()->activeFocusItem();
      // Matches by class name with subclasses included, so a TextField counts as well. It shows
      // that some text input has the focus, not which one.
      return focused && focused->inherits("QQuickTextInput");
    });
  }
  void type(const QString &text) {
    // Key clicks with text, as typing sends them (QTest has no keyClicks for a QWindow).
    for (const QChar ch : text) {
      // The key code is 0 because a text input inserts the event's text; this lets Cyrillic
      // through without a key mapping. Each UTF-16 unit is sent as its own key, so a character
      // made of a surrogate pair would arrive in two halves.
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
      // sendEvent delivers before it returns, which is why the events can live on the stack.
      QCoreApplication::sendEvent(window->window(), &press);
      QCoreApplication::sendEvent(window->window(), &release);
    }
    test::drain();
  }
};

// Four rooms cover the tile rules between them: over the pill's limit, exactly at it, encrypted,
// and without messages. Most texts are expected exactly once, so a rule applied to the wrong tile
// shows up as a wrong count.
TEST_F(RoomsScreenTest, TilesFollowTheirRules) {
  const DevServer::User author = service->createUser(QStringLiteral("Автор"));
  const DevServer::User reader = service->createUser(QStringLiteral("Вера"));
  const QString club = service->createRoomId(author, QStringLiteral("Книжный клуб"));
  service->setRoomRole(club, reader.id, QStringLiteral("admin"));
  // 100 messages here and 99 in the markup room sit on either side of the limit: 100 shows as
  // "99+", 99 as "99". Numbering starts at 0, so the last message, and therefore the preview, is
  // "Глава 99".
  for (int i = 0; i < 100; ++i) {
    service->postMessage(author, club, Json{{"body", "Глава " + std::to_string(i)}});
  }
  const QString secret = service->createRoomId(author, QStringLiteral("Тайная комната"), true);
  service->setRoomRole(secret, reader.id, QStringLiteral("moderator"));
  // A payload takes the place of the body, so the tile has no text to preview and shows its fixed
  // line for an encrypted message.
  service->postMessage(
      author, secret,
      Json{{"payload", {{"v", 1}, {"alg", "AES-GCM"}, {"iv", "aXY"}, {"ct", "Y3Q"}}}});
  // The reader's own room with no messages: the one tile with a single member, the owner's role
  // and nothing unread.
  const QString news = service->createRoomId(reader, QStringLiteral("Новости"));
  const QString markup = service->createRoomId(author, QStringLiteral("<b>Жирный</b>"));
  service->setRoomRole(markup, reader.id, QStringLiteral("member"));
  for (int i = 0; i < 99; ++i)
    service->postMessage(author, markup, Json{{"body", "<i>курсив</i>"}});

  signIn(reader);
  // Presence is the service's to count; the list says three are online in the club.
  proxy->setRewrite(kRoomsPath, [&](Json &body) {
    // Only the club's count is changed, so "3 online" must appear once. The rewrite is in place
    // before the screen is shown, because the first load has to pass through it.
    for (Json &room : body["data"]) {
      if (room["public_id"] == club.toStdString()) room["online_count"] = 3;
    }
  });
  ASSERT_TRUE(showScreen(QStringLiteral("RoomsScreen"), QStringLiteral("Halvarn.Rooms")));
  ASSERT_TRUE(waitUntil([&] { return listCount() == 4; }));
  window->save(QStringLiteral("rooms-data"));

  EXPECT_EQ(
      texts(client->auth().displayName() + QStringLiteral(" · только закрытые комнаты")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("99+")).size(), 1);  // 100 unread
  // The counts rely on whole-text matches: "99" must not also be found in "99+" or "Глава 99".
  EXPECT_EQ(texts(QStringLiteral("99")).size(), 1);   // 99 unread
  EXPECT_EQ(texts(QStringLiteral("1")).size(), 1);    // the encrypted room's one message
  EXPECT_EQ(texts(QStringLiteral("3 online")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("E2E")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("Зашифрованное сообщение")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("Пока нет сообщений")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("Глава 99")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("<i>курсив</i>")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("<b>Жирный</b>")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("2 участн. · админ комнаты")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("2 участн. · модератор")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("1 участн. · владелец")).size(), 1);
  EXPECT_EQ(texts(QStringLiteral("2 участн. · участник")).size(), 1);
  expectPlainTextOnly(screen);

  // The border: violet while something is unread, the faint line otherwise; the chevron
  // only where nothing is unread.
  QQuickItem *list = item(QStringLiteral("roomList"));
  QQuickItem *quiet = tileOf(list, QStringLiteral("Новости"));
  QQuickItem *busy = tileOf(list, QStringLiteral("Книжный клуб"));
  ASSERT_TRUE(quiet && busy);
  const QColor line = quiet->property("borderColor").value<QColor>();
  const QColor unread = busy->property("borderColor").value<QColor>();
  // rgb() leaves the alpha out, so colour and opacity are checked apart. The opacity gets a
  // tolerance because a stored channel may not hold 0.10 or 0.40 exactly.
  EXPECT_EQ(line.rgb(), QColor(Qt::white).rgb());
  EXPECT_NEAR(line.alphaF(), 0.10, 0.01);
  EXPECT_EQ(unread.rgb(), QColor(0x8B, 0x5C, 0xF6).rgb());
  EXPECT_NEAR(unread.alphaF(), 0.40, 0.01);
  EXPECT_TRUE(test::shown(test::findItem(quiet, QStringLiteral("chevron"))));
  EXPECT_FALSE(test::shown(test::findItem(quiet, QStringLiteral("unreadPill"))));
  EXPECT_FALSE(test::shown(test::findItem(busy, QStringLiteral("chevron"))));

  // Narrow: the tiles keep their badges and pill, the names give way.
  window->resize(QSize(420, 800));
  window->save(QStringLiteral("rooms-narrow"));
  // The narrow layout is recorded in the PNG alone. The width is restored before the click below,
  // so the tile is clicked in the wide layout.
  window->resize(QSize(1280, 800));

  test::click(quiet);
  ASSERT_EQ(chats->size(), 1);
  // Each entry in chats holds the arguments of one request to open a room: the public id, then the
  // name.
  EXPECT_EQ(chats->at(0).at(0).toString(), news);
  EXPECT_EQ(chats->at(0).at(1).toString(), QStringLiteral("Новости"));
}

// Takes one screen through loading, error and empty in turn, so each step also shows that the view
// of the state before it has gone.
TEST_F(RoomsScreenTest, BodyByStateLoadingErrorEmpty) {
  signIn(service->createUser(QStringLiteral("Пустой")));
  // Set before the screen is shown, since showing it starts the load. The unanswered request keeps
  // the loading state in place long enough to be examined.
  proxy->setFault(kRoomsPath, test::ApiProxy::Fault::Silence);
  ASSERT_TRUE(showScreen(QStringLiteral("RoomsScreen"), QStringLiteral("Halvarn.Rooms")));
  EXPECT_TRUE(rooms().isLoading());
  EXPECT_TRUE(isShown(QStringLiteral("loadingView")));
  EXPECT_FALSE(isShown(QStringLiteral("errorView")));
  EXPECT_FALSE(isShown(QStringLiteral("emptyView")));
  // The thin reload line belongs to a reload over an existing list; a first load has no list to
  // keep and shows the full loading view.
  EXPECT_FALSE(isShown(QStringLiteral("reloadLine")));
  EXPECT_TRUE(spinning(QStringLiteral("loadingSpinner")));
  window->save(QStringLiteral("rooms-loading"));

  // The silent service times out: its error, with a retry.
  ASSERT_TRUE(waitUntil([&] { return rooms().hasError(); }, 30000));
  test::drain();
  EXPECT_FALSE(isShown(QStringLiteral("loadingView")));
  ASSERT_TRUE(isShown(QStringLiteral("errorView")));
  EXPECT_EQ(texts(rooms().errorMessage()).size(), 1);
  window->save(QStringLiteral("rooms-error"));

  // Lifted before the click, otherwise the retry would hang like the first request.
  proxy->setFault(kRoomsPath, test::ApiProxy::Fault::None);
  const auto retry = texts(QStringLiteral("Повторить"));
  ASSERT_EQ(retry.size(), 1);
  test::click(retry.front());
  // An empty list is still a value: the empty view stands for a load that succeeded with no rooms,
  // not for a missing result.
  ASSERT_TRUE(waitUntil([&] { return rooms().hasValue() && !rooms().isLoading(); }));
  test::drain();
  EXPECT_TRUE(isShown(QStringLiteral("emptyView")));
  EXPECT_FALSE(isShown(QStringLiteral("errorView")));
  EXPECT_EQ(texts(QStringLiteral("Комнат пока нет")).size(), 1);
  window->save(QStringLiteral("rooms-empty"));
  expectPlainTextOnly(screen);

  const auto create = texts(QStringLiteral("Создать комнату"));
  ASSERT_EQ(create.size(), 1);
  test::click(create.front());
  EXPECT_TRUE(appears(QStringLiteral("Новая комната")));
}

TEST_F(RoomsScreenTest, ReloadKeepsTheListAndItsPlace) {
  const DevServer::User reader = service->createUser(QStringLiteral("Листающий"));
  // Enough rooms to make the list much taller than the window, so there is a place to lose.
  for (int i = 0; i < 30; ++i) service->createRoom(reader, QStringLiteral("Комната %1").arg(i));
  signIn(reader);
  ASSERT_TRUE(showScreen(QStringLiteral("RoomsScreen"), QStringLiteral("Halvarn.Rooms")));
  ASSERT_TRUE(waitUntil([&] { return listCount() == 30; }));
  QQuickItem *list = item(QStringLiteral("roomList"));
  list->setProperty("contentY", 900);
  test::drain();
  // The offset is read back instead of assumed to be 900, so later comparisons use where the list
  // really settled. The check against 800 makes sure it scrolled at all.
  const qreal place = list->property("contentY").toReal();
  ASSERT_GT(place, 800);

  proxy->setFault(kRoomsPath, test::ApiProxy::Fault::Silence);
  call("refresh");
  ASSERT_TRUE(rooms().isLoading());
  test::drain();
  EXPECT_FALSE(isShown(QStringLiteral("loadingView")));
  EXPECT_TRUE(isShown(QStringLiteral("reloadLine")));
  EXPECT_EQ(listCount(), 30);
  // Compared exactly on purpose: a reload must not move the list, not even slightly.
  EXPECT_EQ(list->property("contentY").toReal(), place);
  window->save(QStringLiteral("rooms-reloading"));

  // It fails: the list stays where it was.
  ASSERT_TRUE(waitUntil([&] { return rooms().hasError(); }, 30000));
  test::drain();
  // The holder now has an error and the old value together, and the body follows the value.
  EXPECT_EQ(listCount(), 30);
  EXPECT_EQ(list->property("contentY").toReal(), place);
  EXPECT_FALSE(isShown(QStringLiteral("reloadLine")));

  // The next one succeeds: still the same place.
  proxy->setFault(kRoomsPath, test::ApiProxy::Fault::None);
  call("refresh");
  // The error of the previous attempt is still set until a load succeeds, so testing it too keeps
  // the wait from ending on the old state.
  ASSERT_TRUE(waitUntil([&] { return !rooms().isLoading() && !rooms().hasError(); }));
  test::drain();
  EXPECT_EQ(listCount(), 30);
  EXPECT_EQ(list->property("contentY").toReal(), place);
}

TEST_F(RoomsScreenTest, CreateDialogRunsOneRequestShowsFailuresAndOpensTheRoom) {
  const DevServer::User reader = service->createUser(QStringLiteral("Создатель"));
  service->createRoom(reader, QStringLiteral("Первая"));
  signIn(reader);
  ASSERT_TRUE(showScreen(QStringLiteral("RoomsScreen"), QStringLiteral("Halvarn.Rooms")));
  ASSERT_TRUE(waitUntil([&] { return listCount() == 1; }));

  test::click(item(QStringLiteral("createButton")));
  ASSERT_TRUE(appears(QStringLiteral("Новая комната")));
  EXPECT_EQ(
      texts(QStringLiteral(
                "Текст шифруется на сервере (Laravel Crypt). Модерация может читать сообщения."))
          .size(),
      1);
  window->save(QStringLiteral("create-room"));
  ASSERT_TRUE(fieldFocused());
  type(QStringLiteral("Клуб"));  // the name field has the focus
  test::click(texts(QStringLiteral("E2E")).front());
  EXPECT_EQ(texts(QStringLiteral("Ключ создаётся в приложении. Сервер увидит только шифртекст; E2E "
                                 "нельзя отключить позже."))
                .size(),
            1);
  window->save(QStringLiteral("create-room-e2e"));

  // The service does not answer: the button waits, disabled, with its progress indicator,
  // and neither a second click nor Enter sends the room again.
  proxy->setFault(kRoomsPath, test::ApiProxy::Fault::Silence);
  QQuickItem *accept = item(QStringLiteral("acceptButton"));
  test::click(accept);
  // Checked without waiting: the button must be disabled within the click itself, or a quick
  // second click could send another request.
  ASSERT_FALSE(accept->isEnabled());
  EXPECT_TRUE(spinning(QStringLiteral("busyIndicator"), accept));
  window->save(QStringLiteral("create-room-busy"));
  test::click(accept);
  // Enter reaches the dialog through the keyboard and not through the button, so disabling the
  // button would not by itself stop it.
  press(Qt::Key_Return);

  // The request times out: the text shows above the dialog, which keeps its contents.
  ASSERT_TRUE(waitUntil([&] { return accept->isEnabled(); }, 30000));
  EXPECT_TRUE(appears(QStringLiteral("Сервер не ответил вовремя.")));
  EXPECT_EQ(texts(QStringLiteral("Новая комната")).size(), 1);
  window->save(QStringLiteral("create-room-error"));
  EXPECT_TRUE(chats->isEmpty());

  proxy->setFault(kRoomsPath, test::ApiProxy::Fault::None);
  // Nothing is typed or chosen again. The room that results is called "Клуб" and is encrypted,
  // which shows that the dialog kept both the name and the E2E choice through the failure.
  press(Qt::Key_Return);  // Enter submits
  ASSERT_TRUE(waitUntil([&] { return !chats->isEmpty(); }));
  EXPECT_EQ(chats->at(0).at(1).toString(), QStringLiteral("Клуб"));
  ASSERT_TRUE(rooms().value());
  // The new room stands first in the held list, and its id is the one the screen asked to open.
  EXPECT_EQ(rooms().value()->at(0).publicId, chats->at(0).at(0).toString());
  EXPECT_TRUE(rooms().value()->at(0).isE2e);
  ASSERT_TRUE(disappears(QStringLiteral("Новая комната")));
  const auto onService = service->call("GET", QStringLiteral("/communication/rooms"), reader.token);
  int made = 0;
  // Each comparison adds 0 or 1. One room must exist after the timed-out attempt, the extra click
  // and Enter, and the successful submit.
  for (const Json &room : onService.body["data"]) made += room["name"] == "Клуб";
  EXPECT_EQ(made, 1);

  // Esc cancels: nothing is created, nothing opens.
  test::click(item(QStringLiteral("createButton")));
  ASSERT_TRUE(appears(QStringLiteral("Новая комната")));
  ASSERT_TRUE(fieldFocused());
  type(QStringLiteral("Отменённая"));
  press(Qt::Key_Escape);
  ASSERT_TRUE(disappears(QStringLiteral("Новая комната")));
  test::drain();
  EXPECT_EQ(chats->size(), 1);
  // Still "Первая" and "Клуб".
  EXPECT_EQ(rooms().value()->size(), 2);
}

TEST_F(RoomsScreenTest, InvitationDialogHandsOnTheTrimmedText) {
  signIn(service->createUser(QStringLiteral("Гость")));
  ASSERT_TRUE(showScreen(QStringLiteral("RoomsScreen"), QStringLiteral("Halvarn.Rooms")));
  test::click(item(QStringLiteral("inviteButton")));
  ASSERT_TRUE(appears(QStringLiteral("Код-приглашение")));
  ASSERT_TRUE(fieldFocused());
  window->save(QStringLiteral("invite-dialog"));

  // Three spaces trim down to nothing: the dialog closes, but no invitation is handed on.
  type(QStringLiteral("   "));
  press(Qt::Key_Return);
  ASSERT_TRUE(disappears(QStringLiteral("Код-приглашение")));
  EXPECT_TRUE(invites->isEmpty());

  test::click(item(QStringLiteral("inviteButton")));
  ASSERT_TRUE(appears(QStringLiteral("Код-приглашение")));
  ASSERT_TRUE(fieldFocused());
  type(QStringLiteral("  halvarn://invite/AB12  "));
  press(Qt::Key_Return);
  // No wait is needed, because the text is handed on during the key press.
  ASSERT_EQ(invites->size(), 1);
  EXPECT_EQ(invites->at(0).at(0).toString(), QStringLiteral("halvarn://invite/AB12"));
  EXPECT_EQ(invites->at(0).at(1).toString(), QString());
}

TEST_F(RoomsScreenTest, VoiceRoomsListEmptyAndCreate) {
  const DevServer::User reader = service->createUser(QStringLiteral("Голос"));
  // One room is encrypted and one is not, so the E2E badge must appear once, while the shared
  // limit of 12 makes the line with the counts appear twice.
  for (const auto &[name, e2e] : {std::pair{"Эфир", true}, std::pair{"Болталка", false}}) {
    const auto answer = service->call(
        "POST", QStringLiteral("/communication/voice"), reader.token,
        Json{{"name", name}, {"topic", nullptr}, {"max_participants", 12}, {"is_e2e", e2e}});
    ASSERT_EQ(answer.status, 201) << answer.body.dump();
  }
  signIn(reader);
  ASSERT_TRUE(showScreen(QStringLiteral("VoiceRoomsScreen"), QStringLiteral("Halvarn.Rooms")));
  ASSERT_TRUE(waitUntil([&] { return listCount() == 2; }));
  window->save(QStringLiteral("voice-data"));
  EXPECT_EQ(texts(client->auth().displayName() + QStringLiteral(" · LiveKit · DTLS-SRTP")).size(),
            1);
  EXPECT_EQ(texts(QStringLiteral("0 в комнате · 0 online · лимит 12")).size(), 2);
  EXPECT_EQ(texts(QStringLiteral("E2E")).size(), 1);
  EXPECT_TRUE(item(QStringLiteral("inviteButton")) == nullptr);
  expectPlainTextOnly(screen);

  QQuickItem *tile = tileOf(item(QStringLiteral("roomList")), QStringLiteral("Эфир"));
  ASSERT_TRUE(tile);
  test::click(tile);
  ASSERT_EQ(voices->size(), 1);
  EXPECT_EQ(voices->at(0).at(1).toString(), QStringLiteral("Эфир"));
  // A voice tile reports through voices; the chat signal must stay silent.
  EXPECT_TRUE(chats->isEmpty());

  test::click(item(QStringLiteral("createButton")));
  ASSERT_TRUE(appears(QStringLiteral("Новая голосовая комната")));
  ASSERT_TRUE(fieldFocused());
  window->save(QStringLiteral("create-voice-room"));
  type(QStringLiteral("Третья"));
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return voices->size() == 2; }));
  EXPECT_EQ(voices->at(1).at(1).toString(), QStringLiteral("Третья"));
  // Opening the new room and refreshing the list are waited for separately, so the test does not
  // depend on which comes first.
  ASSERT_TRUE(waitUntil([&] { return listCount() == 3; }));
}

TEST_F(RoomsScreenTest, VoiceRoomsEmpty) {
  signIn(service->createUser(QStringLiteral("Тишина")));
  ASSERT_TRUE(showScreen(QStringLiteral("VoiceRoomsScreen"), QStringLiteral("Halvarn.Rooms")));
  // The service answers normally here, so the empty view appears only after the load and has to be
  // waited for.
  ASSERT_TRUE(waitUntil([&] { return isShown(QStringLiteral("emptyView")); }));
  EXPECT_EQ(texts(QStringLiteral("Голосовых комнат пока нет")).size(), 1);
  window->save(QStringLiteral("voice-empty"));
}

}  // namespace
}  // namespace hv
