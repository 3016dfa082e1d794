// The message cache against real SQLite files in a temporary folder.
#include "data/local/app_database.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QVariant>

#include <sqlite3.h>

#include "fake_clock.h"
#include "wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using hv::AppDatabase;
using hv::AppDatabaseOptions;
using hv::CachedMessage;
using hv::ChatMessage;
using hv::Json;
using hv::SqliteError;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace hv {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of
// CachedMessage. It makes a failed row comparison readable field by field.
void PrintTo(const CachedMessage &m, std::ostream *os) {
  // One generic lambda serves optional text, numbers and dates. The branch has to be "if
  // constexpr", because toString(Qt::ISODateWithMs) would not compile for a number. Dates print
  // their milliseconds, so an untruncated time is visible in a failure.
  const auto opt = [](const auto &v) {
    if (!v) return QStringLiteral("none");
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, QDateTime>) {
      return v->toString(Qt::ISODateWithMs);
    } else {
      return QVariant::fromValue(*v).toString();
    }
  };
  *os << QStringLiteral(
             "{%1, server %2, room %3, user %4 %5 %6 %7, body %8, payload %9, e2e %10, "
             "created %11, edited %12, %13, reply %14 %15}")
             .arg(m.localId, opt(m.serverId), m.roomPublicId, opt(m.userId), m.userName,
                  opt(m.username), opt(m.avatarUrl), opt(m.body), opt(m.payloadJson))
             .arg(m.isE2e)
             .arg(opt(m.createdAt), opt(m.editedAt), m.status, opt(m.replyToId), opt(m.replyJson))
             .toStdString();
}
}  // namespace hv

namespace {

// A second, independent connection to the same file, for looking behind the cache's back.
class RawDb {
 public:
  // sqlite3_open takes UTF-8 and creates a missing file, which the test of an earlier file version
  // relies on.
  explicit RawDb(const QString &path) {
    if (sqlite3_open(path.toUtf8().constData(), &db_) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path.toStdString();
    }
  }
  // Closing also releases locks held by an open transaction. sqlite3_close refuses while
  // statements are unfinalized, which is why query() finalizes its own.
  ~RawDb() { sqlite3_close(db_); }

  // Returns the result code instead of failing the test, so callers can expect errors such as
  // SQLITE_CONSTRAINT. A string with several statements runs in order up to the first error.
  int exec(const QString &sql) {
    char *error = nullptr;
    const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error);
    // SQLite allocates the error text, so it has to be released with sqlite3_free.
    if (error != nullptr) sqlite3_free(error);
    return rc;
  }

  // Every row of the query, each column as text ("NULL" for null).
  std::vector<std::vector<QString>> query(const QString &sql) {
    std::vector<std::vector<QString>> rows;
    sqlite3_stmt *s = nullptr;
    // A statement that can't be compiled is reported as a test failure and yields no rows, which
    // scalar() then turns into an empty string.
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_);
      return rows;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<QString> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        // Checked before reading the text, because sqlite3_column_text returns a null pointer for
        // NULL. The marker also keeps NULL distinct from an empty string in expected rows.
        if (sqlite3_column_type(s, i) == SQLITE_NULL) {
          row.push_back(QStringLiteral("NULL"));
        } else {
          // The explicit byte count keeps text after an embedded NUL, where a pointer alone would
          // end the string.
          row.push_back(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)),
                                          sqlite3_column_bytes(s, i)));
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
  }

  // First column of the first row. No row gives an empty string, while a NULL value gives "NULL",
  // so the two can be told apart.
  QString scalar(const QString &sql) {
    const auto rows = query(sql);
    return rows.empty() ? QString() : rows.front().front();
  }

 private:
  sqlite3 *db_ = nullptr;
};

// A fixed date keeps the tests independent of the clock. Local time is used because the cache
// hands its times back as local time.
QDateTime at(int hour, int minute, int second, int ms = 0, int day = 1) {
  return QDateTime(QDate(2024, 5, day), QTime(hour, minute, second, ms), Qt::LocalTime);
}

// Rows made with the default time all share 12:00:00, so their order in a read comes from the
// order of storing. Tests about time order pass their own times.
CachedMessage row(const QString &localId, const QString &room = QStringLiteral("room-a"),
                  std::optional<QDateTime> createdAt = at(12, 0, 0)) {
  CachedMessage m;
  m.localId = localId;
  m.roomPublicId = room;
  m.userName = QStringLiteral("Анна");
  m.body = QStringLiteral("body of ") + localId;
  m.createdAt = createdAt;
  return m;
}

// Every field set, none left at its default.
CachedMessage fullRow() {
  CachedMessage m;
  m.localId = QStringLiteral("3f2b6c1e-0000-4000-8000-000000000001");
  // This is 2^53 + 1, the first whole number a double can't hold. A detour through floating point
  // would bring it back as ...992.
  m.serverId = 9007199254740993LL;
  m.roomPublicId = QStringLiteral("r-full");
  m.userId = 77;
  m.userName = QStringLiteral("Борис");
  m.username = QStringLiteral("boris");
  m.avatarUrl = QStringLiteral("https://cdn.example/a.png");
  // Left null on purpose: NULL must return as an absent body and not as an empty string.
  m.body = std::nullopt;
  m.payloadJson = QStringLiteral(R"({"v":1,"alg":"AES-GCM","iv":"aa","ct":"bb"})");
  m.isE2e = true;
  // Whole seconds, since the cache cuts off milliseconds and an exact comparison after reading
  // would otherwise fail.
  m.createdAt = at(9, 30, 15);
  m.editedAt = at(9, 45, 0);
  m.status = QStringLiteral("failed");
  m.replyToId = 5;
  m.replyJson = QStringLiteral(R"({"id":5,"user":"Анна","body":null,"is_e2e":true,"payload":{}})");
  return m;
}

// GoogleTest builds a new fixture for each test, so each gets its own temporary folder, which
// QTemporaryDir deletes afterwards.
class AppDatabaseTest : public ::testing::Test {
 protected:
  QString path() const { return dir.filePath(QStringLiteral("halvarn.sqlite")); }

  // Constructing the object doesn't touch the file yet; the first statement does. The unique_ptr
  // lets a test destroy the cache at a chosen point.
  std::unique_ptr<AppDatabase> open(AppDatabaseOptions options = {}) {
    return std::make_unique<AppDatabase>(path(), options);
  }

  // Runs the task to its end and hands back the SqliteError it threw, or nullopt on success. An
  // exception of another type passes through and fails the test.
  static std::optional<SqliteError> failure(QCoro::Task<> task) {
    try {
      hv::test::wait(std::move(task));
    } catch (const SqliteError &e) {
      return e;
    }
    return std::nullopt;
  }

