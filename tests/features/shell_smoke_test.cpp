// The program's window (AppRoot.qml) with the real screens, offscreen, against the
// development service: signing in through the sign-in form brings the main shell, whose
// layout follows the width while its sections live on; what the sections open is pushed
// over it and goes back with Esc.
#include "api_proxy.h"
#include "features/auth/login_actions.h"
#include "features_fixture.h"
#include "root/hv_app.h"
#include "root_window.h"
#include "screen_window.h"
#include "state/rooms_controller.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace hv {
namespace {

using test::ApiProxy;
using test::findItem;
using test::wait;
using test::waitUntil;

bool effectivelyVisible(const QQuickItem *item) {
  for (const QQuickItem *at = item; at; at = at->parentItem()) {
    if (!at->isVisible()) return false;
  }
  return item != nullptr;
}

// One run of the program's window over a client of its own.
class Program : public test::RootWindow {
 public:
  // `token`: a sign-in stored by an earlier run.
  explicit Program(const QString &apiBaseUrl, const QString &token = {}) : client(apiBaseUrl) {
    if (!token.isEmpty()) wait(client.keyring.write(SecureKeys::kAuthToken, token));
    app = std::make_unique<HvApp>(*client.providers, InitialInvite{});
  }
  ~Program() {
    close();
    app.reset();
  }

  test::Client client;
  std::unique_ptr<HvApp> app;
};

class ShellSmoke : public test::WithService {};

TEST_F(ShellSmoke, SignInThroughTheFormBringsTheShell) {
  Program program(api());
  ASSERT_TRUE(program.client.settled());
  ASSERT_TRUE(program.open());
  ASSERT_EQ(program.app->home(), HvApp::Screen::Login);
  QQuickItem *login = program.home();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->objectName(), QStringLiteral("loginScreen"));
  auto *form = login->property("form").value<LoginActions *>();
  ASSERT_TRUE(form);

  // The keyboard starts in the e-mail field; Enter there moves on to the password, Enter in
  // the password signs in.
  const auto typing = [&] { return program.window->activeFocusItem(); };
  ASSERT_TRUE(waitUntil([&] { return typing() && typing()->inherits("QQuickTextInput"); }));
  QQuickItem *emailInput = typing();
  program.type(member.email);
  QTest::keyClick(program.window, Qt::Key_Return);
  EXPECT_EQ(form->email(), member.email);
  EXPECT_FALSE(form->busy());
  ASSERT_NE(typing(), emailInput);
  ASSERT_TRUE(typing()->inherits("QQuickTextInput"));
  program.type(member.password);
  QTest::keyClick(program.window, Qt::Key_Return);
  EXPECT_TRUE(form->busy());
  EXPECT_EQ(form->password(), member.password);
  // While the sign-in runs, the sign-in screen stays.
  EXPECT_EQ(program.home(), login);
  ASSERT_TRUE(waitUntil([&] { return program.app->home() == HvApp::Screen::Shell; }));
  ASSERT_TRUE(waitUntil([&] { return program.home() && program.home() != login; }));
  QQuickItem *shell = program.home();
  EXPECT_EQ(shell->objectName(), QStringLiteral("mainShell"));
  EXPECT_EQ(shell->property("currentIndex").toInt(), 0);

  // All four sections at once, only the chosen one shown.
  auto *sections = program.find<QQuickItem>(QStringLiteral("sections"));
  ASSERT_TRUE(sections);
  const auto loaded = [&] {
    QList<QQuickItem *> found;
    for (QQuickItem *child : sections->childItems()) {
      auto *section = child->objectName() == QStringLiteral("section")
                          ? child->property("item").value<QQuickItem *>()
                          : nullptr;
      if (section) found << child;
    }
    return found;
  };
  const QList<QQuickItem *> made = loaded();
  ASSERT_EQ(made.size(), 4);
  EXPECT_TRUE(made.at(0)->isVisible());
  EXPECT_FALSE(made.at(2)->isVisible());

