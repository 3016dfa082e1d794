#include "data/local/app_database.h"

#include "core/async/clock.h"
#include "core/json_readers.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <array>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

namespace hv {

SqliteError::SqliteError(int extendedCode, const QString &message)
    : std::runtime_error(QStringLiteral("SQLite error %1: %2")
                             .arg(extendedCode)
                             .arg(message)
                             .toStdString()),
      extendedCode_(extendedCode),
      message_(message) {}

namespace {

constexpr const char *kCreateTable =
    "CREATE TABLE IF NOT EXISTS \"cached_messages\" ("
    "\"local_id\" TEXT NOT NULL, "
    "\"server_id\" INTEGER NULL, "
    "\"room_public_id\" TEXT NOT NULL, "
    "\"user_id\" INTEGER NULL, "
    "\"user_name\" TEXT NOT NULL DEFAULT '', "
    "\"username\" TEXT NULL, "
    "\"avatar_url\" TEXT NULL, "
    "\"body\" TEXT NULL, "
    "\"payload_json\" TEXT NULL, "
    "\"is_e2e\" INTEGER NOT NULL DEFAULT 0 CHECK (\"is_e2e\" IN (0, 1)), "
    "\"created_at\" INTEGER NULL, "
    "\"edited_at\" INTEGER NULL, "
    "\"status\" TEXT NOT NULL DEFAULT 'sent', "
    "\"reply_to_id\" INTEGER NULL, "
    "\"reply_json\" TEXT NULL, "
    "PRIMARY KEY (\"local_id\"))";

constexpr const char *kCreateRoomIndex =
    "CREATE INDEX IF NOT EXISTS \"cached_messages_room_created\" "
    "ON \"cached_messages\" (\"room_public_id\", \"created_at\")";

#define HV_COLUMNS                                                                             \
  "\"local_id\", \"server_id\", \"room_public_id\", \"user_id\", \"user_name\", \"username\", " \
  "\"avatar_url\", \"body\", \"payload_json\", \"is_e2e\", \"created_at\", \"edited_at\", "     \
  "\"status\", \"reply_to_id\", \"reply_json\""
#define HV_PARAMS "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15"

constexpr const char *kReplaceRow =
    "INSERT OR REPLACE INTO \"cached_messages\" (" HV_COLUMNS ") VALUES (" HV_PARAMS ")";

constexpr const char *kUpsertRow =
    "INSERT INTO \"cached_messages\" (" HV_COLUMNS ") VALUES (" HV_PARAMS
    ") ON CONFLICT (\"local_id\") DO UPDATE SET "
    "\"local_id\" = excluded.\"local_id\", \"server_id\" = excluded.\"server_id\", "
    "\"room_public_id\" = excluded.\"room_public_id\", \"user_id\" = excluded.\"user_id\", "
    "\"user_name\" = excluded.\"user_name\", \"username\" = excluded.\"username\", "
    "\"avatar_url\" = excluded.\"avatar_url\", \"body\" = excluded.\"body\", "
    "\"payload_json\" = excluded.\"payload_json\", \"is_e2e\" = excluded.\"is_e2e\", "
    "\"created_at\" = excluded.\"created_at\", \"edited_at\" = excluded.\"edited_at\", "
    "\"status\" = excluded.\"status\", \"reply_to_id\" = excluded.\"reply_to_id\", "
    "\"reply_json\" = excluded.\"reply_json\"";

// The latest rows of the room, handed out oldest first; equal times keep the order in which
// they were stored.
constexpr const char *kRoomRows =
    "SELECT " HV_COLUMNS " FROM (SELECT *, \"rowid\" AS \"stored_order\" "
    "FROM \"cached_messages\" WHERE \"room_public_id\" = ?1 "
    "ORDER BY \"created_at\" DESC, \"rowid\" DESC LIMIT ?2) "
    "ORDER BY \"created_at\" ASC, \"stored_order\" ASC";

constexpr const char *kDeleteByServerId =
    "DELETE FROM \"cached_messages\" WHERE \"server_id\" = ?1";
constexpr const char *kDeleteByLocalId = "DELETE FROM \"cached_messages\" WHERE \"local_id\" = ?1";
constexpr const char *kDeleteAll = "DELETE FROM \"cached_messages\"";

#undef HV_COLUMNS
#undef HV_PARAMS

enum StatementId { kReplace, kUpsert, kSelectRoom, kDelServer, kDelLocal, kDelAll, kCount };
constexpr std::array<const char *, kCount> kStatementText = {
    kReplaceRow, kUpsertRow, kRoomRows, kDeleteByServerId, kDeleteByLocalId, kDeleteAll};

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

qint64 toSeconds(const QDateTime &time) {
  // Truncation toward zero, as the file format has always stored times.
  return time.toMSecsSinceEpoch() / 1000;
}

QDateTime fromSeconds(qint64 seconds) {
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
}

}  // namespace

// Everything SQLite: used only from the worker thread (and from the destructor once the
// worker has finished).
class AppDatabase::Connection {
 public:
  Connection(QString path, AppDatabaseOptions options)
      : path_(std::move(path)), options_(options) {}
  ~Connection() { close(); }

