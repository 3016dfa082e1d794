#pragma once

// One run of the application root as the entry point makes it: a provider container with
// its own keyring entries (a service name of its own in the test keyring, kept across runs
// of one test), its own cache file and the fake clock.

#include "core/link_service.h"
#include "core/notifications.h"
#include "core/storage/secure_store.h"
#include "devserver.h"
#include "fake_clock.h"
#include "root/hv_app.h"
#include "route_spy.h"
#include "service_fixture.h"
#include "state/auth_controller.h"
#include "state/providers.h"
#include "test_providers.h"
#include "wait.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace hv::test {

// Desktop toasts whose clicks the test makes.
class ClickableToasts final : public HvLocalNotifications {
 public:
  QCoro::Task<> show(LocalToast) override { co_return; }
  void click(const QString &roomPublicId, const QString &roomName) {
    openRoom(roomPublicId, roomName);
  }
};

// A store whose operations on the pending invitation fail, around a real one: the sign-in
// keeps working while the pending invitation cannot be kept.
class PendingRefusingStore final : public SecureStore {
 public:
  explicit PendingRefusingStore(SecureStore &inner) : inner_(inner) {}
  QCoro::Task<std::optional<QString>> read(QString key) override {
    refuse(key);
    auto reading = inner_.read(key);
    co_return co_await std::move(reading);
  }
  QCoro::Task<> write(QString key, QString value) override {
    refuse(key);
    auto writing = inner_.write(key, value);
    co_await std::move(writing);
  }
  QCoro::Task<> remove(QString key) override {
    refuse(key);
    auto removing = inner_.remove(key);
    co_await std::move(removing);
  }

 private:
  static void refuse(const QString &key) {
    if (key.startsWith(QStringLiteral("hv.pending."))) {
      throw SecureStoreError(QStringLiteral("store unavailable"));
    }
  }
  SecureStore &inner_;
};

// The keyring entries one test shares between its runs.
struct Keyring {
  Keyring()
      : store(QStringLiteral("Halvarn-app-test-") +
              QUuid::createUuid().toString(QUuid::WithoutBraces)) {}
  ~Keyring() {
    for (const QString &key : written) wait(store.remove(key));
  }
  void put(const QString &key, const QString &value) {
    written << key;
    wait(store.write(key, value));
  }
  std::optional<QString> get(const QString &key) {
    written << key;
    return wait(store.read(key));
  }
  PlatformSecureStore store;
  QStringList written{SecureKeys::kAuthToken, SecureKeys::kPendingInviteCode};
};

struct RootRun {
  explicit RootRun(const QString &apiBaseUrl, SecureStore &store, InitialInvite initial = {},
                   LinkService *links = nullptr)
      : providers(TestProviders(apiBaseUrl)
                      .quickTimeouts()
                      .cacheIn(dir)
                      .store(&store)
                      .toasts(&toasts)
                      .clock(&clock)),
        app(std::make_unique<HvApp>(providers, std::move(initial), links)),
        invites(app.get(), HvApp::Screen::Invite),
        chats(app.get(), HvApp::Screen::Chat),
        raises(app.get(), &HvApp::raiseWindowRequested) {}

  AuthController &auth() { return providers.authController(); }
  // The check of the stored sign-in (or a sign-in) has ended.
  bool settled() {
    QCoreApplication::processEvents();
    return waitUntil([&] { return !auth().isLoading(); });
  }
  // Lets everything queued so far run (deferred navigation, side-by-side store work).
  static void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  HvApp::Screen home() const { return app->home(); }
  // The invite screens asked for so far, as "code|key".
  QStringList invitesAsked() const {
    QStringList asked;
    for (const QList<QVariant> &call : invites) {
      asked << call.at(0).toString() + QLatin1Char('|') + call.at(1).toString();
    }
    return asked;
  }

  QTemporaryDir dir;
  FakeClock clock;
  ClickableToasts toasts;
  Providers providers;
  std::unique_ptr<HvApp> app;
  RouteSpy invites;
  RouteSpy chats;
  QSignalSpy raises;
};

}  // namespace hv::test

namespace hv {

// Tests of the root against one development service with two accounts: a member with access
// and a visitor without.
class AppRoot : public test::WithService {
 protected:
  test::Keyring keyring;
};

}  // namespace hv
