#pragma once

// One member's machine as the application runs it: its own provider container, secure store,
// cache file and clock. Two ways to start one:
//
//   Client client(api);                        signed out, on the real keyring (its own service
//                                              name in the test keyring), the fake clock, three-
//                                              second timeouts; the test signs in
//   Client client(server, anna, dbPath("a"));  signed in as a member from a store in memory,
//                                              the application's clock (or one given), the sign-
//                                              in state loaded; stop() and start() restart it

#include "core/async/clock.h"
#include "core/notifications.h"
#include "core/storage/secure_store.h"
#include "devserver.h"
#include "fake_clock.h"
#include "memory_secure_store.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/providers.h"
#include "test_providers.h"
#include "wait.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>
#include <optional>
#include <stdexcept>

namespace hv::test {

// Keeps the toasts the client raised instead of showing them.
class RecordingToasts final : public HvLocalNotifications {
 public:
  QCoro::Task<> show(LocalToast toast) override {
    shown.append(toast);
    co_return;
  }
  QList<LocalToast> shown;
};

// The real keyring, refusing writes or removals when told, as a locked or unreachable one does.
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

class Client {
 public:
  // Signed out. `store` replaces the keyring, `databasePath` the cache file in the client's
  // folder.
  explicit Client(const QString &apiBaseUrl, SecureStore *store = nullptr,
                  std::optional<QString> databasePath = std::nullopt)
      : options_(TestProviders(apiBaseUrl)
                     .quickTimeouts()
                     .database(databasePath.value_or(dir.filePath("halvarn.sqlite")))
                     .store(store ? store : &refusing)
                     .toasts(&toasts)
                     .clock(&clock)),
        onKeyring_(true) {
    start();
  }
  // Signed in as `user`, with the cache file at `databasePath`; `timers` replaces the
  // application's clock.
  Client(const QString &apiBaseUrl, const DevServer::User &user, QString databasePath,
         Clock *timers = nullptr)
      : options_(TestProviders(apiBaseUrl)
                     .database(std::move(databasePath))
                     .store(&store)
                     .clock(timers)),
        onKeyring_(false) {
    store.values.insert(SecureKeys::kAuthToken, user.token);
    start();
  }
  Client(DevServer &server, const DevServer::User &user, QString databasePath,
         Clock *timers = nullptr)
      : Client(server.apiBaseUrl(), user, std::move(databasePath), timers) {}
  // The keyring entry goes with the client. A client signed in from memory lets its
  // background work (read marks, room list refreshes) finish first: the API client does not
  // resume requests it drops when it ends.
  ~Client() {
    if (onKeyring_) {
      wait(keyring.remove(SecureKeys::kAuthToken));
    } else if (providers) {
      QTest::qWait(250);
    }
  }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // A new provider container on the same store and cache file; signed in from memory, it
  // returns once the sign-in state is loaded.
  void start() {
    providers = std::make_unique<Providers>(options_);
    if (onKeyring_) return;
    AuthController &signIn = providers->authController();
    if (!QTest::qWaitFor([&] { return signIn.value() && !signIn.isLoading(); }, 20000)) {
      throw std::runtime_error("sign-in state not loaded");
    }
  }
  void stop() { providers.reset(); }

  AuthController &auth() { return providers->authController(); }
  // Lets rebuilds already queued start, then waits until `holder` has stopped loading.
  bool settled(NotifierBase &holder) {
    QCoreApplication::processEvents();
    return waitUntil([&] { return !holder.isLoading(); });
  }
  bool settled() { return settled(auth()); }
  // Stores `token` as the sign-in, as a sign-in on an earlier run would have.
  void signInWithToken(const QString &token) {
    wait(providers->secureStore().write(SecureKeys::kAuthToken, token));
  }
  // The same, then waits until the member is signed in.
  bool signedIn(const QString &token) {
    signInWithToken(token);
    return settled(auth()) && auth().value() && auth().value()->user;
  }
  bool signedOut() {
    const AuthState *state = auth().value();
    return state && state->status == AuthStatus::Unauthenticated && !state->user && !state->dnd;
  }
  std::optional<QString> storedToken() { return wait(keyring.read(SecureKeys::kAuthToken)); }
  // The room's holder once its first state is there.
  ChatController &open(const QString &room) {
    ChatController &chat = providers->chatController(room);
    if (!QTest::qWaitFor([&] { return chat.value() && !chat.isLoading(); }, 20000)) {
      throw std::runtime_error("room did not load: " + chat.errorMessage().toStdString());
    }
    return chat;
  }

  QTemporaryDir dir;
  FakeClock clock;
  RecordingToasts toasts;
  PlatformSecureStore keyring{QStringLiteral("Halvarn-test-") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces)};
  RefusingStore refusing{keyring};
  MemorySecureStore store;

 private:
  ProvidersOptions options_;
  bool onKeyring_;

 public:
  std::unique_ptr<Providers> providers;
};

}  // namespace hv::test