  // Keeps the order of the rows, so comparing ids checks the order as well as the selection.
  static std::vector<QString> ids(const QList<CachedMessage> &rows) {
    std::vector<QString> out;
    for (const auto &r : rows) out.push_back(r.localId);
    return out;
  }

  QTemporaryDir dir;
};

// ---- schema ----

TEST_F(AppDatabaseTest, CreatesTheTableExactlyOnFirstStatement) {
  auto db = open();
  EXPECT_FALSE(QFile::exists(path())) << "opened before the first statement";
  // clearAll() on an absent file serves here and in other tests as a simple way to make the cache
  // open the file and create its schema.
  hv::test::wait(db->clearAll());
  ASSERT_TRUE(QFile::exists(path()));

  RawDb raw(path());
  // cid, name, type, notnull, dflt_value, pk
  const std::vector<std::vector<QString>> expected = {
      {"0", "local_id", "TEXT", "1", "NULL", "1"},
      {"1", "server_id", "INTEGER", "0", "NULL", "0"},
      {"2", "room_public_id", "TEXT", "1", "NULL", "0"},
      {"3", "user_id", "INTEGER", "0", "NULL", "0"},
      {"4", "user_name", "TEXT", "1", "''", "0"},
      {"5", "username", "TEXT", "0", "NULL", "0"},
      {"6", "avatar_url", "TEXT", "0", "NULL", "0"},
      {"7", "body", "TEXT", "0", "NULL", "0"},
      {"8", "payload_json", "TEXT", "0", "NULL", "0"},
      {"9", "is_e2e", "INTEGER", "1", "0", "0"},
      {"10", "created_at", "INTEGER", "0", "NULL", "0"},
      {"11", "edited_at", "INTEGER", "0", "NULL", "0"},
      {"12", "status", "TEXT", "1", "'sent'", "0"},
      {"13", "reply_to_id", "INTEGER", "0", "NULL", "0"},
      {"14", "reply_json", "TEXT", "0", "NULL", "0"},
  };
  // Compares names, types, nullability and column order together. SQLite reports defaults as SQL
  // text, so the empty string appears as two quotes and the status as 'sent' with its quotes.
  EXPECT_EQ(raw.query("PRAGMA table_info(cached_messages)"), expected);

  const QString sql =
      raw.scalar("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'cached_messages'");
  // Looks for the constraint in the stored CREATE statement, because table_info doesn't list
  // checks. The insert that follows proves it is enforced: a value of 2 is refused.
  EXPECT_TRUE(sql.contains(QStringLiteral(R"(CHECK ("is_e2e" IN (0, 1)))"))) << sql.toStdString();
  EXPECT_EQ(raw.exec("INSERT INTO cached_messages (local_id, room_public_id, is_e2e) "
                     "VALUES ('x', 'r', 2)"),
            SQLITE_CONSTRAINT);
  // The defaults of the columns the cache itself always writes.
  ASSERT_EQ(raw.exec("INSERT INTO cached_messages (local_id, room_public_id) VALUES ('d', 'r')"),
            SQLITE_OK);
  // A single row is expected, so this also shows that the refused insert left nothing behind.
  EXPECT_EQ(raw.query("SELECT user_name, is_e2e, status FROM cached_messages"),
            (std::vector<std::vector<QString>>{{"", "0", "sent"}}));

  // The primary key is the only unique key; the room index is the only other index.
  EXPECT_EQ(raw.query("SELECT name, \"unique\", origin FROM pragma_index_list('cached_messages') "
                      "ORDER BY name"),
            (std::vector<std::vector<QString>>{{"cached_messages_room_created", "0", "c"},
                                               {"sqlite_autoindex_cached_messages_1", "1", "pk"}}));
  // The column order matters: room first narrows the search to one room, then created_at yields
  // its rows already sorted.
  EXPECT_EQ(raw.query("SELECT name FROM pragma_index_info('cached_messages_room_created')"),
            (std::vector<std::vector<QString>>{{"room_public_id"}, {"created_at"}}));
  // The same version number as in the test of an earlier file below, so the number alone doesn't
  // tell whether a file has the index.
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), "1");
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "1");
}

TEST_F(AppDatabaseTest, RoomReadsUseTheIndex) {
  auto db = open();
  hv::test::wait(db->clearAll());
  RawDb raw(path());
  QString plan;
  // The last column of EXPLAIN QUERY PLAN holds the readable step, which is what line.back()
  // collects. The index ends implicitly with the rowid, so it can also serve the second sort term.
  for (const auto &line : raw.query("EXPLAIN QUERY PLAN SELECT * FROM cached_messages "
                                    "WHERE room_public_id = 'r' "
                                    "ORDER BY created_at DESC, rowid DESC LIMIT 80")) {
    plan += line.back() + '\n';
  }
  EXPECT_TRUE(plan.contains("cached_messages_room_created")) << plan.toStdString();
  // A temporary B-tree would mean that SQLite sorts the room's rows before applying the limit, a
  // cost that grows with the room.
  EXPECT_FALSE(plan.contains("TEMP B-TREE")) << plan.toStdString();
}

TEST_F(AppDatabaseTest, FileOfAnEarlierVersionKeepsItsRowsAndGainsTheIndex) {
  {
    // The raw connection creates the file and is closed at the end of the block, before the cache
    // opens it.
    RawDb raw(path());
    // The table has no room index, though user_version is already 1. The index therefore has to be
    // created on its own account and not as a step from one version to the next.
    ASSERT_EQ(raw.exec(R"(CREATE TABLE "cached_messages" ("local_id" TEXT NOT NULL,
        "server_id" INTEGER NULL, "room_public_id" TEXT NOT NULL, "user_id" INTEGER NULL,
        "user_name" TEXT NOT NULL DEFAULT '', "username" TEXT NULL, "avatar_url" TEXT NULL,
        "body" TEXT NULL, "payload_json" TEXT NULL,
        "is_e2e" INTEGER NOT NULL DEFAULT 0 CHECK ("is_e2e" IN (0, 1)),
        "created_at" INTEGER NULL, "edited_at" INTEGER NULL,
        "status" TEXT NOT NULL DEFAULT 'sent', "reply_to_id" INTEGER NULL,
        "reply_json" TEXT NULL, PRIMARY KEY ("local_id"));
        INSERT INTO cached_messages (local_id, room_public_id, body, created_at)
        VALUES ('old', 'r', 'kept', 1700000000);
        PRAGMA user_version = 1;)"),
              SQLITE_OK);
  }
  auto db = open();
  const auto rows = hv::test::wait(db->messagesForRoom("r"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].body, QString("kept"));
  // The old rows hold seconds since the epoch, so reading them as milliseconds would land in
  // January 1970.
  EXPECT_EQ(rows[0].createdAt, QDateTime::fromSecsSinceEpoch(1700000000, Qt::LocalTime));
  RawDb raw(path());
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name = "
                       "'cached_messages_room_created'"),
            "1");
}

