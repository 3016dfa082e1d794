#include "core/storage/secure_store.h"

#include <qt6keychain/keychain.h>
#include <QCoroSignal>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSecureStore, "hv.secure_store", QtWarningMsg)

namespace hv {
namespace {

const QString kWhere = QStringLiteral("защищённом хранилище ОС");
const QString kFrom = QStringLiteral("защищённого хранилища ОС");

// What the entry under `key` is to the member, as the object of "сохранить"/"прочитать".
QString entryNoun(const QString &key, SecureStoreError::Operation operation) {
  if (key == SecureKeys::kAuthToken) {
    return operation == SecureStoreError::Operation::Write ? QStringLiteral("вход")
                                                           : QStringLiteral("сохранённый вход");
  }
  if (key.startsWith(QLatin1String("hv.voice_e2e.")))
    return QStringLiteral("ключ голосовой комнаты");
  if (key.startsWith(QLatin1String("hv.e2e."))) return QStringLiteral("ключ комнаты");
  if (key.startsWith(QLatin1String("hv.pending."))) return QStringLiteral("приглашение");
  return QStringLiteral("данные");
}

const char *operationName(SecureStoreError::Operation operation) {
  switch (operation) {
    case SecureStoreError::Operation::Read:
      return "read";
    case SecureStoreError::Operation::Write:
      return "write";
    case SecureStoreError::Operation::Remove:
      return "remove";
  }
  return "?";
}

// Logs the store's own error and turns it into the member's failure. The error text may
// echo what it was given, so the key (it can hold an invite code) and the value are masked.
SecureStoreError failure(QKeychain::Job &job, SecureStoreError::Operation operation,
                         const QString &key, const QString &value = {}) {
  QString detail = job.errorString();
  if (!key.isEmpty()) detail.replace(key, SecureStoreError::kindOf(key));
  if (value.size() >= 4) detail.replace(value, QStringLiteral("…"));
  qCWarning(lcSecureStore).noquote() << operationName(operation) << SecureStoreError::kindOf(key)
                                     << "failed, error" << int(job.error()) << detail;
  return SecureStoreError(operation, key, detail);
}

QCoro::Task<> runJob(QKeychain::Job &job) {
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  job.start();
  co_await qCoro(&job, &QKeychain::Job::finished);
}

}  // namespace

SecureStoreError::SecureStoreError(Operation operation, const QString &key, QString detail)
    : ApiException(textFor(operation, key)), detail_(std::move(detail)) {}

SecureStoreError::SecureStoreError(QString detail)
    : ApiException(QStringLiteral("Защищённое хранилище ОС недоступно.")),
      detail_(std::move(detail)) {}

SecureStoreError::SecureStoreError(Text text, QString detail)
    : ApiException(std::move(text.message)), detail_(std::move(detail)) {}

SecureStoreError SecureStoreError::tooLong(const QString &key, qsizetype valueBytes,
                                           qsizetype maxBytes, QString detail) {
  return SecureStoreError(
      Text{QStringLiteral("Не удалось сохранить %1: в %2 помещается не больше %3 байт, а здесь "
                          "%4. Нужно значение короче.")
               .arg(entryNoun(key, Operation::Write), kWhere)
               .arg(maxBytes)
               .arg(valueBytes)},
      std::move(detail));
}

QString SecureStoreError::textFor(Operation operation, const QString &key) {
  const QString noun = entryNoun(key, operation);
  switch (operation) {
    case Operation::Write:
      return QStringLiteral("Не удалось сохранить %1 в %2.").arg(noun, kWhere);
    case Operation::Read:
      return QStringLiteral("Не удалось прочитать %1 из %2.").arg(noun, kFrom);
    case Operation::Remove:
      return QStringLiteral("Не удалось удалить %1 из %2.").arg(noun, kFrom);
  }
  return QStringLiteral("Защищённое хранилище ОС недоступно.");
}

QString SecureStoreError::kindOf(const QString &key) {
  static const QLatin1String prefixes[] = {QLatin1String("hv.voice_e2e."), QLatin1String("hv.e2e."),
                                           QLatin1String("hv.pending.e2e.")};
  if (key == SecureKeys::kAuthToken || key == SecureKeys::kPendingInviteCode) return key;
  for (const QLatin1String &prefix : prefixes) {
    if (key.startsWith(prefix)) return prefix + QLatin1Char('*');
  }
  return QStringLiteral("(other entry)");
}

PlatformSecureStore::PlatformSecureStore(QString serviceName) : service_(std::move(serviceName)) {}

QCoro::Task<std::optional<QString>> PlatformSecureStore::read(QString key) {
  QKeychain::ReadPasswordJob job(service_);
  job.setKey(key);
  auto running = runJob(job);
  co_await std::move(running);
  if (job.error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job.error() != QKeychain::NoError) throw failure(job, SecureStoreError::Operation::Read, key);
  co_return QString::fromUtf8(job.binaryData());
}

QCoro::Task<> PlatformSecureStore::write(QString key, QString value) {
  QKeychain::WritePasswordJob job(service_);
  job.setKey(key);
  job.setBinaryData(value.toUtf8());
  auto running = runJob(job);
  co_await std::move(running);
  if (job.error() != QKeychain::NoError) {
    throw failure(job, SecureStoreError::Operation::Write, key, value);
  }
}

QCoro::Task<> PlatformSecureStore::remove(QString key) {
  QKeychain::DeletePasswordJob job(service_);
  job.setKey(key);
  auto running = runJob(job);
  co_await std::move(running);
  if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
    throw failure(job, SecureStoreError::Operation::Remove, key);
  }
}

}  // namespace hv
