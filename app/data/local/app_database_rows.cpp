/*
 * Converts in both directions between chat messages, cache rows and the columns of SQLite
 * statements. On a write, rowFromMessage flattens a ChatMessage into a CachedMessage, which
 * bindRow puts on the statement's parameters; on a read, readRow rebuilds the row and toModel
 * turns it back into a message. Columns are matched by position alone, so bindRow, readRow and the
 * schema's column list have to change together. A failed bind surfaces as SqliteError through
 * check().
 */
#include "data/local/app_database_rows.h"

#include "core/async/clock.h"
#include "core/json_readers.h"
#include "data/local/app_database_connection.h"

#include <optional>
#include <utility>

namespace hv {
namespace cache {
namespace {

// 1999 ms is stored as 1, and -1999 ms as -1, not -2.
qint64 toSeconds(const QDateTime &time) {
  // Truncation toward zero, as the file format has always stored times.
  return time.toMSecsSinceEpoch() / 1000;
}

QDateTime fromSeconds(qint64 seconds) {
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
}

void bindText(sqlite3_stmt *s, int index, const QString &value) {
  const QByteArray utf8 = value.toUtf8();
  // SQLITE_TRANSIENT makes SQLite take its own copy, needed because utf8 is gone when this
  // function returns, before the statement is stepped.
  check(sqlite3_db_handle(s),
        sqlite3_bind_text64(s, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                            SQLITE_TRANSIENT, SQLITE_UTF8));
}
// No value becomes SQL NULL while an empty string stays empty text, and optText keeps the two
// apart on reading.
void bindText(sqlite3_stmt *s, int index, const std::optional<QString> &value) {
  if (value) {
    bindText(s, index, *value);
  } else {
    check(sqlite3_db_handle(s), sqlite3_bind_null(s, index));
  }
}
void bindInt(sqlite3_stmt *s, int index, const std::optional<qint64> &value) {
  check(sqlite3_db_handle(s),
        value ? sqlite3_bind_int64(s, index, *value) : sqlite3_bind_null(s, index));
}
// An invalid time is stored as NULL too, so it reads back as no time at all.
void bindTime(sqlite3_stmt *s, int index, const std::optional<QDateTime> &value) {
  bindInt(s, index, value && value->isValid() ? std::optional(toSeconds(*value)) : std::nullopt);
}

QString text(sqlite3_stmt *s, int column) {
  // The text is fetched before its length: sqlite3_column_text may convert the value, and
  // sqlite3_column_bytes then counts the converted bytes. A NULL column gives a null pointer and
  // length 0, hence an empty string.
  const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(s, column));
  return QString::fromUtf8(bytes, sqlite3_column_bytes(s, column));
}
std::optional<QString> optText(sqlite3_stmt *s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return text(s, column);
}
std::optional<qint64> optInt(sqlite3_stmt *s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(s, column);
}
std::optional<QDateTime> optTime(sqlite3_stmt *s, int column) {
  const auto seconds = optInt(s, column);
  if (!seconds) return std::nullopt;
  return fromSeconds(*seconds);
}

}  // namespace

// Parameters count from 1 but result columns from 0: createdAt is bound at 11 here and read at 10
// in readRow.
void bindRow(sqlite3_stmt *s, const CachedMessage &row) {
  bindText(s, 1, row.localId);
  bindInt(s, 2, row.serverId);
  bindText(s, 3, row.roomPublicId);
  bindInt(s, 4, row.userId);
  bindText(s, 5, row.userName);
  bindText(s, 6, row.username);
  bindText(s, 7, row.avatarUrl);
  bindText(s, 8, row.body);
  bindText(s, 9, row.payloadJson);
  check(sqlite3_db_handle(s), sqlite3_bind_int(s, 10, row.isE2e ? 1 : 0));
  bindTime(s, 11, row.createdAt);
  bindTime(s, 12, row.editedAt);
  bindText(s, 13, row.status);
  bindInt(s, 14, row.replyToId);
  bindText(s, 15, row.replyJson);
}

// Needs a statement whose last step returned SQLITE_ROW. The values are copied out, so the row
// outlives the next step.
CachedMessage readRow(sqlite3_stmt *s) {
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

}  // namespace cache

// Rows and the chat's messages.

CachedMessage AppDatabase::rowFromMessage(const ChatMessage &message) {
  // A message with server id 42 and no local id gets the key "server-42", so caching it again hits
  // the same row.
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
  // A payload on a message not marked encrypted is dropped, and an encrypted message without one
  // is stored with neither body nor payload.
  if (message.isE2e && message.payload)
    row.payloadJson = QString::fromUtf8(dumpJson(*message.payload));
  row.isE2e = message.isE2e;
  // Rooms are read by created_at, so a message without a time is placed as if it had just arrived.
  row.createdAt = message.createdAt ? *message.createdAt : Clock::instance().now();
  row.editedAt = message.editedAt;
  row.status = message.status;
  if (message.replyTo) {
    const ChatMessage &reply = *message.replyTo;
    // Stays unset for a reply target without a server id; the JSON below is still written, and
    // toModel rebuilds the reply from that JSON alone.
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

// Valid JSON of another kind, such as an array or a number, also counts as none, so callers only
// ever look up members in an object.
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
  // Set even if the original message had no local id: it comes back as "server-42", which
  // rowFromMessage maps to the same key when the message is stored again.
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
    // The id was written as null when the reply had none, and then stays unset here.
    if (id.is_number()) reply.id = readInt(id);
    // The room is not part of the reply's JSON; a reply is taken to belong to the room of the
    // message that quotes it.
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

}  // namespace hv
