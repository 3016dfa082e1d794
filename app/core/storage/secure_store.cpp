#include "core/storage/secure_store.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace hv {
namespace {

QString describe(QKeychain::Job &job) {
  return QStringLiteral("Защищённое хранилище недоступно: ") + job.errorString();
}

QCoro::Task<> runJob(QKeychain::Job &job) {
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  job.start();
  co_await qCoro(&job, &QKeychain::Job::finished);
}

}  // namespace

PlatformSecureStore::PlatformSecureStore(QString serviceName) : service_(std::move(serviceName)) {}

QCoro::Task<std::optional<QString>> PlatformSecureStore::read(QString key) {
  QKeychain::ReadPasswordJob job(service_);
  job.setKey(key);
  co_await runJob(job);
  if (job.error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job.error() != QKeychain::NoError) throw SecureStoreError(describe(job));
  co_return QString::fromUtf8(job.binaryData());
}

QCoro::Task<> PlatformSecureStore::write(QString key, QString value) {
  QKeychain::WritePasswordJob job(service_);
  job.setKey(key);
  job.setBinaryData(value.toUtf8());
  co_await runJob(job);
  if (job.error() != QKeychain::NoError) throw SecureStoreError(describe(job));
}

QCoro::Task<> PlatformSecureStore::remove(QString key) {
  QKeychain::DeletePasswordJob job(service_);
  job.setKey(key);
  co_await runJob(job);
  if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
    throw SecureStoreError(describe(job));
  }
}

}  // namespace hv
