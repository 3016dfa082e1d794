#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace hv {

// The protected store could not carry out an operation (no keyring, locked, refused).
class SecureStoreError : public std::runtime_error {
 public:
  explicit SecureStoreError(const QString &message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString &message() const { return message_; }

 private:
  QString message_;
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
inline QString e2eKey(const QString &roomPublicId) { return QStringLiteral("hv.e2e.") + roomPublicId; }
inline QString pendingE2eKey(const QString &code) { return QStringLiteral("hv.pending.e2e.") + code; }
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
