#pragma once

// One client as a member's machine runs it, for the screens' rules: its own keyring entries
// (a service name of its own in the test keyring), its own cache file and the fake clock,
// against one development service per test suite.

#include "api_proxy.h"
#include "core/notifications.h"
#include "core/storage/secure_store.h"
#include "devserver.h"
#include "fake_clock.h"
#include "state/auth_controller.h"
#include "state/providers.h"
#include "test_providers.h"
#include "wait.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace hv::test {

// Lets everything queued so far run.
inline void drain() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Counts the service's answers to `path` that pass through `proxy` (answers the proxy makes
// up for a fault are not counted).
inline std::shared_ptr<int> countAnswers(ApiProxy &proxy, const QByteArray &path) {
  auto count = std::make_shared<int>(0);
  proxy.setRewrite(path, [count](Json &) { ++*count; });
  return count;
}

class SilentToasts final : public HvLocalNotifications {
 public:
  QCoro::Task<> show(LocalToast) override { co_return; }
};

// The real keyring, refusing writes when told, as a locked or unreachable one does.
class RefusingStore final : public SecureStore {
 public:
  explicit RefusingStore(SecureStore &inner) : inner_(inner) {}
  QCoro::Task<std::optional<QString>> read(QString key) override {
    auto reading = inner_.read(key);
    co_return co_await std::move(reading);
  }
  QCoro::Task<> write(QString key, QString value) override {
    if (refuseWrites) throw SecureStoreError(SecureStoreError::Operation::Write, key);
    auto writing = inner_.write(key, value);
    co_await std::move(writing);
  }
  QCoro::Task<> remove(QString key) override {
    if (refuseRemoves) throw SecureStoreError(SecureStoreError::Operation::Remove, key);
    auto removing = inner_.remove(key);
    co_await std::move(removing);
  }
  bool refuseWrites = false;
  bool refuseRemoves = false;

 private:
  SecureStore &inner_;
};

struct Client {
  explicit Client(const QString &apiBaseUrl)
      : keyring(QStringLiteral("Halvarn-features-test-") +
                QUuid::createUuid().toString(QUuid::WithoutBraces)),
        store(keyring),
        providers(TestProviders(apiBaseUrl)
                      .quickTimeouts()
                      .cacheIn(dir)
                      .store(&store)
                      .toasts(&toasts)
                      .clock(&clock)) {}
  ~Client() { wait(keyring.remove(SecureKeys::kAuthToken)); }

  AuthController &auth() { return providers.authController(); }
  // Lets queued rebuilds start, then waits until `holder` has stopped loading.
  bool settled(NotifierBase &holder) {
    QCoreApplication::processEvents();
    return waitUntil([&] { return !holder.isLoading(); });
  }
  bool settled() { return settled(auth()); }
  std::optional<QString> storedToken() { return wait(keyring.read(SecureKeys::kAuthToken)); }

  QTemporaryDir dir;
  FakeClock clock;
  SilentToasts toasts;
  PlatformSecureStore keyring;
  RefusingStore store;
  Providers providers;
};

// Tests against one development service with a member who has access and a visitor who
// has not.
class WithService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new DevServer;
    member = service->createUser(QStringLiteral("Анна"));
    visitor = service->createUser(QStringLiteral("Глеб"), false);
  }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  static QString api() { return service->apiBaseUrl(); }

  static inline DevServer *service = nullptr;
  static inline DevServer::User member;
  static inline DevServer::User visitor;
};

}  // namespace hv::test
