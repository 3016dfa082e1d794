#include "data/local/app_database_schema.h"

#include "data/local/app_database_connection.h"

#include <QByteArray>

#include <array>

namespace hv::cache {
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

#define HV_COLUMNS                                                                              \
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
constexpr const char *kRoomRows = "SELECT " HV_COLUMNS
                                  " FROM (SELECT *, \"rowid\" AS \"stored_order\" "
                                  "FROM \"cached_messages\" WHERE \"room_public_id\" = ?1 "
                                  "ORDER BY \"created_at\" DESC, \"rowid\" DESC LIMIT ?2) "
                                  "ORDER BY \"created_at\" ASC, \"stored_order\" ASC";

constexpr const char *kDeleteByServerId =
    "DELETE FROM \"cached_messages\" WHERE \"server_id\" = ?1";
constexpr const char *kDeleteByLocalId = "DELETE FROM \"cached_messages\" WHERE \"local_id\" = ?1";
constexpr const char *kDeleteAll = "DELETE FROM \"cached_messages\"";

#undef HV_COLUMNS
#undef HV_PARAMS

constexpr std::array<const char *, kCount> kStatementText = {
    kReplaceRow, kUpsertRow, kRoomRows, kDeleteByServerId, kDeleteByLocalId, kDeleteAll};

}  // namespace

const char *statementText(StatementId id) { return kStatementText[id]; }

void prepareSchema(sqlite3 *db, bool createRoomIndex, int schemaVersion) {
  exec(db, "BEGIN IMMEDIATE");
  try {
    exec(db, kCreateTable);
    if (createRoomIndex) exec(db, kCreateRoomIndex);
    int version = 0;
    {
      sqlite3_stmt *statement = nullptr;
      check(db, sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr));
      if (sqlite3_step(statement) == SQLITE_ROW) version = sqlite3_column_int(statement, 0);
      sqlite3_finalize(statement);
    }
    if (version == 0) {
      exec(db,
           QByteArray("PRAGMA user_version = " + QByteArray::number(schemaVersion)).constData());
    }
    exec(db, "COMMIT");
  } catch (...) {
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace hv::cache