  // Layout by width; the chosen section and every section's state survive.
  struct Case {
    int width;
    bool rail, bar, footer, avatar;
  };
  const Case cases[] = {
      {800, false, true, false, false}, {899, false, true, false, false},
      {900, true, false, false, true},  {1179, true, false, false, true},
      {1180, true, false, true, false},
  };
  shell->setProperty("currentIndex", 2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    program.resize(c.width);
    EXPECT_EQ(effectivelyVisible(program.find(QStringLiteral("rail"))), c.rail);
    EXPECT_EQ(effectivelyVisible(program.find(QStringLiteral("bottomBar"))), c.bar);
    EXPECT_EQ(effectivelyVisible(program.find(QStringLiteral("userFooter"))), c.footer);
    EXPECT_EQ(effectivelyVisible(program.find(QStringLiteral("compactAvatar"))), c.avatar);
    EXPECT_EQ(shell->property("currentIndex").toInt(), 2);
    EXPECT_EQ(loaded(), made);
    EXPECT_TRUE(made.at(2)->isVisible());
  }
  // The member line shows the display name; both avatars come from the same name.
  auto *footer = program.find(QStringLiteral("userFooter"));
  auto *avatar = program.find(QStringLiteral("compactAvatar"));
  EXPECT_EQ(footer->property("name").toString(), program.client.auth().displayName());
  EXPECT_EQ(footer->property("avatarName").toString(), member.name);
  EXPECT_EQ(avatar->property("name").toString(), member.name);

  // What a section opens is pushed over the shell; Esc goes back.
  program.app->openChat(QStringLiteral("room-1"), QStringLiteral("Комната"));
  ASSERT_EQ(program.depth(), 2);
  EXPECT_EQ(program.top()->objectName(), QStringLiteral("chatScreen"));
  EXPECT_EQ(program.top()->property("roomPublicId").toString(), QStringLiteral("room-1"));
  EXPECT_EQ(program.top()->property("title").toString(), QStringLiteral("Комната"));
  EXPECT_FALSE(shell->property("active").toBool());
  program.app->openInvite(QStringLiteral("Code1234"));
  ASSERT_EQ(program.depth(), 3);
  EXPECT_EQ(program.top()->objectName(), QStringLiteral("inviteScreen"));
  EXPECT_EQ(program.top()->property("code").toString(), QStringLiteral("Code1234"));
  QTest::keyClick(program.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 2; }));
  QTest::keyClick(program.window, Qt::Key_Left, Qt::AltModifier);
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 1; }));
  EXPECT_TRUE(shell->property("active").toBool());

  // Ctrl+K opens the quick switcher, Esc closes it.
  auto *switcher = shell->property("quickSwitcher").value<QObject *>();
  ASSERT_TRUE(switcher);
  QTest::keyClick(program.window, Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return switcher->property("opened").toBool(); }));
  QTest::keyClick(program.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !switcher->property("visible").toBool(); }));
  EXPECT_EQ(program.depth(), 1);

  // Signing out and in again makes a new shell, which starts at the first section.
  wait(program.client.auth().logout());
  ASSERT_TRUE(waitUntil([&] { return program.app->home() == HvApp::Screen::Login; }));
  wait(program.client.auth().login(member.email, member.password));
  ASSERT_TRUE(waitUntil([&] {
    return program.home() && program.home()->objectName() == QStringLiteral("mainShell");
  }));
  EXPECT_EQ(program.home()->property("currentIndex").toInt(), 0);
}

TEST_F(ShellSmoke, ASignedInMemberCreatesARoomFromItsDialogAndSeesItListed) {
  Program program(api(), member.token);
  ASSERT_TRUE(program.open());
  ASSERT_TRUE(waitUntil([&] { return program.app->home() == HvApp::Screen::Shell; }));
  RoomsController &rooms = program.client.providers->roomsController();
  ASSERT_TRUE(program.client.settled(rooms));
  const qsizetype before = rooms.value()->size();

  // The shown section's button: the voice rooms' section has one of the same name, hidden.
  QQuickItem *create = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    auto *sections = program.find<QQuickItem>(QStringLiteral("sections"));
    for (QQuickItem *section : sections ? sections->childItems() : QList<QQuickItem *>()) {
      if (section->objectName() == QStringLiteral("section") && section->isVisible())
        create = findItem(section, QStringLiteral("createButton"));
    }
    return create && effectivelyVisible(create);
  }));
  QTest::mouseClick(
      program.window, Qt::LeftButton, {},
      create->mapToScene(QPointF(create->width() / 2, create->height() / 2)).toPoint());
  QQuickItem *accept = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // The dialog belongs to the section; it shows in the window's overlay.
    accept = findItem(program.window->contentItem(), QStringLiteral("acceptButton"));
    return accept && effectivelyVisible(accept) && program.window->activeFocusItem() &&
           program.window->activeFocusItem()->inherits("QQuickTextInput");
  }));
  program.type(QStringLiteral("Сценарий"));
  QTest::keyClick(program.window, Qt::Key_Return);

  // The room is listed first, and its page is opened over the shell.
  ASSERT_TRUE(waitUntil([&] { return rooms.value() && rooms.value()->size() == before + 1; }));
  EXPECT_EQ(rooms.value()->front().name, QStringLiteral("Сценарий"));
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 2; }));
  EXPECT_EQ(program.top()->property("roomName").toString(), QStringLiteral("Сценарий"));
  EXPECT_EQ(program.top()->property("roomPublicId").toString(), rooms.value()->front().publicId);
}