TEST_F(AppDatabaseTest, DefaultFileIsInTheDocumentsFolderAndTempDirIsSet) {
  // Asked for its path alone. Since no statement runs, no database is created in the real
  // documents folder.
  AppDatabase defaults;
  EXPECT_EQ(defaults.filePath(),
            QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                .filePath("halvarn.sqlite"));

  auto db = open();
  hv::test::wait(db->clearAll());
  // sqlite3_temp_directory is a global of the whole process, so it is read after the first
  // statement has finished. SQLite gets the path with native separators.
  ASSERT_NE(sqlite3_temp_directory, nullptr);
  EXPECT_EQ(QString::fromUtf8(sqlite3_temp_directory), QDir::toNativeSeparators(QDir::tempPath()));
}

TEST_F(AppDatabaseTest, WithoutAFilePathEveryOperationFails) {
  // Braces are needed: with parentheses, "AppDatabase db(QString())" would declare a function.
  AppDatabase db{QString()};
  // Two rounds show that a failed open isn't remembered as a success: the second attempt has to
  // report the same error.
  for (int i = 0; i < 2; ++i) {
    const auto error = failure(db.clearAll());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), SQLITE_CANTOPEN);
  }
  EXPECT_THROW(hv::test::wait(db.messagesForRoom("r")), SqliteError);
}

// ---- writing ----

TEST_F(AppDatabaseTest, EveryColumnRoundTrips) {
  auto db = open();
  const CachedMessage full = fullRow();
  // Half an hour older than the full row but stored after it, so the expected order, sparse first,
  // can only come from the time.
  CachedMessage sparse = row("sparse", "r-full", at(9, 0, 0));
  sparse.body = std::nullopt;
  // The name column is NOT NULL, so a cleared QString has to be stored as empty text. The raw
  // query below expects "" there and "NULL" for the absent optionals.
  sparse.userName.clear();
  // One row goes through each write form, so both have to bind all fields correctly.
  hv::test::wait(db->upsertRows({full}));
  hv::test::wait(db->upsertRow(sparse));
  EXPECT_THAT(hv::test::wait(db->messagesForRoom("r-full")), ElementsAre(sparse, full));

  RawDb raw(path());
  EXPECT_EQ(
      raw.query("SELECT * FROM cached_messages WHERE local_id = 'sparse'"),
      (std::vector<std::vector<QString>>{
          {"sparse", "NULL", "r-full", "NULL", "", "NULL", "NULL", "NULL", "NULL", "0",
           QString::number(at(9, 0, 0).toSecsSinceEpoch()), "NULL", "sent", "NULL", "NULL"}}));
  // query() turns values into text and so can't show their storage class. The joined typeof()
  // results do: "integer", "null" and "integer".
  EXPECT_EQ(raw.scalar("SELECT typeof(created_at) || typeof(server_id) || typeof(is_e2e) "
                       "FROM cached_messages WHERE local_id = 'sparse'"),
            "integernullinteger");
}

TEST_F(AppDatabaseTest, TimesAreStoredAsWholeSeconds) {
  auto db = open();
  // The fraction is cut off, not rounded: 12:00:00.750 reads back as 12:00:00, where rounding
  // would give 12:00:01.
  CachedMessage m = row("t", "r", at(12, 0, 0, 750));
  // Given in UTC to show that the stored value is an instant and that the zone of the input isn't
  // kept.
  m.editedAt = at(12, 5, 0, 999).toTimeZone(QTimeZone::utc());
  hv::test::wait(db->upsertRow(m));
  const auto rows = hv::test::wait(db->messagesForRoom("r"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].createdAt, at(12, 0, 0));
  // QDateTime equality compares instants whatever their zone, so the local time spec needs its own
  // check.
  EXPECT_EQ(rows[0].createdAt->timeSpec(), Qt::LocalTime);
  EXPECT_EQ(rows[0].editedAt, at(12, 5, 0));
  EXPECT_EQ(rows[0].editedAt->timeSpec(), Qt::LocalTime);
  RawDb raw(path());
  EXPECT_EQ(raw.scalar("SELECT created_at FROM cached_messages"),
            QString::number(at(12, 0, 0).toSecsSinceEpoch()));
}

// Both write forms replace the whole row by key; the batch form deletes and inserts (a new
// rowid), the single form updates in place.
TEST_F(AppDatabaseTest, StoringAgainReplacesEveryColumn) {
  struct Case {
    const char *name;
    bool batch;
    bool keepsRowid;
  };
  for (const Case &c : {Case{"batch", true, false}, Case{"single", false, true}}) {
    SCOPED_TRACE(c.name);
    // A folder per case gives each write form an empty file, so rows and rowids of the first case
    // can't affect the second.
    QTemporaryDir caseDir;
    const QString file = caseDir.filePath("halvarn.sqlite");
    AppDatabase db(file);
    const CachedMessage first = fullRow();
    // Moves the row to another room and leaves most optional fields empty. If old values such as
    // the avatar or the reply survived, the comparison with second would fail.
    CachedMessage second = row(first.localId, "r-moved", at(8, 0, 0));
    second.body = QStringLiteral("второе");
    const auto store = [&](const CachedMessage &m) {
      hv::test::wait(c.batch ? db.upsertRows({m}) : db.upsertRow(m));
    };
    // A row with another key in the same room shows that replacing touches one key: it is what
    // remains in r-full after the move.
    store(row("neighbour", "r-full", at(7, 0, 0)));
    store(first);
    RawDb raw(file);
    const QString rowidBefore =
        raw.scalar("SELECT rowid FROM cached_messages WHERE local_id = '" + first.localId + "'");
    store(second);
    EXPECT_TRUE(ids(hv::test::wait(db.messagesForRoom("r-full"))) ==
                std::vector<QString>{"neighbour"});
    EXPECT_THAT(hv::test::wait(db.messagesForRoom("r-moved")), ElementsAre(second));
    // The neighbour and the moved row. Three would mean that the second store had added a row
    // instead of replacing one.
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM cached_messages"), "2");
    const QString rowidAfter =
        raw.scalar("SELECT rowid FROM cached_messages WHERE local_id = '" + first.localId + "'");
    // Batch expects a changed rowid and single an unchanged one. It matters to callers because
    // rowid settles the order of rows with equal times.
    EXPECT_EQ(rowidAfter == rowidBefore, c.keepsRowid);
  }
}

TEST_F(AppDatabaseTest, SameKeyTwiceInOneBatchKeepsTheLast) {
  auto db = open();
  CachedMessage a = row("a1");
  CachedMessage b = row("a1");
  b.body = QStringLiteral("second");
  hv::test::wait(db->upsertRows({a, b}));
  const auto rows = hv::test::wait(db->messagesForRoom("room-a"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].body, QString("second"));
  // No rows to write has to count as success, so callers needn't check for an empty list first.
  hv::test::wait(db->upsertRows({}));  // an empty page is fine
}

