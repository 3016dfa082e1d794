#pragma once

#include "data/models/chat_models.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

class QThreadPool;

namespace hv {

// A failure reported by SQLite: the result code of the statement (or of opening the file).
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int extendedCode, const QString &message);

  // The primary result code (SQLITE_BUSY, SQLITE_CORRUPT, ...).
  int code() const { return extendedCode_ & 0xff; }
  int extendedCode() const { return extendedCode_; }
  const QString &message() const { return message_; }

 private:
  int extendedCode_;
  QString message_;
};

// One row of `cached_messages`. Times are whole seconds (sub-second parts are dropped when
// stored) and read back as local time.
struct CachedMessage {
  QString localId;
  std::optional<qint64> serverId;
  QString roomPublicId;
  std::optional<qint64> userId;
  QString userName;
  std::optional<QString> username;
  std::optional<QString> avatarUrl;
  std::optional<QString> body;
  std::optional<QString> payloadJson;
  bool isE2e = false;
  std::optional<QDateTime> createdAt;
  std::optional<QDateTime> editedAt;
  QString status = QStringLiteral("sent");
  std::optional<qint64> replyToId;
  std::optional<QString> replyJson;

  bool operator==(const CachedMessage &) const = default;
};

struct AppDatabaseOptions {
  // The (room_public_id, created_at) index keeps a room read from scanning every row; only
  // measurements turn it off.
  bool createRoomIndex = true;
  // How long a statement waits for a lock held by another connection before failing.
  int busyTimeoutMs = 5000;
};

// The local message cache: one SQLite file, opened on the first statement. Statements run
// one at a time, in the order they were issued, on one worker thread that owns the
// connection; every operation completes on the caller's loop once its statement has run.
//
// A file that turns out not to be a database, or to be damaged, fails the operation that
// found it (SqliteError with SQLITE_NOTADB or SQLITE_CORRUPT) and is replaced by an empty
// cache on the next open: it only ever holds copies of the service's data.
class AppDatabase {
 public:
  static constexpr int kSchemaVersion = 1;
  static constexpr int kRoomReadLimit = 80;
  static inline const QString kFileName = QStringLiteral("halvarn.sqlite");

  // Without a path the file is "halvarn.sqlite" in the user's documents folder.
  explicit AppDatabase(std::optional<QString> filePath = std::nullopt,
                       AppDatabaseOptions options = {});
  ~AppDatabase();
  AppDatabase(const AppDatabase &) = delete;
  AppDatabase &operator=(const AppDatabase &) = delete;

  // The resolved file path; empty when the documents folder could not be resolved.
  const QString &filePath() const { return filePath_; }

  // Stores a page of messages in one transaction (INSERT OR REPLACE by row key): all or none.
  // The rows keyed by `replacedLocalIds` (optimistic copies the messages confirm) go in the
  // same transaction, so that no reader sees a message both sent and still sending.
  //
  // A write given the `generation` it was started under is dropped when that generation has
  // ended since (see endGeneration()).
  QCoro::Task<> upsertMessages(QList<ChatMessage> messages, QStringList replacedLocalIds = {},
                               std::optional<quint64> generation = std::nullopt);
  // Stores one message; an existing row of the same key takes every new column value.
  QCoro::Task<> upsertMessage(ChatMessage message,
                              std::optional<quint64> generation = std::nullopt);

  // Whose writes the cache takes. Sign-out ends the generation before it clears the cache,
  // so that work started for the member who left (a post's answer, an incoming page, the row
  // of a send) cannot land after the clear and greet the next member.
  quint64 generation() const { return generation_; }
  void endGeneration() { ++generation_; }

  // The row a message is stored as: keyed by its local id, or "server-" and its id.
  static CachedMessage rowFromMessage(const ChatMessage &message);
  // The message a row stands for. Rows never grant editing or deleting and carry no
  // mentions; unreadable payload or reply JSON reads as none.
  static ChatMessage toModel(const CachedMessage &row);

  // The row forms of the two writes above.
  QCoro::Task<> upsertRows(QList<CachedMessage> rows, QStringList replacedLocalIds = {});
  // Insert; on a conflict of local_id every column of the existing row takes the new value.
  QCoro::Task<> upsertRow(CachedMessage row);
  // The latest kRoomReadLimit rows of the room by created_at, oldest first.
  QCoro::Task<QList<CachedMessage>> messagesForRoom(QString roomPublicId);
  // With a server id, deletes every row carrying it (the local id is then ignored);
  // otherwise the row keyed by the local id; with neither, nothing.
  struct MessageRef {
    std::optional<QString> localId = std::nullopt;
    std::optional<qint64> serverId = std::nullopt;
  };
  QCoro::Task<> deleteMessage(MessageRef ref);
  QCoro::Task<> clearAll();
  // Closes the connection after the statements issued before; the next one reopens it.
  QCoro::Task<> close();

 private:
  class Connection;

  QString filePath_;
  quint64 generation_ = 0;
  std::shared_ptr<Connection> connection_;
  std::unique_ptr<QThreadPool> worker_;
};

}  // namespace hv