TEST_F(ShellSmoke, KeysRefreshTheSectionAndOpenRooms) {
  const test::DevServer::User owner = service->createUser(QStringLiteral("Инна"));
  const Json text = service->createRoom(owner, QStringLiteral("Кино по пятницам"));
  const QString voice = service->createVoiceRoomId(owner, Json{{"name", "Кинозал"}});
  Program program(api(), owner.token);
  ASSERT_TRUE(program.client.settled());
  ASSERT_TRUE(program.open());
  ASSERT_TRUE(waitUntil([&] {
    return program.home() && program.home()->objectName() == QStringLiteral("mainShell");
  }));
  QObject *switcher = program.home()->property("quickSwitcher").value<QObject *>();
  auto *model = switcher->property("model").value<QAbstractItemModel *>();
  ASSERT_TRUE(model);

  // F5 loads the visible section again: the text rooms, then (section 1) the voice rooms.
  RoomsController &textRooms = program.client.providers->roomsController();
  VoiceRoomsController &voiceRooms = program.client.providers->voiceRoomsController();
  ASSERT_TRUE(program.client.settled(textRooms));
  ASSERT_TRUE(program.client.settled(voiceRooms));
  QTest::keyClick(program.window, Qt::Key_F5);
  EXPECT_TRUE(textRooms.isLoading());
  EXPECT_FALSE(voiceRooms.isLoading());
  ASSERT_TRUE(program.client.settled(textRooms));
  program.home()->setProperty("currentIndex", 1);
  QTest::keyClick(program.window, Qt::Key_F5);
  EXPECT_TRUE(voiceRooms.isLoading());
  EXPECT_FALSE(textRooms.isLoading());
  ASSERT_TRUE(program.client.settled(voiceRooms));

  QTest::keyClick(program.window, Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return switcher->property("opened").toBool(); }));
  ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 2; }));
  program.type(QStringLiteral("КИНО"));
  EXPECT_EQ(model->rowCount(), 2);
  // Down to the voice room, Enter opens it as a tap on its tile would.
  QTest::keyClick(program.window, Qt::Key_Down);
  QTest::keyClick(program.window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 2; }));
  EXPECT_FALSE(switcher->property("opened").toBool());
  ASSERT_TRUE(waitUntil([&] { return !switcher->property("visible").toBool(); }));
  EXPECT_EQ(program.top()->objectName(), QStringLiteral("voiceRoomScreen"));
  EXPECT_EQ(program.top()->property("roomPublicId").toString(), voice);
  EXPECT_EQ(program.top()->property("roomName").toString(), QStringLiteral("Кинозал"));
  // The voice screen has a key field, so Backspace stays with it; Esc goes back.
  QTest::keyClick(program.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 1; }));
}

TEST_F(ShellSmoke, StartWithoutServiceShowsTheUncheckedSignIn) {
  ApiProxy proxy(api());
  proxy.setFault("/api/me", ApiProxy::Fault::HangUp);
  Program program(proxy.apiBaseUrl(), member.token);
  ASSERT_TRUE(program.client.settled());
  ASSERT_TRUE(program.open());
  ASSERT_EQ(program.app->home(), HvApp::Screen::Login);
  auto *box = program.find(QStringLiteral("uncheckedSignIn"));
  ASSERT_TRUE(box);
  EXPECT_TRUE(effectivelyVisible(box));
  EXPECT_EQ(box->property("message").toString(), texts::kNoConnection);
  EXPECT_TRUE(box->property("showRetry").toBool());

  // "Повторить" once the service is back: the stored sign-in holds.
  proxy.setFault("/api/me", ApiProxy::Fault::None);
  QMetaObject::invokeMethod(box, "retry");
  ASSERT_TRUE(waitUntil([&] { return program.app->home() == HvApp::Screen::Shell; }));
}

}  // namespace
}  // namespace hv
