#pragma once
// The SQLite side of the cache: the connection that owns the file, used only from the
// database's worker thread (and from its destructor once the worker has finished).
#include "data/local/app_database.h"
#include "data/local/app_database_schema.h"

#include <sqlite3.h>

#include <array>

namespace hv {
namespace cache {

// A failed SQLite call as SqliteError, with the connection's extended code when it has one.
[[noreturn]] void fail(sqlite3 *db, int rc);
inline void check(sqlite3 *db, int rc) {
  if (rc != SQLITE_OK) fail(db, rc);
}
inline void exec(sqlite3 *db, const char *sql) {
  check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

}  // namespace cache

class AppDatabase::Connection {
 public:
  Connection(QString path, AppDatabaseOptions options);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  void close();

  void upsertRows(const QList<CachedMessage> &rows, const QStringList &replacedLocalIds);
  void upsertRow(const CachedMessage &row);
  QList<CachedMessage> messagesForRoom(const QString &roomPublicId);
  void deleteMessage(const MessageRef &ref);
  void clearAll();

 private:
  // A prepared statement in use: reset and unbound when released, kept for the next use.
  class Bound {
   public:
    explicit Bound(sqlite3_stmt *statement) : statement_(statement) {}
    ~Bound() {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
    Bound(const Bound &) = delete;
    Bound &operator=(const Bound &) = delete;
    sqlite3_stmt *get() const { return statement_; }

   private:
    sqlite3_stmt *statement_;
  };

  // Runs `work` on an open connection. A file found to be no database or damaged is closed
  // and marked so that the next open starts an empty cache in its place.
  template <typename Work>
  auto run(Work &&work) {
    try {
      open();
      return work();
    } catch (const SqliteError &error) {
      if (error.code() == SQLITE_NOTADB || error.code() == SQLITE_CORRUPT) {
        close();
        discardFile_ = true;
      }
      throw;
    }
  }

  void open();
  void switchToWriteAheadLog();
  Bound bind(cache::StatementId id);
  void bindText(const Bound &s, int index, const QString &value) const;
  void stepDone(sqlite3_stmt *statement) const;

  const QString path_;
  const AppDatabaseOptions options_;
  sqlite3 *db_ = nullptr;
  std::array<sqlite3_stmt *, cache::kCount> statements_{};
  bool discardFile_ = false;
};

}  // namespace hv
