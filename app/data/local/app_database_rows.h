#pragma once
// Rows of `cached_messages` to and from SQLite statements, column by column in the order of
// the schema's column list (app_database_schema.cpp).
#include "data/local/app_database.h"

#include <sqlite3.h>

namespace hv::cache {

// Binds every column of `row` to parameters 1..15 of `statement`.
void bindRow(sqlite3_stmt *statement, const CachedMessage &row);
// The row at the statement's current step.
CachedMessage readRow(sqlite3_stmt *statement);

}  // namespace hv::cache
