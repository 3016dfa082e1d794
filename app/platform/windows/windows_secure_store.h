#pragma once

#include "core/storage/secure_store.h"

namespace hv {

// The secure store of Windows: one generic credential of the Credential Manager per key, under
// the key's own name. Each call is short, so it runs on the UI loop.
class WindowsSecureStore final : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;
};

}  // namespace hv