TEST_F(AppDatabaseTest, FailingBatchWritesNothing) {
  auto db = open();
  CachedMessage kept = row("kept");
  kept.body = QStringLiteral("old");
  hv::test::wait(db->upsertRows({kept}));
  {
    RawDb raw(path());
    // A trigger is part of the database schema, so it also acts on the cache's own connection.
    // RAISE(ABORT) surfaces there as SQLITE_CONSTRAINT.
    ASSERT_EQ(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON cached_messages "
                       "WHEN NEW.local_id = 'poison' BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              SQLITE_OK);
  }
  CachedMessage changed = kept;
  changed.body = QStringLiteral("new");
  // The refused row is third: the changed row and n1 are written before it and have to be rolled
  // back, and n2 must not be written after it.
  const auto error = failure(db->upsertRows({changed, row("n1"), row("poison"), row("n2")}));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), SQLITE_CONSTRAINT);

  const auto rows = hv::test::wait(db->messagesForRoom("room-a"));
  EXPECT_EQ(ids(rows), std::vector<QString>{"kept"});
  // The old body proves that the replacement of an existing row was undone too, not just the new
  // rows.
  EXPECT_EQ(rows[0].body, QString("old"));
  // No transaction was left open: the next batch commits, and another connection sees it.
  hv::test::wait(db->upsertRows({row("n3")}));
  RawDb raw(path());
  // Read from another connection, which sees nothing but committed data. n1 and n2 stay absent.
  EXPECT_EQ(raw.scalar("SELECT group_concat(local_id) FROM cached_messages"), "kept,n3");
}

TEST_F(AppDatabaseTest, InjectionShapedValuesAreStoredVerbatim) {
  // Quotes and SQL fragments, text shaped like bind parameters, an embedded NUL, and characters
  // outside Latin. Each would change or be cut if values were pasted into the statement or treated
  // as C strings.
  const QString nasty[] = {
      QStringLiteral("'); DROP TABLE cached_messages; --"),
      QStringLiteral("x' OR '1'='1"),
      QStringLiteral("\" OR 1=1 --"),
      QStringLiteral("?1 ?2 :name @p $v"),
      QStringLiteral("nul\u0000inside"),
      QStringLiteral("ключ 🔐 \\ %s %n"),
  };
  auto db = open();
  // A bystander row: it would vanish if one of the values below were run as SQL, for instance by
  // dropping the table.
  hv::test::wait(db->upsertRow(row("plain", "plain-room")));
  int n = 0;
  for (const QString &value : nasty) {
    CachedMessage m;
    m.localId = value;
    m.roomPublicId = value;
    m.userName = value;
    m.username = value;
    m.avatarUrl = value;
    m.body = value;
    m.payloadJson = value;
    m.status = value;
    m.replyJson = value;
    m.createdAt = at(10, 0, n++);
    // n was already raised when the time was set, so it is 1 for the first value. Odd counts use
    // the single form and even ones the batch, which sends three values through each.
    hv::test::wait(n % 2 ? db->upsertRow(m) : db->upsertRows({m}));
    EXPECT_THAT(hv::test::wait(db->messagesForRoom(value)), ElementsAre(m));
  }
  EXPECT_EQ(hv::test::wait(db->messagesForRoom("plain-room")).size(), 1);
  // Run as SQL, this value would make the condition true for each row and empty the table. The
  // checks below confirm that its own row alone is gone.
  hv::test::wait(db->deleteMessage({.localId = nasty[1]}));
  EXPECT_TRUE(hv::test::wait(db->messagesForRoom(nasty[1])).isEmpty());
  EXPECT_EQ(hv::test::wait(db->messagesForRoom(nasty[0])).size(), 1);
  EXPECT_EQ(hv::test::wait(db->messagesForRoom("plain-room")).size(), 1);
}

// ---- reading ----

TEST_F(AppDatabaseTest, RoomReadGivesTheLatestEightyOldestFirst) {
  auto db = open();
  QList<CachedMessage> rows;
  // Stored out of order, so that insertion order cannot pass for time order.
  for (int i = 0; i < 100; ++i) {
    // 37 and 100 share no factor, so the results 0, 37, 74, 11 and so on hit each minute from 0 to
    // 99 exactly once, in mixed order. The padded names then show the minute.
    const int minute = (i * 37) % 100;
    rows.append(row(QStringLiteral("m%1").arg(minute, 3, 10, QChar('0')), "busy",
                    at(10, 0, 0).addSecs(minute * 60)));
  }
  // Equal times come in the order they were stored.
  for (int i = 0; i < 3; ++i) rows.append(row(QStringLiteral("q%1").arg(i), "quiet", at(11, 0, 0)));
  // The newest row of the file, but in another room. If the limit were applied before the room
  // filter, it would take one of the places.
  rows.append(row("later-elsewhere", "other", at(23, 0, 0)));
  hv::test::wait(db->upsertRows(rows));

  std::vector<QString> expected;
  // With a limit of 100 or more, all rows of the busy room would fit and the cut would go
  // untested.
  static_assert(AppDatabase::kRoomReadLimit < 100);
  // The expected names start where the limit cuts: with 80 of 100 rows, m020 to m099, the oldest
  // kept row first.
  for (int minute = 100 - AppDatabase::kRoomReadLimit; minute < 100; ++minute) {
    expected.push_back(QStringLiteral("m%1").arg(minute, 3, 10, QChar('0')));
  }
  EXPECT_EQ(ids(hv::test::wait(db->messagesForRoom("busy"))), expected);
  EXPECT_EQ(ids(hv::test::wait(db->messagesForRoom("quiet"))),
            (std::vector<QString>{"q0", "q1", "q2"}));
  EXPECT_TRUE(hv::test::wait(db->messagesForRoom("nobody")).isEmpty());
  // Room ids are compared with their letter case, so "BUSY" is a different, empty room.
  EXPECT_TRUE(hv::test::wait(db->messagesForRoom("BUSY")).isEmpty());
}

TEST_F(AppDatabaseTest, RoomReadWithoutTheIndexGivesTheSameRows) {
  auto db = open({.createRoomIndex = false});
  QList<CachedMessage> rows;
  // Ninety rows a second apart are ten over the limit, so the ids "10" to "89" must remain.
  for (int i = 0; i < 90; ++i) rows.append(row(QString::number(i), "r", at(1, 0, 0).addSecs(i)));
  hv::test::wait(db->upsertRows(rows));
  const auto read = hv::test::wait(db->messagesForRoom("r"));
  ASSERT_EQ(read.size(), 80);
  EXPECT_EQ(read.front().localId, "10");
  EXPECT_EQ(read.back().localId, "89");
  RawDb raw(path());
  // Confirms that the option took effect. Otherwise the test would repeat the indexed read without
  // anyone noticing.
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                       "AND name = 'cached_messages_room_created'"),
            "0");
}

