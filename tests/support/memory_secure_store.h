#pragma once

#include "core/storage/secure_store.h"

#include <QMap>

namespace hv::test {

// Only for unit tests of classes that use a SecureStore; the real one is tested against a
// real Secret Service.
class MemorySecureStore final : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    ++reads;
    if (failing) throw SecureStoreError(QStringLiteral("store unavailable"));
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<> write(QString key, QString value) override {
    if (failing) throw SecureStoreError(QStringLiteral("store unavailable"));
    values.insert(key, value);
    co_return;
  }
  QCoro::Task<> remove(QString key) override {
    if (failing) throw SecureStoreError(QStringLiteral("store unavailable"));
    values.remove(key);
    co_return;
  }

  QMap<QString, QString> values;
  bool failing = false;
  int reads = 0;
};

}  // namespace hv::test
