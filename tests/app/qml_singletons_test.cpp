// QML reaches the root and the provider container as the singletons HvApp and Providers of
// module Halvarn.App: the very instances the entry point made, never owned by the engine.
#include "app_root_fixture.h"
#include "memory_secure_store.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(QmlSingletons, AreTheInstancesTheEntryPointMade) {
  test::MemorySecureStore store;
  test::RootRun run(QStringLiteral("http://127.0.0.1:9/api"), store);
  ASSERT_TRUE(run.settled());
  QPointer<HvApp> app(run.app.get());
  QPointer<AuthController> auth(&run.auth());
  {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
      import QtQml
      import Halvarn.App
      QtObject {
        property var app: HvApp
        property var providers: Providers
        property var auth: Providers.auth
        property bool login: HvApp.home === HvApp.Login
        property bool splashDiffers: HvApp.Splash !== HvApp.Shell
      }
    )",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << qPrintable(component.errorString());
    EXPECT_EQ(root->property("app").value<QObject *>(), run.app.get());
    EXPECT_EQ(root->property("providers").value<QObject *>(), &run.providers);
    EXPECT_EQ(root->property("auth").value<QObject *>(), &run.auth());
    EXPECT_TRUE(root->property("login").toBool());
    EXPECT_TRUE(root->property("splashDiffers").toBool());
    EXPECT_EQ(engine.singletonInstance<HvApp *>(qmlTypeId("Halvarn.App", 1, 0, "HvApp")),
              run.app.get());
  }
  EXPECT_TRUE(app);
  EXPECT_TRUE(auth);
}

}  // namespace
}  // namespace hv