// ---- deleting ----

TEST_F(AppDatabaseTest, DeleteMessageChoosesItsKey) {
  struct Case {
    const char *name;
    AppDatabase::MessageRef ref;
    std::vector<QString> left;
  };
  // A server id decides alone, even when the local id names another row. A reference with neither
  // id must delete nothing, as a delete without a condition would empty the cache.
  const Case cases[] = {
      {"server id removes every row carrying it", {.serverId = 42}, {"keep", "other"}},
      {"server id wins over local id", {.localId = "other", .serverId = 42}, {"keep", "other"}},
      {"local id alone", {.localId = "other"}, {"keep", "local-42", "server-42"}},
      {"local id matching nothing",
       {.localId = "nope"},
       {"keep", "local-42", "server-42", "other"}},
      {"neither", {}, {"keep", "local-42", "server-42", "other"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir caseDir;
    AppDatabase db(caseDir.filePath("halvarn.sqlite"));
    CachedMessage keep = row("keep", "r", at(1, 0, 0));
    keep.serverId = 41;
    // The optimistic row and the confirmed one carry the same server id 42 under different local
    // ids, so a delete by server id has to reach both.
    CachedMessage optimistic = row("local-42", "r", at(2, 0, 0));
    optimistic.serverId = 42;
    CachedMessage confirmed = row("server-42", "r", at(3, 0, 0));
    confirmed.serverId = 42;
    CachedMessage other = row("other", "r", at(4, 0, 0));
    hv::test::wait(db.upsertRows({keep, optimistic, confirmed, other}));
    hv::test::wait(db.deleteMessage(c.ref));
    EXPECT_EQ(ids(hv::test::wait(db.messagesForRoom("r"))), c.left);
  }
}

TEST_F(AppDatabaseTest, ClearAllEmptiesEveryRoom) {
  auto db = open();
  hv::test::wait(db->upsertRows({row("a", "r1"), row("b", "r2"), row("c", "r3")}));
  hv::test::wait(db->clearAll());
  for (const char *room : {"r1", "r2", "r3"}) {
    EXPECT_TRUE(hv::test::wait(db->messagesForRoom(room)).isEmpty());
  }
  RawDb raw(path());
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM cached_messages"), "0");
  // Clearing removes rows, not the table, so the same object goes on accepting writes.
  hv::test::wait(db->upsertRow(row("after")));  // still usable
  EXPECT_EQ(hv::test::wait(db->messagesForRoom("room-a")).size(), 1);
}

// ---- the worker ----

// Operations issued back to back, without waiting in between, take effect in issue order;
// a read sees exactly the writes issued before it.
TEST_F(AppDatabaseTest, StatementsRunInIssueOrder) {
  auto db = open();
  // The tasks are collected without being awaited, so all statements are issued before the first
  // result is taken.
  std::vector<QCoro::Task<>> writes;
  std::vector<QCoro::Task<QList<CachedMessage>>> reads;
  for (int i = 0; i < 50; ++i) {
    CachedMessage m = row("same");
    m.body = QString::number(i);
    // Odd rounds use the single form and even rounds the batch, which proves that both share one
    // order. Each even round also adds a row of its own, 25 in total.
    writes.push_back(i % 2 ? db->upsertRow(m)
                           : db->upsertRows({m, row(QStringLiteral("b%1").arg(i))}));
  }
  reads.push_back(db->messagesForRoom("room-a"));
  // Issued between two reads: the one before it must still see the rows, the one after it none.
  writes.push_back(db->clearAll());
  reads.push_back(db->messagesForRoom("room-a"));
  writes.push_back(db->upsertRow(row("x")));
  writes.push_back(db->deleteMessage({.localId = "x"}));
  writes.push_back(db->upsertRow(row("y")));
  reads.push_back(db->messagesForRoom("room-a"));

  // The lambda is a coroutine and reads its captures through the lambda object, so it is kept in a
  // variable that outlives the wait.
  auto all = [&]() -> QCoro::Task<std::vector<QList<CachedMessage>>> {
    for (auto &w : writes) co_await std::move(w);
    std::vector<QList<CachedMessage>> results;
    for (auto &r : reads) results.push_back(co_await std::move(r));
    co_return results;
  };
  const auto results = hv::test::wait(all());
  ASSERT_EQ(results.size(), 3);
  EXPECT_EQ(results[0].size(), 26);  // "same" and b0, b2, ..., b48
  for (const auto &m : results[0]) {
    if (m.localId == "same") {
      // The last of the fifty writes wins. An older number would mean that two statements had
      // swapped places.
      EXPECT_EQ(m.body, QString("49"));
    }
  }
  EXPECT_TRUE(results[1].isEmpty());
  // "x" was written and deleted before this read was issued, and "y" came after both.
  EXPECT_EQ(ids(results[2]), std::vector<QString>{"y"});
}

TEST_F(AppDatabaseTest, OperationsIssuedBeforeDestructionStillRun) {
  std::vector<QCoro::Task<>> pending;
  {
    // The cache is destroyed at the end of this block while none of its twenty writes has been
    // awaited.
    auto db = open();
    for (int i = 0; i < 20; ++i) pending.push_back(db->upsertRow(row(QString::number(i))));
  }
  auto all = [&]() -> QCoro::Task<> {
    for (auto &t : pending) co_await std::move(t);
  };
  // Awaiting after the destruction has to finish and not hang. A fresh object then counts the rows
  // in the file.
  hv::test::wait(all());
  auto db = open();
  EXPECT_EQ(hv::test::wait(db->messagesForRoom("room-a")).size(), 20);
}

TEST_F(AppDatabaseTest, CloseThenReopenOnTheNextStatement) {
  auto db = open();
  hv::test::wait(db->upsertRow(row("a")));
  hv::test::wait(db->close());
  // Windows refuses to remove a file that is still open, so this checks there that close() has let
  // go of it.
  ASSERT_TRUE(QFile::remove(path()));  // no handle keeps it
  // The next statement opens again and builds a new file with its schema, which is why the read
  // finds an empty room and no error.
  EXPECT_TRUE(hv::test::wait(db->messagesForRoom("room-a")).isEmpty());
  EXPECT_TRUE(QFile::exists(path()));
}

// ---- messages ----

ChatMessage message(std::optional<qint64> id, std::optional<QString> localId) {
  ChatMessage m;
  m.id = id;
  m.localId = localId;
  m.roomPublicId = QStringLiteral("r");
  m.userId = 3;
  m.userName = QStringLiteral("Вера");
  m.username = QStringLiteral("vera");
  m.avatarUrl = QStringLiteral("https://cdn.example/v.png");
  m.body = QStringLiteral("привет");
  // Mentions and the two permission flags have no column in the cache. They are set here so that
  // the round-trip test can show they come back at their defaults.
  m.mentions = {1, 2};
  m.createdAt = at(12, 0, 0, 750);
  m.canEdit = true;
  m.canDelete = true;
  return m;
}

// Qt 6.4 compares two empty QList<qint64> with memcmp(nullptr, nullptr, 0), which the
// undefined-behaviour sanitizer reports; compare messages with a marker in empty lists.
ChatMessage comparable(ChatMessage m) {
  // Both sides of a comparison go through this function, so the marker cancels out, while an empty
  // list against a filled one still differs.
  if (m.mentions.isEmpty()) m.mentions = {-1};
  // A reply is a message too and has the same empty list, so the replacement follows the chain of
  // replies until one has none.
  if (m.replyTo) m.replyTo = comparable(*m.replyTo);
  return m;
}

// A write started under a generation that ended since (a sign-out began) is dropped, in
// whichever order it and the clear were issued; writes of the current generation land.
TEST_F(AppDatabaseTest, WritesOfAnEndedGenerationAreDropped) {
  auto db = open();
  // Read before the writes, the way a caller notes the generation at the start of its work and
  // passes it along later.
  const quint64 before = db->generation();
  hv::test::wait(db->upsertMessage(message(1, std::nullopt), before));
  // Issued but not yet awaited, so the writes that follow come after the clear in the order of
  // statements. Without the generation they would put rows back into the emptied cache.
  auto clearing = db->clearAll();
  hv::test::wait(db->upsertMessage(message(2, std::nullopt), before));
  hv::test::wait(db->upsertMessages({message(3, std::nullopt)}, {}, before));
  hv::test::wait(std::move(clearing));
  // Message 1 had landed and was cleared; messages 2 and 3 were dropped. Being dropped isn't an
  // error: the waits above return normally.
  EXPECT_TRUE(hv::test::wait(db->messagesForRoom("r")).isEmpty());

  const quint64 now = db->generation();
  EXPECT_NE(now, before);
  hv::test::wait(db->upsertMessages({message(4, std::nullopt)}, {}, now));
  hv::test::wait(db->upsertMessage(message(5, std::nullopt)));  // no generation: always
  // Ends the generation without clearing: rows 4 and 5 stay, and just the later write under the
  // old number is lost.
  db->endGeneration();
  hv::test::wait(db->upsertMessage(message(6, std::nullopt), now));
  EXPECT_EQ(ids(hv::test::wait(db->messagesForRoom("r"))),
            (std::vector<QString>{"server-4", "server-5"}));
}

TEST_F(AppDatabaseTest, MessagesAreKeyedByLocalIdOrServerId) {
  // rowFromMessage() is static, so the key rules can be checked without a database.
  const auto key = [](std::optional<qint64> id, std::optional<QString> localId) {
    return AppDatabase::rowFromMessage(message(id, localId)).localId;
  };
  // A local id takes precedence; otherwise the key is "server-" and the server id. A negative id
  // keeps its sign, hence the double hyphen in "server--7".
  EXPECT_EQ(key(42, std::nullopt), "server-42");
  EXPECT_EQ(key(42, "a1"), "a1");
  EXPECT_EQ(key(-7, std::nullopt), "server--7");
  EXPECT_EQ(key(std::nullopt, std::nullopt), "server-null");

  // The confirmed copy lands next to the optimistic one until that is deleted by local id.
  auto db = open();
  // A message still being sent has no server id, so it is kept under its local id.
  ChatMessage optimistic = message(std::nullopt, "a1");
  optimistic.status = hv::message_status::kSending;
  hv::test::wait(db->upsertMessage(optimistic));
  hv::test::wait(db->upsertMessages({message(42, std::nullopt)}));
  // The keys differ, so the confirmed message doesn't replace the optimistic row. The caller has
  // to delete the latter, or the room shows the message twice.
  EXPECT_EQ(ids(hv::test::wait(db->messagesForRoom("r"))),
            (std::vector<QString>{"a1", "server-42"}));
  hv::test::wait(db->deleteMessage({.localId = "a1"}));
  const auto rows = hv::test::wait(db->messagesForRoom("r"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].serverId, 42);
  EXPECT_EQ(rows[0].status, "sent");
}

TEST_F(AppDatabaseTest, MessageWithNeitherIdNeverReplacesAnother) {
  auto db = open();
  // Without ids, both messages would get the key "server-null", and the second would overwrite the
  // first.
  ChatMessage first = message(std::nullopt, std::nullopt);
  first.body = QStringLiteral("первое");
  ChatMessage second = first;
  second.body = QStringLiteral("второе");
  // Message 7 shares a batch with one that has no ids. It must be stored all the same, so the
  // other is left out without failing the batch.
  hv::test::wait(db->upsertMessages({message(7, std::nullopt), first}));
  hv::test::wait(db->upsertMessage(second));
  hv::test::wait(db->upsertMessages({second}));
  const auto rows = hv::test::wait(db->messagesForRoom("r"));
  // Messages with neither id aren't stored at all, in the single form or in a batch.
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].localId, "server-7");
}

