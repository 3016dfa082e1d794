/*
 * Maps the secure store's calls onto the credential store, converting keys and values between
 * QString and UTF-8. A missing entry is a normal answer when reading, while other failed results
 * are logged and thrown as SecureStoreError. No state is kept between calls.
 */
#include "platform/windows/windows_secure_store.h"

#include "platform/windows/credential_store.h"

#include <QtDebug>

namespace hv {
namespace {

// The store's own text names neither the key's id part nor the value.
SecureStoreError failure(SecureStoreError::Operation operation, const QString &key,
                         const win::CredentialResult &result) {
  // Only logs and builds the error; the caller throws it. The log gets the kind of the key, not
  // the key itself.
  const QString detail = QString::fromStdString(result.error);
  qWarning().noquote() << "secure store:" << SecureStoreError::kindOf(key) << detail;
  return SecureStoreError(operation, key, detail);
}

}  // namespace

QCoro::Task<std::optional<QString>> WindowsSecureStore::read(QString key) {
  std::string value;
  const win::CredentialResult result = win::CredentialStore::read(key.toStdString(), value);
  // Must come before the ok() check, so that an absent key gives an empty optional and not an
  // exception.
  if (result.status == win::CredentialResult::Status::NotFound) co_return std::nullopt;
  if (!result.ok()) throw failure(SecureStoreError::Operation::Read, key, result);
  co_return QString::fromStdString(value);
}

QCoro::Task<> WindowsSecureStore::write(QString key, QString value) {
  // The limit counts UTF-8 bytes, not QString units: "é" is one unit but two bytes. The size
  // reported below is therefore taken from this string.
  const std::string bytes = value.toStdString();
  const win::CredentialResult result = win::CredentialStore::write(key.toStdString(), bytes);
  // Handled apart from other failures so that the error can carry the actual size and the limit.
  if (result.status == win::CredentialResult::Status::TooLong) {
    qWarning().noquote() << "secure store:" << SecureStoreError::kindOf(key)
                         << QString::fromStdString(result.error);
    throw SecureStoreError::tooLong(key, qsizetype(bytes.size()),
                                    qsizetype(win::CredentialStore::kMaxValueBytes),
                                    QString::fromStdString(result.error));
  }
  if (!result.ok()) throw failure(SecureStoreError::Operation::Write, key, result);
  co_return;
}

QCoro::Task<> WindowsSecureStore::remove(QString key) {
  const win::CredentialResult result = win::CredentialStore::remove(key.toStdString());
  // There is no separate case for NotFound as in read(): whatever ok() rejects is thrown.
  if (!result.ok()) throw failure(SecureStoreError::Operation::Remove, key, result);
  co_return;
}

}  // namespace hv
