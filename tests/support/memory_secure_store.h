#pragma once

#include "core/storage/secure_store.h"

#include <QMap>

#include <coroutine>
#include <utility>
#include <vector>

namespace hv::test {

// Only for unit tests of classes that use a SecureStore; the real one is tested against a
// real Secret Service.
class MemorySecureStore final : public SecureStore {
 public:
  static inline const QString kDetail = QStringLiteral("store unavailable");

  QCoro::Task<std::optional<QString>> read(QString key) override {
    ++reads;
    if (failing) throw SecureStoreError(SecureStoreError::Operation::Read, key, kDetail);
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<> write(QString key, QString value) override {
    if (failing || failingWrites) {
      throw SecureStoreError(SecureStoreError::Operation::Write, key, kDetail);
    }
    values.insert(key, value);
    co_return;
  }
  QCoro::Task<> remove(QString key) override {
    if (failing || failingRemoves) {
      throw SecureStoreError(SecureStoreError::Operation::Remove, key, kDetail);
    }
    values.remove(key);
    co_return;
  }

  QMap<QString, QString> values;
  bool failing = false;
  bool failingWrites = false;  // reads still work (the sign-in token stays readable)
  bool failingRemoves = false;
  int reads = 0;
};

// A store whose reads finish only when the test releases them, so that whoever waits on a
// read can be ended meanwhile. Every waiting read must be released before the store ends.
class HeldSecureStore final : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    co_await Held{this};
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<> write(QString key, QString value) override {
    values.insert(key, value);
    co_return;
  }
  QCoro::Task<> remove(QString key) override {
    values.remove(key);
    co_return;
  }

  int waiting() const { return int(waiters_.size()); }
  void releaseAll() {
    for (auto waiter : std::exchange(waiters_, {})) waiter.resume();
  }

  QMap<QString, QString> values;

 private:
  struct Held {
    HeldSecureStore *store;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { store->waiters_.push_back(h); }
    void await_resume() const noexcept {}
  };
  std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace hv::test
