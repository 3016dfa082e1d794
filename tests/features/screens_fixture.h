#pragma once

// A section screen in the application's window, offscreen, for one member's client against
// the test suite's development service (through a proxy that can break one call), with the
// application root that the QML singletons HvApp and Providers read.

#include "api_proxy.h"
#include "features_fixture.h"
#include "root/hv_app.h"
#include "route_spy.h"
#include "screen_window.h"

#include <QQmlEngine>
#include <QSignalSpy>

#include <memory>

namespace hv::test {

class ScreensTest : public WithService {
 protected:
  ~ScreensTest() override {
    window.reset();
    engine.reset();
    app.reset();
    client.reset();
  }

  // Signs `user` in (the stored sign-in of their client) and waits for it.
  void signIn(const DevServer::User &user) {
    proxy = std::make_unique<ApiProxy>(api());
    client = std::make_unique<Client>(proxy->apiBaseUrl());
    wait(client->keyring.write(SecureKeys::kAuthToken, user.token));
    app = std::make_unique<HvApp>(*client->providers, InitialInvite{});
    ASSERT_TRUE(client->settled());
    ASSERT_EQ(client->auth().value()->status, AuthStatus::Authenticated);
    engine = std::make_unique<QQmlEngine>();
    window = std::make_unique<ScreenWindow>(*engine);
  }
  // Shows `type` of module `module` filling the window, with the spies on what it opens.
  QQuickItem *showScreen(const QString &type, const QString &module) {
    screen = window->show(type + QStringLiteral(" { anchors.fill: parent }"),
                          QStringLiteral("import ") + module);
    if (!screen) return nullptr;
    chats = std::make_unique<RouteSpy>(app.get(), HvApp::Screen::Chat);
    voices = std::make_unique<RouteSpy>(app.get(), HvApp::Screen::VoiceRoom);
    invites = std::make_unique<RouteSpy>(app.get(), HvApp::Screen::Invite);
    return screen;
  }
  QQuickItem *item(const QString &name) const { return findItem(window->window(), name); }
  bool isShown(const QString &name) const { return shown(item(name)); }
  QList<QQuickItem *> texts(const QString &text) const {
    return shownTexts(window->window()->contentItem(), text);
  }
  // Waits until exactly one Text shows `text`, fully opaque (popups fade in).
  bool appears(const QString &text) {
    return waitUntil([&] {
      const auto found = texts(text);
      return found.size() == 1 && opaque(found.front());
    });
  }
  // Waits until no Text shows `text`, faded out or not: a closing popup is gone.
  bool disappears(const QString &text) {
    return waitUntil(
        [&] { return shownTexts(window->window()->contentItem(), text, true).isEmpty(); });
  }
  // Waits until the progress indicator named `name` (under `root`, else anywhere) has faded
  // in, so that a picture shows it.
  bool spinning(const QString &name, QObject *root = nullptr) {
    return waitUntil([&] {
      QQuickItem *indicator = findItem(root ? root : window->window(), name);
      auto *content =
          indicator ? indicator->property("contentItem").value<QQuickItem *>() : nullptr;
      return content && opaque(content);
    });
  }
  // Runs a QML function of the screen.
  void call(const char *function) { QMetaObject::invokeMethod(screen, function); }

  std::unique_ptr<ApiProxy> proxy;
  std::unique_ptr<Client> client;
  std::unique_ptr<HvApp> app;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<ScreenWindow> window;
  QQuickItem *screen = nullptr;
  std::unique_ptr<RouteSpy> chats;
  std::unique_ptr<RouteSpy> voices;
  std::unique_ptr<RouteSpy> invites;
};

}  // namespace hv::test