  void close() {
    for (sqlite3_stmt *&statement : statements_) {
      sqlite3_finalize(statement);
      statement = nullptr;
    }
    if (db_ != nullptr) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
    }
  }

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

  void upsertRows(const QList<CachedMessage> &rows, const QStringList &replacedLocalIds) {
    run([&] {
      exec("BEGIN IMMEDIATE");
      try {
        for (const QString &localId : replacedLocalIds) {
          Bound s = bind(kDelLocal);
          bindText(s, 1, localId);
          stepDone(s.get());
        }
        for (const CachedMessage &row : rows) writeRow(kReplace, row);
        exec("COMMIT");
      } catch (...) {
        // A failed COMMIT (busy, I/O) can leave the transaction open; it must not linger.
        if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    });
  }

  void upsertRow(const CachedMessage &row) {
    run([&] { writeRow(kUpsert, row); });
  }

  QList<CachedMessage> messagesForRoom(const QString &roomPublicId) {
    return run([&] {
      QList<CachedMessage> rows;
      Bound s = bind(kSelectRoom);
      bindText(s, 1, roomPublicId);
      check(sqlite3_bind_int(s.get(), 2, AppDatabase::kRoomReadLimit));
      for (;;) {
        const int rc = sqlite3_step(s.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail(rc);
        rows.append(readRow(s.get()));
      }
      return rows;
    });
  }

  void deleteMessage(const MessageRef &ref) {
    run([&] {
      if (ref.serverId) {
        Bound s = bind(kDelServer);
        check(sqlite3_bind_int64(s.get(), 1, *ref.serverId));
        stepDone(s.get());
      } else {
        Bound s = bind(kDelLocal);
        bindText(s, 1, ref.localId.value_or(QString()));
        stepDone(s.get());
      }
    });
  }

  void clearAll() {
    run([&] {
      Bound s = bind(kDelAll);
      stepDone(s.get());
    });
  }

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

  [[noreturn]] void fail(int rc) const {
    const int extended = db_ != nullptr ? sqlite3_extended_errcode(db_) : rc;
    const char *text = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // The connection may report a stale code when the failure came from elsewhere.
    throw SqliteError((extended & 0xff) == (rc & 0xff) ? extended : rc, QString::fromUtf8(text));
  }

  void check(int rc) const {
    if (rc != SQLITE_OK) fail(rc);
  }

  void exec(const char *sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

  void stepDone(sqlite3_stmt *statement) const {
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) fail(rc);
  }

  void open() {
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
    const int rc = sqlite3_open_v2(name.constData(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      const SqliteError error(db_ != nullptr ? sqlite3_extended_errcode(db_) : rc,
                              QString::fromUtf8(db_ != nullptr ? sqlite3_errmsg(db_)
                                                               : sqlite3_errstr(rc)));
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
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA synchronous=NORMAL");
      prepareSchema();
    } catch (...) {
      close();
      throw;
    }
  }

  void prepareSchema() {
    exec("BEGIN IMMEDIATE");
    try {
      exec(kCreateTable);
      if (options_.createRoomIndex) exec(kCreateRoomIndex);
      int version = 0;
      {
        sqlite3_stmt *statement = nullptr;
        check(sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &statement, nullptr));
        if (sqlite3_step(statement) == SQLITE_ROW) version = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
      }
      if (version == 0) {
        exec(QByteArray("PRAGMA user_version = " + QByteArray::number(kSchemaVersion))
                 .constData());
      }
      exec("COMMIT");
    } catch (...) {
      if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  Bound bind(StatementId id) {
    sqlite3_stmt *&statement = statements_[id];
    if (statement == nullptr) {
      check(sqlite3_prepare_v3(db_, kStatementText[id], -1, SQLITE_PREPARE_PERSISTENT,
                               &statement, nullptr));
    }
    return Bound(statement);
  }

  void bindText(const Bound &s, int index, const QString &value) const {
    const QByteArray utf8 = value.toUtf8();
    check(sqlite3_bind_text64(s.get(), index, utf8.constData(), sqlite3_uint64(utf8.size()),
                              SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  void bindText(const Bound &s, int index, const std::optional<QString> &value) const {
    if (value) {
      bindText(s, index, *value);
    } else {
      check(sqlite3_bind_null(s.get(), index));
    }
  }
  void bindInt(const Bound &s, int index, const std::optional<qint64> &value) const {
    check(value ? sqlite3_bind_int64(s.get(), index, *value) : sqlite3_bind_null(s.get(), index));
  }
  void bindTime(const Bound &s, int index, const std::optional<QDateTime> &value) const {
    bindInt(s, index, value && value->isValid() ? std::optional(toSeconds(*value)) : std::nullopt);
  }

  void writeRow(StatementId id, const CachedMessage &row) {
    Bound s = bind(id);
    bindText(s, 1, row.localId);
    bindInt(s, 2, row.serverId);
    bindText(s, 3, row.roomPublicId);
    bindInt(s, 4, row.userId);
    bindText(s, 5, row.userName);
    bindText(s, 6, row.username);
    bindText(s, 7, row.avatarUrl);
    bindText(s, 8, row.body);
    bindText(s, 9, row.payloadJson);
    check(sqlite3_bind_int(s.get(), 10, row.isE2e ? 1 : 0));
    bindTime(s, 11, row.createdAt);
    bindTime(s, 12, row.editedAt);
    bindText(s, 13, row.status);
    bindInt(s, 14, row.replyToId);
    bindText(s, 15, row.replyJson);
    stepDone(s.get());
  }

  static QString text(sqlite3_stmt *s, int column) {
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(s, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(s, column));
  }
  static std::optional<QString> optText(sqlite3_stmt *s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
    return text(s, column);
  }
  static std::optional<qint64> optInt(sqlite3_stmt *s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(s, column);
  }
  static std::optional<QDateTime> optTime(sqlite3_stmt *s, int column) {
    const auto seconds = optInt(s, column);
    if (!seconds) return std::nullopt;
    return fromSeconds(*seconds);
  }

  static CachedMessage readRow(sqlite3_stmt *s) {
    CachedMessage row;
    row.localId = text(s, 0);
    row.serverId = optInt(s, 1);
    row.roomPublicId = text(s, 2);
    row.userId = optInt(s, 3);
    row.userName = text(s, 4);
    row.username = optText(s, 5);
    row.avatarUrl = optText(s, 6);
    row.body = optText(s, 7);
    row.payloadJson = optText(s, 8);
    row.isE2e = sqlite3_column_int64(s, 9) != 0;
    row.createdAt = optTime(s, 10);
    row.editedAt = optTime(s, 11);
    row.status = text(s, 12);
    row.replyToId = optInt(s, 13);
    row.replyJson = optText(s, 14);
    return row;
  }

  const QString path_;
  const AppDatabaseOptions options_;
  sqlite3 *db_ = nullptr;
  std::array<sqlite3_stmt *, kCount> statements_{};
  bool discardFile_ = false;
};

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

CachedMessage AppDatabase::rowFromMessage(const ChatMessage &message) {
  CachedMessage row;
  // A message with neither id cannot be told apart from others like it; they share a key.
  row.localId = message.localId
                    ? *message.localId
                    : QStringLiteral("server-") +
                          (message.id ? QString::number(*message.id) : QStringLiteral("null"));
  row.serverId = message.id;
  row.roomPublicId = message.roomPublicId;
  row.userId = message.userId;
  row.userName = message.userName;
  row.username = message.username;
  row.avatarUrl = message.avatarUrl;
  // An encrypted message's text never reaches the disk, only its sealed payload.
  row.body = message.isE2e ? std::nullopt : message.body;
  if (message.isE2e && message.payload) row.payloadJson = QString::fromUtf8(dumpJson(*message.payload));
  row.isE2e = message.isE2e;
  row.createdAt = message.createdAt ? *message.createdAt : Clock::instance().now();
  row.editedAt = message.editedAt;
  row.status = message.status;
  if (message.replyTo) {
    const ChatMessage &reply = *message.replyTo;
    row.replyToId = reply.id;
    Json json = Json::object();
    json["id"] = reply.id ? Json(*reply.id) : Json(nullptr);
    json["user"] = toStd(reply.userName);
    json["body"] = reply.body ? Json(toStd(*reply.body)) : Json(nullptr);
    json["is_e2e"] = reply.isE2e;
    json["payload"] = reply.payload ? *reply.payload : Json(nullptr);
    row.replyJson = QString::fromUtf8(dumpJson(json));
  }
  return row;
}

namespace {

std::optional<Json> jsonObject(const std::optional<QString> &text) {
  if (!text) return std::nullopt;
  Json json = parseJson(text->toUtf8());
  if (!json.is_object()) return std::nullopt;
  return json;
}

}  // namespace

ChatMessage AppDatabase::toModel(const CachedMessage &row) {
  ChatMessage message;
  message.id = row.serverId;
  message.localId = row.localId;
  message.roomPublicId = row.roomPublicId;
  message.userId = row.userId;
  message.userName = row.userName;
  message.username = row.username;
  message.avatarUrl = row.avatarUrl;
  message.body = row.isE2e ? std::nullopt : row.body;
  message.payload = jsonObject(row.payloadJson);
  message.isE2e = row.isE2e;
  message.createdAt = row.createdAt;
  message.editedAt = row.editedAt;
  message.status = row.status;
  if (const auto json = jsonObject(row.replyJson)) {
    ChatMessage reply;
    const Json &id = member(*json, "id");
    if (id.is_number()) reply.id = readInt(id);
    reply.roomPublicId = row.roomPublicId;
    reply.userName = readText(member(*json, "user"));
    reply.body = readOptText(member(*json, "body"));
    const Json &payload = member(*json, "payload");
    if (payload.is_object()) reply.payload = payload;
    reply.isE2e = readFlag(member(*json, "is_e2e"));
    message.replyTo = std::move(reply);
  }
  return message;
}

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
// a caller may drop the database while an operation is still on its way back. The job is
// made outside the co_await expression: GCC 12 may destroy temporaries of that expression
// twice.

namespace {
// A message with neither a server id nor a local id has no key of its own: stored, it would
// replace whichever other such message held the shared key. It is left out of the cache.
bool hasRowKey(const ChatMessage &message) {
  return message.id.has_value() || message.localId.has_value();
}
}  // namespace

// Rows are made on the worker as well: writing out an encrypted payload of megabytes would
// hold the UI loop for tens of milliseconds.
QCoro::Task<> AppDatabase::upsertMessages(QList<ChatMessage> messages,
                                          QStringList replacedLocalIds) {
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

QCoro::Task<> AppDatabase::upsertMessage(ChatMessage message) {
  if (!hasRowKey(message)) co_return;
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
  auto done = onWorker(worker_.get(), [c = connection_, row = std::move(row)] {
    c->upsertRow(row);
  });
  (co_await done).take();
}

QCoro::Task<QList<CachedMessage>> AppDatabase::messagesForRoom(QString roomPublicId) {
  auto done = onWorker(worker_.get(), [c = connection_, id = std::move(roomPublicId)] {
    return c->messagesForRoom(id);
  });
  co_return (co_await done).take();
}

QCoro::Task<> AppDatabase::deleteMessage(MessageRef ref) {
  auto done = onWorker(worker_.get(), [c = connection_, ref = std::move(ref)] {
    c->deleteMessage(ref);
  });
  (co_await done).take();
}

QCoro::Task<> AppDatabase::clearAll() {
  auto done = onWorker(worker_.get(), [c = connection_] { c->clearAll(); });
  (co_await done).take();
}

QCoro::Task<> AppDatabase::close() {
  auto done = onWorker(worker_.get(), [c = connection_] { c->close(); });
  (co_await done).take();
}

}  // namespace hv
