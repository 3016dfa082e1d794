#pragma once
// The cache file's schema and the statements run on it (one table, `cached_messages`).
#include <sqlite3.h>

namespace hv::cache {

// The statements a connection prepares once and keeps.
enum StatementId { kReplace, kUpsert, kSelectRoom, kDelServer, kDelLocal, kDelAll, kCount };
const char *statementText(StatementId id);

// Creates the table (and the room index when asked) in one transaction and stamps a new file
// with the schema version.
void prepareSchema(sqlite3 *db, bool createRoomIndex, int schemaVersion);

}  // namespace hv::cache