TEST_F(AppDatabaseTest, MessageRoundTripsThroughTheCache) {
  ChatMessage reply = message(7, std::nullopt);
  reply.isE2e = true;
  reply.body = QStringLiteral("sealed reply text");  // written as it is, also when encrypted
  reply.payload = Json{{"v", 1}, {"ct", "zz"}};
  ChatMessage sent = message(8, "local-8");
  sent.editedAt = at(12, 30, 0, 10);
  sent.replyTo = reply;
  sent.status = hv::message_status::kFailed;
  sent.error = QStringLiteral("Нет соединения");

  const CachedMessage row = AppDatabase::rowFromMessage(sent);
  EXPECT_EQ(row.replyToId, 7);
  // The literal text fixes the format kept on disk, including the key order: "v" stays before
  // "ct", as inserted.
  EXPECT_EQ(row.replyJson,
            QString(R"({"id":7,"user":"Вера","body":"sealed reply text","is_e2e":true,)"
                    R"("payload":{"v":1,"ct":"zz"}})"));

  auto db = open();
  hv::test::wait(db->upsertMessages({sent}));
  const auto rows = hv::test::wait(db->messagesForRoom("r"));
  ASSERT_EQ(rows.size(), 1);
  const ChatMessage back = AppDatabase::toModel(rows[0]);

  // The stored reply holds id, user, body, encryption flag and payload, and its room comes from
  // the row. Fields such as userId, username and the creation time therefore stay at their
  // defaults.
  ChatMessage expectedReply;
  expectedReply.id = 7;
  expectedReply.roomPublicId = "r";
  expectedReply.userName = "Вера";
  expectedReply.body = QStringLiteral("sealed reply text");
  expectedReply.payload = reply.payload;
  expectedReply.isE2e = true;
  ChatMessage expected = sent;
  // From here on the expectation drops what has no column, mentions, permissions and the error
  // text, and cuts the times to whole seconds.
  expected.mentions.clear();
  expected.canEdit = false;
  expected.canDelete = false;
  expected.error = std::nullopt;
  expected.createdAt = at(12, 0, 0);
  expected.editedAt = at(12, 30, 0);
  expected.replyTo = expectedReply;
  EXPECT_TRUE(comparable(back) == comparable(expected));
  EXPECT_EQ(back.createdAt, at(12, 0, 0));
  EXPECT_EQ(back.status, "failed");
  EXPECT_FALSE(back.canEdit || back.canDelete || back.error || !back.mentions.isEmpty());
}

