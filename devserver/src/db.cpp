/*
 * Turns errors from opening, preparing, binding and stepping into std::runtime_error with SQLite's
 * own message. A Db opens and closes the connection, a Stmt finalizes its statement, and a
 * Transaction ends its BEGIN when the scope is left. Every Stmt must be gone before its Db,
 * because SQLite refuses to close a connection that still has statements.
 */
#include "db.h"

#include <sqlite3.h>

#include <exception>
#include <stdexcept>

namespace hv {

// ROW and DONE are normal results of a step. Call this straight after the SQLite call, since
// sqlite3_errmsg describes the latest one on the connection.
static void check(sqlite3 *db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

Stmt::Stmt(sqlite3 *db, std::string_view sql) : db_(db) {
  check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt &Stmt::bind(int index, std::int64_t value) {
  check(db_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Stmt &Stmt::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step().
  check(db_, sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                               SQLITE_TRANSIENT));
  return *this;
}

Stmt &Stmt::bind(int index, std::nullopt_t) {
  check(db_, sqlite3_bind_null(stmt_, index));
  return *this;
}

bool Stmt::step() {
  const int rc = sqlite3_step(stmt_);
  check(db_, rc);
  return rc == SQLITE_ROW;
}

void Stmt::run() {
  while (step()) {
  }
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the old bindings; clearing them makes parameters NULL until they are bound
  // again.
  sqlite3_clear_bindings(stmt_);
}

std::int64_t Stmt::i64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Stmt::text(int column) const {
  // Fetch the text before its byte count: this call may convert the value, and the count must be
  // that of the converted text.
  const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

bool Stmt::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::optional<std::int64_t> Stmt::optI64(int column) const {
  if (isNull(column)) return std::nullopt;
  return i64(column);
}

std::optional<std::string> Stmt::optText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

Db::Db(const std::string &path) {
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open can still yield a handle, so copy its message before closing it.
    std::string err = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open database: " + err);
  }
  sqlite3_busy_timeout(db_, 2000);
  exec("PRAGMA foreign_keys = ON");
  if (path != ":memory:") exec("PRAGMA journal_mode = WAL");
}

Db::~Db() { sqlite3_close(db_); }

void Db::exec(std::string_view sql) {
  char *err = nullptr;
  // sqlite3_exec needs a terminating zero, which a view does not promise.
  const std::string copy(sql);
  if (sqlite3_exec(db_, copy.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : "unknown";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + message);
  }
}

std::int64_t Db::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
int Db::changes() const { return sqlite3_changes(db_); }

Transaction::Transaction(Db &db) : db_(db), exceptions_(std::uncaught_exceptions()) {
  db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  try {
    // Comparing counts, not testing for zero, lets a Transaction made during unwinding commit: 1
    // before and 1 now is no new exception.
    db_.exec(std::uncaught_exceptions() > exceptions_ ? "ROLLBACK" : "COMMIT");
  } catch (...) {
  }
}

}  // namespace hv
