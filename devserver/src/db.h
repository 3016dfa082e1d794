/*
 * Gives typed access to SQLite: Db::run covers one-shot statements, while Db::prepare returns a
 * Stmt whose rows are read in a step() loop. A Stmt borrows the connection, so its Db must outlive
 * it. Parameter indices start at 1, column indices at 0.
 */
#pragma once
// Thin RAII layer over the SQLite C API. All statements run on the event-loop thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace hv {

class Stmt {
 public:
  Stmt(sqlite3 *db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt &) = delete;
  Stmt &operator=(const Stmt &) = delete;

  Stmt &bind(int index, std::int64_t value);
  Stmt &bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt &bind(int index, bool value) {
    return bind(index, static_cast<std::int64_t>(value ? 1 : 0));
  }
  Stmt &bind(int index, std::string_view value);
  Stmt &bind(int index, const std::string &value) { return bind(index, std::string_view(value)); }
  // Without this overload a string literal would convert to bool and bind 1.
  Stmt &bind(int index, const char *value) { return bind(index, std::string_view(value)); }
  Stmt &bind(int index, std::nullopt_t);
  // An empty optional is stored as SQL NULL.
  template <typename T>
  Stmt &bind(int index, const std::optional<T> &value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }
  // Numbers parameters in argument order: bindAll(7, "a") binds 7 to the first and "a" to the
  // second.
  template <typename... Args>
  Stmt &bindAll(const Args &...args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // true while a row is available.
  bool step();
  void run();  // step to completion
  void reset();

  std::int64_t i64(int column) const;
  std::string text(int column) const;
  bool isNull(int column) const;
  std::optional<std::int64_t> optI64(int column) const;
  std::optional<std::string> optText(int column) const;

 private:
  // Borrowed from the Db and needed for error messages; stmt_ is owned.
  sqlite3 *db_;
  sqlite3_stmt *stmt_ = nullptr;
};

class Db {
 public:
  explicit Db(const std::string &path);  // ":memory:" for an in-memory database
  ~Db();
  Db(const Db &) = delete;
  Db &operator=(const Db &) = delete;

  void exec(std::string_view sql);
  // Stmt cannot be copied, so this relies on the result being built in place.
  Stmt prepare(std::string_view sql) { return Stmt(db_, sql); }
  std::int64_t lastInsertId() const;
  int changes() const;

  template <typename... Args>
  void run(std::string_view sql, const Args &...args) {
    Stmt s(db_, sql);
    s.bindAll(args...);
    s.run();
  }

 private:
  sqlite3 *db_ = nullptr;
};

// Commits on scope exit unless an exception is in flight.
class Transaction {
 public:
  explicit Transaction(Db &db);
  ~Transaction();
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;

 private:
  Db &db_;
  // Exceptions in flight at construction, compared again in the destructor.
  int exceptions_;
};

}  // namespace hv
