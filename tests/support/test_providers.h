#pragma once
// The provider container as tests make it. Unset parts are the application's own (the
// platform's secure store, the application clock, no toasts, no voice media), so a test names
// only what it replaces:
//
//   TestProviders(server.apiBaseUrl()).cacheIn(dir).store(&store).clock(&clock).make();
#include "state/providers.h"

#include <QString>

#include <chrono>
#include <memory>
#include <utility>

namespace hv::test {

class TestProviders {
 public:
  explicit TestProviders(QString apiBaseUrl) { options_.apiBaseUrl = std::move(apiBaseUrl); }

  // The cache file; without one, the documents folder (a test folder in test mode).
  TestProviders &database(QString path) {
    options_.databasePath = std::move(path);
    return *this;
  }
  // A cache file in the test's folder (a QDir or a QTemporaryDir).
  template <typename Folder>
  TestProviders &cacheIn(const Folder &dir,
                         const QString &file = QStringLiteral("halvarn.sqlite")) {
    return database(dir.filePath(file));
  }
  TestProviders &timeouts(ApiTimeouts timeouts) {
    options_.timeouts = timeouts;
    return *this;
  }
  // Three seconds for every step: a test against a local service that fails waits seconds.
  TestProviders &quickTimeouts() {
    using std::chrono::milliseconds;
    return timeouts(
        {.connect = milliseconds(3000), .send = milliseconds(3000), .receive = milliseconds(3000)});
  }
  TestProviders &store(SecureStore *store) {
    options_.secureStore = store;
    return *this;
  }
  TestProviders &toasts(HvLocalNotifications *toasts) {
    options_.toasts = toasts;
    return *this;
  }
  TestProviders &clock(Clock *clock) {
    options_.clock = clock;
    return *this;
  }
  TestProviders &voiceMedia(VoiceMedia *media) {
    options_.voiceMedia = media;
    return *this;
  }

  const ProvidersOptions &options() const { return options_; }
  operator ProvidersOptions() const { return options_; }
  std::unique_ptr<Providers> make() const { return std::make_unique<Providers>(options_); }

 private:
  ProvidersOptions options_;
};

}  // namespace hv::test