TEST_F(AppDatabaseTest, EncryptedMessageKeepsOnlyItsPayload) {
  ChatMessage m = message(9, std::nullopt);
  m.isE2e = true;
  m.body = QStringLiteral("plaintext must not be stored");
  m.payload = Json{{"v", 1}, {"alg", "AES-GCM"}, {"iv", "aa"}, {"ct", "bb"}};
  auto db = open();
  hv::test::wait(db->upsertMessage(m));
  RawDb raw(path());
  // Looks at the file itself: toModel() would hide a stored plaintext, because it drops the body
  // of an encrypted row.
  EXPECT_EQ(raw.query("SELECT body, payload_json, is_e2e FROM cached_messages"),
            (std::vector<std::vector<QString>>{
                {"NULL", R"({"v":1,"alg":"AES-GCM","iv":"aa","ct":"bb"})", "1"}}));
  const ChatMessage back = AppDatabase::toModel(hv::test::wait(db->messagesForRoom("r")).at(0));
  EXPECT_EQ(back.body, std::nullopt);
  EXPECT_EQ(back.payload, m.payload);
  EXPECT_TRUE(back.isE2e);

  // A plain message keeps its body and stores no payload.
  ChatMessage plain = message(10, std::nullopt);
  // A payload on a message that isn't encrypted is ignored, so body and payload don't end up in
  // the row together.
  plain.payload = Json{{"stray", true}};
  const CachedMessage row = AppDatabase::rowFromMessage(plain);
  EXPECT_EQ(row.body, QString("привет"));
  EXPECT_EQ(row.payloadJson, std::nullopt);
}

TEST_F(AppDatabaseTest, MessageWithoutCreationTimeIsStoredWithTheCurrentTime) {
  hv::test::FakeClock clock;
  // The clock instance is global, so the fake one governs what rowFromMessage() takes as the
  // current time.
  hv::Clock::setInstance(&clock);
  ChatMessage m = message(11, std::nullopt);
  m.createdAt = std::nullopt;
  const CachedMessage row = AppDatabase::rowFromMessage(m);
  // Reset before the check, because the fake clock is a local variable and the global pointer must
  // not outlive it.
  hv::Clock::setInstance(nullptr);
  EXPECT_EQ(row.createdAt, clock.now());
}

TEST_F(AppDatabaseTest, ToModelReadsStoredJsonLeniently) {
  struct Case {
    const char *name;
    std::optional<QString> payloadJson;
    std::optional<QString> replyJson;
    std::optional<Json> payload;
    bool hasReply;
    std::optional<qint64> replyId;
    QString replyUser;
    std::optional<QString> replyBody;
    bool replyE2e;
    std::optional<Json> replyPayload;
  };
  const Json obj = Json{{"ct", "x"}};
  // Broken JSON or a value that isn't an object counts as absent and raises no error. Inside a
  // reply, each field is judged alone: the id "7" as text gives none, 7.9 becomes 7, a numeric
  // body 5 becomes "5", a null user becomes empty, and the text "true" isn't accepted as the
  // encryption flag.
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt, std::nullopt, false, {}, {}, {}, false, {}},
      {"payload not JSON", "{broken", std::nullopt, std::nullopt, false, {}, {}, {}, false, {}},
      {"payload an array", "[1,2]", std::nullopt, std::nullopt, false, {}, {}, {}, false, {}},
      {"payload object", R"({"ct":"x"})", std::nullopt, obj, false, {}, {}, {}, false, {}},
      {"reply not JSON", std::nullopt, "not json", std::nullopt, false, {}, {}, {}, false, {}},
      {"reply a string", std::nullopt, R"("7")", std::nullopt, false, {}, {}, {}, false, {}},
      {"reply id as text", std::nullopt, R"({"id":"7","user":"A"})", std::nullopt, true,
       std::nullopt, "A", std::nullopt, false, std::nullopt},
      {"reply id fractional", std::nullopt, R"({"id":7.9,"user":null,"body":5})", std::nullopt,
       true, 7, "", "5", false, std::nullopt},
      {"reply typed loosely", std::nullopt,
       R"({"id":1,"user":12,"body":null,"is_e2e":"true","payload":[1]})", std::nullopt, true, 1,
       "12", std::nullopt, false, std::nullopt},
      {"reply complete", std::nullopt,
       R"({"id":3,"user":"Б","body":"b","is_e2e":true,"payload":{"ct":"x"}})", std::nullopt, true,
       3, "Б", "b", true, obj},
      {"reply empty object", std::nullopt, "{}", std::nullopt, true, std::nullopt, "", std::nullopt,
       false, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CachedMessage r = row("k", "room-x");
    r.payloadJson = c.payloadJson;
    r.replyJson = c.replyJson;
    // Set in each case to show that the reply is built from its JSON alone: 99 neither creates a
    // reply when the JSON is unusable nor fills in a missing id.
    r.replyToId = 99;
    const ChatMessage m = AppDatabase::toModel(r);
    EXPECT_EQ(m.payload, c.payload);
    ASSERT_EQ(m.replyTo.has_value(), c.hasReply);
    // Cases without a reply end here, since the reference below needs one to exist.
    if (!c.hasReply) continue;
    const ChatMessage &reply = *m.replyTo;
    EXPECT_EQ(reply.id, c.replyId);
    EXPECT_EQ(reply.roomPublicId, "room-x");
    EXPECT_EQ(reply.userName, c.replyUser);
    EXPECT_EQ(reply.body, c.replyBody);
    EXPECT_EQ(reply.isE2e, c.replyE2e);
    EXPECT_EQ(reply.payload, c.replyPayload);
    EXPECT_EQ(reply.status, "sent");
    // The JSON carries none of these, so they must stay unset and not be borrowed from the row
    // around it.
    EXPECT_FALSE(reply.localId || reply.userId || reply.username || reply.avatarUrl ||
                 reply.createdAt || reply.editedAt || reply.replyTo || reply.error ||
                 reply.canEdit || reply.canDelete);
  }
}

