#include "data/local/app_database_connection.h"

#include "data/local/app_database_rows.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <utility>

namespace hv {
namespace cache {

void fail(sqlite3 *db, int rc) {
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  const char *text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The connection may report a stale code when the failure came from elsewhere.
  throw SqliteError((extended & 0xff) == (rc & 0xff) ? extended : rc, QString::fromUtf8(text));
}

}  // namespace cache

namespace {

// Set once per process, before any connection exists: SQLite reads it without a lock.
void setSqliteTempDirectory() {
  static std::once_flag once;
  std::call_once(once, [] {
    const QByteArray dir = QDir::toNativeSeparators(QDir::tempPath()).toUtf8();
#if defined(_WIN32)
    sqlite3_win32_set_directory8(SQLITE_WIN32_TEMP_DIRECTORY_TYPE, dir.constData());
#else
    if (sqlite3_temp_directory == nullptr) {
      sqlite3_temp_directory = sqlite3_mprintf("%s", dir.constData());
    }
#endif
  });
}

}  // namespace

using namespace cache;

AppDatabase::Connection::Connection(QString path, AppDatabaseOptions options)
    : path_(std::move(path)), options_(options) {}

AppDatabase::Connection::~Connection() { close(); }

void AppDatabase::Connection::close() {
  for (sqlite3_stmt *&statement : statements_) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void AppDatabase::Connection::upsertRows(const QList<CachedMessage> &rows,
                                         const QStringList &replacedLocalIds) {
  run([&] {
    exec(db_, "BEGIN IMMEDIATE");
    try {
      for (const QString &localId : replacedLocalIds) {
        Bound s = bind(kDelLocal);
        bindText(s, 1, localId);
        stepDone(s.get());
      }
      for (const CachedMessage &row : rows) {
        Bound s = bind(kReplace);
        bindRow(s.get(), row);
        stepDone(s.get());
      }
      exec(db_, "COMMIT");
    } catch (...) {
      // A failed COMMIT (busy, I/O) can leave the transaction open; it must not linger.
      if (sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  });
}

void AppDatabase::Connection::upsertRow(const CachedMessage &row) {
  run([&] {
    Bound s = bind(kUpsert);
    bindRow(s.get(), row);
    stepDone(s.get());
  });
}

QList<CachedMessage> AppDatabase::Connection::messagesForRoom(const QString &roomPublicId) {
  return run([&] {
    QList<CachedMessage> rows;
    Bound s = bind(kSelectRoom);
    bindText(s, 1, roomPublicId);
    check(db_, sqlite3_bind_int(s.get(), 2, AppDatabase::kRoomReadLimit));
    for (;;) {
      const int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail(db_, rc);
      rows.append(readRow(s.get()));
    }
    return rows;
  });
}

void AppDatabase::Connection::deleteMessage(const MessageRef &ref) {
  run([&] {
    if (ref.serverId) {
      Bound s = bind(kDelServer);
      check(db_, sqlite3_bind_int64(s.get(), 1, *ref.serverId));
      stepDone(s.get());
    } else {
      Bound s = bind(kDelLocal);
      bindText(s, 1, ref.localId.value_or(QString()));
      stepDone(s.get());
    }
  });
}

void AppDatabase::Connection::clearAll() {
  run([&] {
    Bound s = bind(kDelAll);
    stepDone(s.get());
  });
}

void AppDatabase::Connection::stepDone(sqlite3_stmt *statement) const {
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) fail(db_, rc);
}

void AppDatabase::Connection::open() {
  if (db_ != nullptr) return;
  if (path_.isEmpty()) {
    throw SqliteError(SQLITE_CANTOPEN, QStringLiteral("the documents folder is unavailable"));
  }
  setSqliteTempDirectory();
  QDir().mkpath(QFileInfo(path_).absolutePath());
  if (discardFile_) {
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
      QFile::remove(path_ + QLatin1String(suffix));
    }
    discardFile_ = false;
  }
  const QByteArray name = path_.toUtf8();
  const int rc =
      sqlite3_open_v2(name.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    const SqliteError error(
        db_ != nullptr ? sqlite3_extended_errcode(db_) : rc,
        QString::fromUtf8(db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw error;
  }
  try {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, options_.busyTimeoutMs);
    // The cache only holds copies of the service's data: a write-ahead log with normal
    // syncing keeps each page write to one append instead of several disk flushes, and at
    // worst loses the last writes on a power cut, never the file.
    switchToWriteAheadLog();
    exec(db_, "PRAGMA synchronous=NORMAL");
    prepareSchema(db_, options_.createRoomIndex, AppDatabase::kSchemaVersion);
  } catch (...) {
    close();
    throw;
  }
}

void AppDatabase::Connection::switchToWriteAheadLog() {
  // Connections that found the file new all switch it at once, and SQLite reports the loser
  // of that race busy at once, without the busy handler: it waits here instead, as long.
  const QDeadlineTimer deadline(options_.busyTimeoutMs);
  for (;;) {
    const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xff) != SQLITE_BUSY || deadline.hasExpired()) fail(db_, rc);
    sqlite3_sleep(1);
  }
}

AppDatabase::Connection::Bound AppDatabase::Connection::bind(StatementId id) {
  sqlite3_stmt *&statement = statements_[id];
  if (statement == nullptr) {
    check(db_, sqlite3_prepare_v3(db_, statementText(id), -1, SQLITE_PREPARE_PERSISTENT, &statement,
                                  nullptr));
  }
  return Bound(statement);
}

void AppDatabase::Connection::bindText(const Bound &s, int index, const QString &value) const {
  const QByteArray utf8 = value.toUtf8();
  check(db_, sqlite3_bind_text64(s.get(), index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8));
}

}  // namespace hv
