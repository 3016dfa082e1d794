// The root window (AppWindow.qml) following the root: hidden until the host shows it, the
// home screen at the bottom of the navigator, and the screens the root asks for pushed on top.
#include "app_root_fixture.h"

#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::RootRun;
using test::wait;
using test::waitUntil;

// The root window with stand-ins for every screen of the route table: each an Item named
// after its screen, with the properties the root hands it.
class Window {
 public:
  Window() {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QVariantMap standIns;
    const QMetaEnum screens = QMetaEnum::fromType<HvApp::Screen>();
    for (int i = 0; i < screens.keyCount(); ++i) {
      if (screens.value(i) == int(HvApp::Screen::Splash)) continue;
      auto *component = new QQmlComponent(&engine, &engine);
      component->setData(QStringLiteral("import QtQuick\nItem { objectName: \"%1\"; property "
                                        "string code; property string key; property string "
                                        "roomPublicId; property string roomName }")
                             .arg(QString::fromLatin1(screens.key(i)))
                             .toUtf8(),
                         QUrl());
      standIns.insert(QString::number(screens.value(i)), QVariant::fromValue(component));
    }
    QQmlComponent root(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Shell/AppWindow.qml")));
    window = qobject_cast<QQuickWindow *>(
        root.createWithInitialProperties({{QStringLiteral("screenOverrides"), standIns}}));
    if (!window) ADD_FAILURE() << root.errorString().toStdString();
  }
  ~Window() { delete window; }
  QString home() const {
    auto *loader = window->findChild<QObject *>(QStringLiteral("home"));
    auto *item = loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    return item ? item->objectName() : QString();
  }
  QObject *navigator() const { return window->property("navigator").value<QObject *>(); }
  int depth() const { return navigator()->property("depth").toInt(); }
  QQuickItem *top() const { return navigator()->property("currentItem").value<QQuickItem *>(); }

  QQmlEngine engine;
  QQuickWindow *window = nullptr;
};

TEST_F(AppRoot, WindowFollowsTheRoot) {
  RootRun run(api(), keyring.store);
  ASSERT_TRUE(run.settled());
  ASSERT_EQ(run.home(), HvApp::Screen::Login);
  Window w;
  ASSERT_TRUE(w.window);
  EXPECT_FALSE(w.window->isVisible()) << "the host shows it after the first frame";
  EXPECT_EQ(w.window->title(), QStringLiteral("Halvarn"));
  EXPECT_EQ(w.window->geometry(), QRect(10, 10, 1280, 800));
  EXPECT_EQ(w.home(), QStringLiteral("Login"));

  run.app->openInvite(QStringLiteral("Code1234"), QStringLiteral("k+1"));
  ASSERT_EQ(w.depth(), 2);
  EXPECT_EQ(w.top()->objectName(), QStringLiteral("Invite"));
  EXPECT_EQ(w.top()->property("code").toString(), QStringLiteral("Code1234"));
  EXPECT_EQ(w.top()->property("key").toString(), QStringLiteral("k+1"));

  // A new home screen goes under what was pushed.
  wait(run.auth().login(member.email, member.password));
  EXPECT_EQ(w.home(), QStringLiteral("Shell"));
  ASSERT_EQ(w.depth(), 2);
  EXPECT_EQ(w.top()->objectName(), QStringLiteral("Invite"));

  // A room opens the screen of its type; replacing takes the place of the screen on top.
  run.app->openChat(QStringLiteral("room-1"), QStringLiteral("Комната"));
  ASSERT_EQ(w.depth(), 3);
  EXPECT_EQ(w.top()->objectName(), QStringLiteral("Chat"));
  EXPECT_EQ(w.top()->property("roomPublicId").toString(), QStringLiteral("room-1"));
  EXPECT_EQ(w.top()->property("roomName").toString(), QStringLiteral("Комната"));
  run.app->openRoom(QStringLiteral("voice"), QStringLiteral("room-2"), QStringLiteral("Эфир"),
                    /*replaceTop=*/true);
  ASSERT_TRUE(waitUntil([&] { return w.top()->objectName() == QStringLiteral("VoiceRoom"); }));
  EXPECT_EQ(w.depth(), 3);
  EXPECT_EQ(w.top()->property("roomPublicId").toString(), QStringLiteral("room-2"));
  run.app->openChat(QString(), QStringLiteral("Без комнаты"));
  EXPECT_EQ(w.depth(), 3) << "a room without an id opens nothing";

  emit run.app->raiseWindowRequested();
  wait(run.auth().logout());
  EXPECT_EQ(w.home(), QStringLiteral("Login"));
  EXPECT_EQ(w.depth(), 3);
}

// Every screen of the route table has a file that loads, so a screen added to the table
// without its file (or a file moved) fails here rather than in front of a member.
TEST_F(AppRoot, EveryScreenOfTheTableLoads) {
  RootRun run(api(), keyring.store);
  ASSERT_TRUE(run.settled());
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  const QMetaEnum screens = QMetaEnum::fromType<HvApp::Screen>();
  for (int i = 0; i < screens.keyCount(); ++i) {
    SCOPED_TRACE(screens.key(i));
    const QUrl url = HvApp::screenUrl(HvApp::Screen(screens.value(i)));
    ASSERT_TRUE(url.isValid());
    QQmlComponent component(&engine, url);
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
  }
}

}  // namespace
}  // namespace hv