TEST_F(AppDatabaseTest, ToModelDropsTheBodyOfAnEncryptedRow) {
  CachedMessage r = row("k");
  // rowFromMessage() doesn't produce such a row, so toModel() has to apply the rule itself for
  // data already in the file.
  r.isE2e = true;
  r.body = QStringLiteral("left by another writer");
  EXPECT_EQ(AppDatabase::toModel(r).body, std::nullopt);
}

// ---- damaged files and locks ----

TEST_F(AppDatabaseTest, FileThatIsNotADatabaseIsReplacedOnTheNextOpen) {
  {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first bytes aren't SQLite's file header, which is what leads to SQLITE_NOTADB. The block
    // closes the file, so the text is on disk before the cache opens it.
    file.write(QByteArray(8192, 'Z').prepend("this is not a database at all"));
  }
  auto db = open();
  // The operation that meets the damage fails and reports it, so its row is lost. The replacement
  // shows at the next one.
  const auto error = failure(db->upsertRows({row("a")}));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), SQLITE_NOTADB);

  // An empty result and no error: a new file has been set up, and the failed write isn't repeated
  // in it.
  EXPECT_TRUE(hv::test::wait(db->messagesForRoom("room-a")).isEmpty());
  hv::test::wait(db->upsertRows({row("a")}));
  EXPECT_EQ(hv::test::wait(db->messagesForRoom("room-a")).size(), 1);
  RawDb raw(path());
  EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
}

TEST_F(AppDatabaseTest, DamagedDatabaseIsReplacedOnTheNextOpen) {
  {
    // Destroyed at the end of the block, so that the rows are in the file and no connection is
    // open when its bytes are overwritten.
    auto db = open();
    QList<CachedMessage> rows;
    for (int i = 0; i < 200; ++i) rows.append(row(QString::number(i), "r", at(1, 0, 0).addSecs(i)));
    hv::test::wait(db->upsertRows(rows));
  }
  {
    // Keep the header page (so the file still opens), overwrite the table and index pages.
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    // Makes sure that pages exist beyond the header page. Two hundred rows need more than two
    // pages of 4096 bytes.
    ASSERT_GT(size, 8192);
    file.seek(4096);
    QByteArray junk(size - 4096, '\0');
    // A repeatable pattern and not random bytes, so that each run does the same damage: 7, 138, 13
    // and so on. The first byte, 7, isn't a valid B-tree page type.
    for (qsizetype i = 0; i < junk.size(); ++i) junk[i] = char((i * 131 + 7) & 0xff);
    file.write(junk);
  }
  auto db = open();
  // failure() takes a task without a result, so a small coroutine awaits the read and discards its
  // rows. The temporary lambda lives until the end of the statement, and the task is finished by
  // then.
  const auto error = failure([&]() -> QCoro::Task<> { co_await db->messagesForRoom("r"); }());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), SQLITE_CORRUPT);

  // A read of the replaced file returns an empty room. The 200 old rows are given up, as a cache
  // can be filled again.
  EXPECT_TRUE(hv::test::wait(db->messagesForRoom("r")).isEmpty());
  hv::test::wait(db->upsertRow(row("fresh", "r")));
  EXPECT_EQ(ids(hv::test::wait(db->messagesForRoom("r"))), std::vector<QString>{"fresh"});
  RawDb raw(path());
  EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
}

TEST_F(AppDatabaseTest, LockedFileFailsTheWriteAndKeepsTheCache) {
  // A short wait makes the writes fail quickly instead of sitting out the default timeout.
  auto db = open({.busyTimeoutMs = 50});
  hv::test::wait(db->upsertRows({row("a"), row("b")}));

  RawDb other(path());
  // Takes the write lock without changing anything, so the cache's writes fail while its reads can
  // continue.
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  // Includes the existing "a", so a partly applied batch could show up as a changed or missing old
  // row.
  const auto busyBatch = failure(db->upsertRows({row("c"), row("a")}));
  ASSERT_TRUE(busyBatch.has_value());
  EXPECT_EQ(busyBatch->code(), SQLITE_BUSY);
  const auto busySingle = failure(db->upsertRow(row("d")));
  ASSERT_TRUE(busySingle.has_value());
  EXPECT_EQ(busySingle->code(), SQLITE_BUSY);
  // Readers still get through a pending write of another connection.
  EXPECT_EQ(ids(hv::test::wait(db->messagesForRoom("room-a"))), (std::vector<QString>{"a", "b"}));

  ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(ids(hv::test::wait(db->messagesForRoom("room-a"))), (std::vector<QString>{"a", "b"}));
  hv::test::wait(db->upsertRows({row("c")}));
  // A busy file isn't a damaged one: the same file keeps a and b, and c comes from the retry. The
  // refused "d" stays absent, because failed writes aren't queued for later.
  EXPECT_EQ(other.scalar("SELECT group_concat(local_id) FROM cached_messages"), "a,b,c");
  EXPECT_EQ(other.scalar("PRAGMA integrity_check"), "ok");
}

// Several connections that find the file missing all create it and switch it to the
// write-ahead log at once; each write must still get through.
TEST_F(AppDatabaseTest, ConnectionsOpeningOneNewFileAtOnceAllWrite) {
  // The collision depends on timing, so it is provoked on many new files; a single one could pass
  // by luck.
  const int files = 200;
  const int writers = 4;
  for (int f = 0; f < files; ++f) {
    const QString file = dir.filePath(QStringLiteral("new-%1.sqlite").arg(f));
    std::vector<std::unique_ptr<AppDatabase>> dbs;
    std::vector<QCoro::Task<>> writes;
    for (int w = 0; w < writers; ++w) dbs.push_back(std::make_unique<AppDatabase>(file));
    for (int w = 0; w < writers; ++w) {
      // All four writes are issued before the first is awaited, which lets the connections meet on
      // the missing file.
      writes.push_back(dbs[w]->upsertRow(row(QStringLiteral("w%1").arg(w))));
    }
    for (auto &write : writes) {
      const auto error = failure(std::move(write));
      ASSERT_FALSE(error.has_value()) << "file " << f << ": " << error->message().toStdString();
    }
    RawDb raw(file);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM cached_messages"), QString::number(writers));
    // The journal mode is recorded in the file, so an independent connection can confirm the
    // switch.
    EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
  }
}

TEST_F(AppDatabaseTest, ShortLockIsWaitedOut) {
  auto db = open();
  // Creates the file and its table first, so the lock below meets an ordinary write and not the
  // setup.
  hv::test::wait(db->clearAll());
  RawDb other(path());
  ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  // The timer fires from the event loop of this thread while the write is being waited for. The
  // default timeout has to be longer than these 200 ms for the write to succeed.
  QTimer::singleShot(200, [&] { other.exec("COMMIT"); });
  hv::test::wait(db->upsertRows({row("a")}));
  EXPECT_EQ(hv::test::wait(db->messagesForRoom("room-a")).size(), 1);
}

}  // namespace
