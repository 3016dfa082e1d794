#pragma once

#include "core/api_exception.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace hv {

// The operating system's protected store could not carry out an operation (no keyring, a
// dismissed prompt, a locked collection). It is shown to the member like a service failure:
// `message()` is a fixed text that names the protected storage and what could not be kept
// or read there. The store's own error text is only logged where the failure happened.
class SecureStoreError : public ApiException {
 public:
  enum class Operation { Read, Write, Remove };
  // `detail` is the store's own error text: for logs, never for the member.
  SecureStoreError(Operation operation, const QString &key, QString detail = {});
  // Without the operation: the store as a whole is out of reach.
  explicit SecureStoreError(QString detail = {});

  // A value longer than the store holds (a Windows credential takes at most 2560 bytes): the
  // member reads both lengths rather than a bare failure.
  static SecureStoreError tooLong(const QString &key, qsizetype valueBytes, qsizetype maxBytes,
                                  QString detail = {});

  const QString &detail() const { return detail_; }

  // The member's words for a failed operation on `key`.
  static QString textFor(Operation operation, const QString &key);
  // `key` as it may be logged: the entry's kind, without a room id or an invite code.
  static QString kindOf(const QString &key);

 private:
  struct Text {
    QString message;
  };
  SecureStoreError(Text text, QString detail);

  QString detail_;
};

// The only persistent store of secrets. Operations are asynchronous and fail with
// SecureStoreError; they never fall back to anything less protected.
class SecureStore {
 public:
  virtual ~SecureStore() = default;
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<> write(QString key, QString value) = 0;
  // Removes the entry; nothing happens when there is none. (`delete` is taken by C++.)
  virtual QCoro::Task<> remove(QString key) = 0;
};

// Backed by the operating system's key store (Secret Service on Linux, Credential Manager
// on Windows) through QtKeychain, under one fixed service name.
class PlatformSecureStore final : public SecureStore {
 public:
  static inline const QString kServiceName = QStringLiteral("Halvarn");

  explicit PlatformSecureStore(QString serviceName = kServiceName);
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;

 private:
  QString service_;
};

namespace SecureKeys {
inline const QString kAuthToken = QStringLiteral("hv.auth_token");
inline const QString kPendingInviteCode = QStringLiteral("hv.pending.invite_code");
inline QString e2eKey(const QString &roomPublicId) {
  return QStringLiteral("hv.e2e.") + roomPublicId;
}
inline QString pendingE2eKey(const QString &code) {
  return QStringLiteral("hv.pending.e2e.") + code;
}
inline QString voiceE2eKey(const QString &roomPublicId) {
  return QStringLiteral("hv.voice_e2e.") + roomPublicId;
}
// Where the key of a room that came with an invitation is kept: the voice screen reads its
// own entry, so a voice room's key must not land under the text-room key.
inline QString roomKey(const QString &roomType, const QString &roomPublicId) {
  return roomType == QLatin1String("voice") ? voiceE2eKey(roomPublicId) : e2eKey(roomPublicId);
}
}  // namespace SecureKeys

}  // namespace hv
