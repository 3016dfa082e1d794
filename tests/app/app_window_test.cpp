// The root window (AppWindow.qml) following the root: hidden until the host shows it, the
// home screen at the bottom of the navigator, and the screens the root asks for pushed on top.
#include "app_root_fixture.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::RootRun;
using test::wait;

class Window {
 public:
  Window() {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Shell/AppWindow.qml")));
    if (!engine.rootObjects().isEmpty()) {
      window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }
  }
  // A stand-in screen named `name`, with the properties the root hands it.
  void setScreen(const char *slot, const QString &name) {
    auto *component = new QQmlComponent(&engine, &engine);
    component->setData(QStringLiteral("import QtQuick\nItem { objectName: \"%1\"; property string "
                                      "code; property string key; property string roomPublicId; "
                                      "property string roomName }")
                           .arg(name)
                           .toUtf8(),
                       QUrl());
    window->setProperty(slot, QVariant::fromValue(component));
  }
  QString home() const {
    auto *loader = window->findChild<QObject *>(QStringLiteral("home"));
    auto *item = loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    return item ? item->objectName() : QString();
  }
  QObject *navigator() const { return window->property("navigator").value<QObject *>(); }
  int depth() const { return navigator()->property("depth").toInt(); }
  QQuickItem *top() const { return navigator()->property("currentItem").value<QQuickItem *>(); }

  QQmlApplicationEngine engine;
  QQuickWindow *window = nullptr;
};

TEST_F(AppRoot, WindowFollowsTheRoot) {
  RootRun run(api(), keyring.store);
  ASSERT_TRUE(run.settled());
  ASSERT_EQ(run.home(), HvApp::HomeScreen::Login);
  Window w;
  ASSERT_TRUE(w.window);
  EXPECT_FALSE(w.window->isVisible()) << "the host shows it after the first frame";
  EXPECT_EQ(w.window->title(), QStringLiteral("Halvarn"));
  EXPECT_EQ(w.window->geometry(), QRect(10, 10, 1280, 800));

  // The splash stands in for a home screen that is not there yet.
  EXPECT_EQ(w.home(), QString());
  w.setScreen("loginScreen", QStringLiteral("login"));
  w.setScreen("mainShell", QStringLiteral("shell"));
  EXPECT_EQ(w.home(), QStringLiteral("login"));

  // Screens that are not set are skipped.
  emit run.app->openChatRequested(QStringLiteral("room-1"), QStringLiteral("Комната"));
  EXPECT_EQ(w.depth(), 1);

  w.setScreen("inviteScreen", QStringLiteral("invite"));
  w.setScreen("chatScreen", QStringLiteral("chat"));
  emit run.app->openInviteRequested(QStringLiteral("Code1234"), QStringLiteral("k+1"));
  ASSERT_EQ(w.depth(), 2);
  EXPECT_EQ(w.top()->objectName(), QStringLiteral("invite"));
  EXPECT_EQ(w.top()->property("code").toString(), QStringLiteral("Code1234"));
  EXPECT_EQ(w.top()->property("key").toString(), QStringLiteral("k+1"));

  // A new home screen goes under what was pushed.
  wait(run.auth().login(member.email, member.password));
  EXPECT_EQ(w.home(), QStringLiteral("shell"));
  ASSERT_EQ(w.depth(), 2);
  EXPECT_EQ(w.top()->objectName(), QStringLiteral("invite"));

  emit run.app->openChatRequested(QStringLiteral("room-1"), QStringLiteral("Комната"));
  ASSERT_EQ(w.depth(), 3);
  EXPECT_EQ(w.top()->property("roomPublicId").toString(), QStringLiteral("room-1"));
  EXPECT_EQ(w.top()->property("roomName").toString(), QStringLiteral("Комната"));

  emit run.app->raiseWindowRequested();
  wait(run.auth().logout());
  EXPECT_EQ(w.home(), QStringLiteral("login"));
  EXPECT_EQ(w.depth(), 3);
}

}  // namespace
}  // namespace hv
