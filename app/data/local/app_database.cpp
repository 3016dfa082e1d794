#include "data/local/app_database.h"

#include "data/local/app_database_connection.h"

#include <QCoroFuture>
#include <QDir>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <type_traits>
#include <utility>

namespace hv {

SqliteError::SqliteError(int extendedCode, const QString &message)
    : std::runtime_error(
          QStringLiteral("SQLite error %1: %2").arg(extendedCode).arg(message).toStdString()),
      extendedCode_(extendedCode),
      message_(message) {}

namespace {

// What a job on the worker produced: its value or its failure, handed back to the loop.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr failure;

  T take() {
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
  }
};

struct Nothing {};

template <typename Job>
auto onWorker(QThreadPool *pool, Job job) {
  using Raw = std::invoke_result_t<Job &>;
  using T = std::conditional_t<std::is_void_v<Raw>, Nothing, Raw>;
  return QtConcurrent::run(pool, [job = std::move(job)]() mutable {
    Outcome<T> outcome;
    try {
      if constexpr (std::is_void_v<Raw>) {
        job();
        outcome.value.emplace();
      } else {
        outcome.value.emplace(job());
      }
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    return outcome;
  });
}

QString defaultFilePath() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty()) return {};
  return QDir(documents).filePath(AppDatabase::kFileName);
}

}  // namespace

AppDatabase::AppDatabase(std::optional<QString> filePath, AppDatabaseOptions options)
    : filePath_(filePath ? *filePath : defaultFilePath()),
      connection_(std::make_shared<Connection>(filePath_, options)),
      worker_(std::make_unique<QThreadPool>()) {
  // One thread that never retires: statements run one at a time, first in first out, and
  // the connection stays with the thread that opened it.
  worker_->setMaxThreadCount(1);
  worker_->setExpiryTimeout(-1);
}

AppDatabase::~AppDatabase() {
  // Statements already issued still run; then the connection is closed on the worker.
  onWorker(worker_.get(), [c = connection_] { c->close(); });
  worker_->waitForDone();
}

// The coroutines below copy what the job needs and touch no member after their co_await, so
// a caller may drop the database while an operation is still on its way back.

namespace {
// A message with neither a server id nor a local id has no key of its own: stored, it would
// replace whichever other such message held the shared key. It is left out of the cache.
bool hasRowKey(const ChatMessage &message) {
  return message.id.has_value() || message.localId.has_value();
}
}  // namespace

// Rows are made on the worker as well: writing out an encrypted payload of megabytes would
// hold the UI loop for tens of milliseconds.
QCoro::Task<> AppDatabase::upsertMessages(QList<ChatMessage> messages, QStringList replacedLocalIds,
                                          std::optional<quint64> generation) {
  if (generation && *generation != generation_) co_return;
  auto done = onWorker(worker_.get(), [c = connection_, messages = std::move(messages),
                                       replaced = std::move(replacedLocalIds)] {
    QList<CachedMessage> rows;
    rows.reserve(messages.size());
    for (const ChatMessage &message : messages) {
      if (hasRowKey(message)) rows.append(rowFromMessage(message));
    }
    c->upsertRows(rows, replaced);
  });
  (co_await done).take();
}

QCoro::Task<> AppDatabase::upsertMessage(ChatMessage message, std::optional<quint64> generation) {
  if (!hasRowKey(message) || (generation && *generation != generation_)) co_return;
  auto done = onWorker(worker_.get(), [c = connection_, message = std::move(message)] {
    c->upsertRow(rowFromMessage(message));
  });
  (co_await done).take();
}

QCoro::Task<> AppDatabase::upsertRows(QList<CachedMessage> rows, QStringList replacedLocalIds) {
  auto done = onWorker(worker_.get(),
                       [c = connection_, rows = std::move(rows),
                        replaced = std::move(replacedLocalIds)] { c->upsertRows(rows, replaced); });
  (co_await done).take();
}

QCoro::Task<> AppDatabase::upsertRow(CachedMessage row) {
  auto done =
      onWorker(worker_.get(), [c = connection_, row = std::move(row)] { c->upsertRow(row); });
  (co_await done).take();
}

QCoro::Task<QList<CachedMessage>> AppDatabase::messagesForRoom(QString roomPublicId) {
  auto done = onWorker(worker_.get(), [c = connection_, id = std::move(roomPublicId)] {
    return c->messagesForRoom(id);
  });
  co_return (co_await done).take();
}

QCoro::Task<> AppDatabase::deleteMessage(MessageRef ref) {
  auto done =
      onWorker(worker_.get(), [c = connection_, ref = std::move(ref)] { c->deleteMessage(ref); });
  (co_await done).take();
}

QCoro::Task<> AppDatabase::clearAll() {
  endGeneration();
  auto done = onWorker(worker_.get(), [c = connection_] { c->clearAll(); });
  (co_await done).take();
}

QCoro::Task<> AppDatabase::close() {
  auto done = onWorker(worker_.get(), [c = connection_] { c->close(); });
  (co_await done).take();
}

}  // namespace hv
