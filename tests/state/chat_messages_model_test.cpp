// The rows QML shows of a room: list changes as row operations, and what each row shows.
#include "state/chat/chat_messages_model.h"
#include "core/crypto/e2e_crypto.h"
#include "memory_secure_store.h"
#include "scripted_ws_server.h"
#include "state/chat/message_list.h"
#include "state/chat/room_keyring.h"
#include "wait.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <vector>

namespace hv {
namespace {

QDateTime at(int h, int m, int s) {
  return QDateTime(QDate(2026, 3, 1), QTime(h, m, s), QTimeZone::utc());
}

ChatMessage msg(std::optional<qint64> id, QDateTime createdAt, QString body = QStringLiteral("x")) {
  ChatMessage m;
  m.id = id;
  m.createdAt = createdAt;
  m.body = std::move(body);
  return m;
}

ChatMessage sending(QString localId, QDateTime createdAt, QString body) {
  ChatMessage m = msg(std::nullopt, createdAt, std::move(body));
  m.localId = std::move(localId);
  m.userId = 1;
  m.status = message_status::kSending;
  return m;
}

QStringList keysShown(const ChatMessagesModel &model) {
  QStringList out;
  for (int i = 0; i < model.rowCount(); ++i) {
    out << model.data(model.index(i), ChatMessagesModel::KeyRole).toString();
  }
  return out;
}

// The model follows lists by row operations: a resetting model would lose the view's place.
TEST(ChatMessagesModel, FollowsChangesWithRowOperations) {
  ChatMessagesModel model(nullptr, [] { return std::nullopt; });
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  // Changes of a row's content, apart from the grouping updates of a row whose neighbour
  // came or went (checked below).
  const QList<int> groupingRoles{ChatMessagesModel::GroupedRole, ChatMessagesModel::StartsDayRole};
  auto contentChanges = [&] {
    QList<int> rows;
    for (const auto &signal : changed) {
      if (signal[2].value<QList<int>>() != groupingRoles)
        rows.append(signal[0].toModelIndex().row());
    }
    return rows;
  };
  auto groupingRows = [&] {
    QList<int> rows;
    for (const auto &signal : changed) {
      if (signal[2].value<QList<int>>() == groupingRoles)
        rows.append(signal[0].toModelIndex().row());
    }
    return rows;
  };

  MessageList list;
  for (int i = 1; i <= 1000; ++i) list.append(msg(i, at(10, 0, 0).addSecs(i)));
  model.apply(list);
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(model.rowCount(), 1000);

  // One new message at the end.
  MessageList more = chat::withIncoming(list, {msg(1001, at(11, 0, 0))});
  model.apply(more);
  ASSERT_EQ(inserted.size(), 2);
  EXPECT_EQ(inserted[1][1].toInt(), 1000);
  EXPECT_EQ(inserted[1][2].toInt(), 1000);

  // One message changed in the middle.
  MessageList edited = more;
  edited.refs()[500] = std::make_shared<const MessageEntry>(
      msg(501, at(10, 0, 0).addSecs(501), QStringLiteral("edited")));
  model.apply(edited);
  ASSERT_EQ(contentChanges(), QList<int>{500});
  EXPECT_EQ(model.data(model.index(500), ChatMessagesModel::BodyRole).toString(), "edited");

  // One removed.
  MessageList fewer = edited;
  fewer.removeIf([](const ChatMessage &m) { return m.id == 10; });
  model.apply(fewer);
  ASSERT_EQ(removed.size(), 1);
  EXPECT_EQ(removed[0][1].toInt(), 9);
  // The row that followed the removed one has a new neighbour: its grouping is asked again.
  EXPECT_EQ(groupingRows(), QList<int>{9});

  // A reload makes new entries of the same messages: nothing to signal but the real change.
  MessageList reloaded(fewer.toList());
  model.apply(reloaded);
  EXPECT_EQ(inserted.size(), 2);
  EXPECT_EQ(removed.size(), 1);
  EXPECT_EQ(contentChanges(), QList<int>{500});
  EXPECT_EQ(groupingRows(), QList<int>{9});
  EXPECT_EQ(reset.size(), 0);
  EXPECT_EQ(model.rowCount(), 1000);
}

// Each step goes through Qt's model checker, which stops the test at the first row
// operation that does not match the rows.
TEST(ChatMessagesModel, RowOperationsPassQtsModelChecks) {
  ChatMessagesModel model(nullptr, [] { return std::optional<qint64>(1); });
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  auto rowsOf = [](const QSignalSpy &spy, qsizetype i) {
    return std::make_pair(spy[i][1].toInt(), spy[i][2].toInt());
  };

  MessageList list{msg(1, at(12, 0, 1)), msg(2, at(12, 0, 2)), msg(4, at(12, 0, 4)),
                   msg(5, at(12, 0, 5))};
  model.apply(list);
  EXPECT_EQ(keysShown(model), (QStringList{"1", "2", "4", "5"}));

  // A message that belongs in the middle (a poll that brought a late one).
  list = chat::withIncoming(list, {msg(3, at(12, 0, 3))});
  model.apply(list);
  EXPECT_EQ(keysShown(model), (QStringList{"1", "2", "3", "4", "5"}));
  ASSERT_EQ(inserted.size(), 2);
  EXPECT_EQ(rowsOf(inserted, 1), std::make_pair(2, 2));

  // The member's bubble at the end, then the service's copy in its place.
  MessageList withBubble = list;
  withBubble.append(sending(QStringLiteral("loc-1"), at(12, 0, 9), QStringLiteral("моё")));
  model.apply(withBubble);
  EXPECT_EQ(keysShown(model).last(), "loc-1");
  EXPECT_EQ(model.data(model.index(5), ChatMessagesModel::StatusRole),
            int(ChatMessagesModel::SendStatus::Sending));
  ChatMessage copy = msg(6, at(12, 0, 6), QStringLiteral("моё"));
  copy.userId = 1;
  list = chat::withIncoming(withBubble, {copy});
  model.apply(list);
  EXPECT_EQ(keysShown(model), (QStringList{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(model.data(model.index(5), ChatMessagesModel::StatusRole),
            int(ChatMessagesModel::SendStatus::Sent));
  EXPECT_TRUE(model.data(model.index(5), ChatMessagesModel::IsMineRole).toBool());

  // Removals: one in the middle, then the first and the last together, then all.
  list = chat::withoutId(list, 3);
  model.apply(list);
  EXPECT_EQ(keysShown(model), (QStringList{"1", "2", "4", "5", "6"}));
  EXPECT_EQ(rowsOf(removed, removed.size() - 1), std::make_pair(2, 2));
  list.removeIf([](const ChatMessage &m) { return m.id == 1 || m.id == 6; });
  model.apply(list);
  EXPECT_EQ(keysShown(model), (QStringList{"2", "4", "5"}));
  model.apply({});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(reset.size(), 0);
}

TEST(ChatMessagesModel, OwnOnlyWhenBothIdsExistAndMatch) {
  struct Case {
    const char *name;
    std::optional<qint64> author;
    std::optional<qint64> me;
    bool mine;
  };
  const Case cases[] = {
      {"same member", 7, 7, true},
      {"another member", 8, 7, false},
      {"no author, signed in", std::nullopt, 7, false},
      {"author, nobody signed in", 7, std::nullopt, false},
      {"no author, nobody signed in", std::nullopt, std::nullopt, false},
  };
  for (const Case &c : cases) {
    ChatMessagesModel model(nullptr, [&c] { return c.me; });
    ChatMessage m = msg(1, at(12, 0, 0));
    m.userId = c.author;
    model.apply(MessageList{m});
    EXPECT_EQ(model.data(model.index(0), ChatMessagesModel::IsMineRole).toBool(), c.mine) << c.name;
    EXPECT_EQ(chat::decorated(m, c.me, false).canEdit, c.mine) << c.name;
    EXPECT_EQ(chat::decorated(m, c.me, false).canDelete, c.mine) << c.name;
    EXPECT_TRUE(chat::decorated(m, c.me, true).canDelete) << c.name;
  }
}

// A row tells apart an encrypted text being opened, one the key does not open and one
// waiting for a key; the model updates the rows when the keyring learns more.
TEST(ChatMessagesModel, EncryptedRowsShowWhyTheyHaveNoText) {
  test::MemorySecureStore store;
  RoomKeyring keyring(store, QStringLiteral("room-1"));
  ChatMessagesModel model(&keyring, [] { return std::nullopt; });
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  auto shown = [&](int row) {
    return std::make_pair(
        model.data(model.index(row), ChatMessagesModel::TextRole),
        QVariant(ChatMessagesModel::textStateName(
            model.data(model.index(row), ChatMessagesModel::TextStateRole).toInt())));
  };

  const QString passphrase = QStringLiteral("общий-ключ-комнаты");
  const QByteArray key = E2eCrypto::deriveKeySync(passphrase, QStringLiteral("room-1"));
  const QByteArray otherKey =
      E2eCrypto::deriveKeySync(QStringLiteral("другой-ключ"), QStringLiteral("room-1"));
  ChatMessage sealed = msg(2, at(12, 0, 2), QString());
  sealed.body.reset();
  sealed.isE2e = true;
  sealed.payload = E2eCrypto::encryptSync(key, QStringLiteral("секрет"));
  ChatMessage foreign = sealed;
  foreign.id = 3;
  foreign.payload = E2eCrypto::encryptSync(otherKey, QStringLiteral("чужое"));
  model.apply(MessageList{msg(1, at(12, 0, 1), QStringLiteral("открыто")), sealed, foreign});

  EXPECT_EQ(shown(0), std::make_pair(QVariant("открыто"), QVariant("plain")));
  EXPECT_EQ(shown(1), std::make_pair(QVariant(), QVariant("locked")));
  EXPECT_EQ(shown(2), std::make_pair(QVariant(), QVariant("locked")));

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  test::wait(keyring.set(passphrase));
  EXPECT_GE(changed.size(), 1);  // every row's text changed with the key
  ASSERT_TRUE(test::waitFor([&] { return shown(1).second == "plain"; }));
  EXPECT_EQ(shown(1).first, "секрет");
  ASSERT_TRUE(test::waitFor([&] { return shown(2).second == "failed"; }));
  EXPECT_FALSE(shown(2).first.isValid());

  // A row not opened yet reads as being opened until it is.
  ChatMessage late = sealed;
  late.id = 4;
  late.createdAt = at(12, 0, 4);
  MessageList withLate = model.shown();
  withLate.append(late);
  model.apply(withLate);
  EXPECT_EQ(shown(3), std::make_pair(QVariant(), QVariant("decrypting")));
  ASSERT_TRUE(test::waitFor([&] { return shown(3).second == "plain"; }));

  // A new envelope under the same message key (an edit) is opened anew, not read from before.
  ChatMessage edited = sealed;
  edited.payload = E2eCrypto::encryptSync(key, QStringLiteral("исправлено"));
  model.apply(chat::withReplacedById(model.shown(), edited));
  ASSERT_TRUE(test::waitFor([&] { return shown(1).first == "исправлено"; }));

  test::wait(keyring.forget());
  EXPECT_EQ(shown(1), std::make_pair(QVariant(), QVariant("locked")));
  EXPECT_FALSE(test::wait(keyring.decrypt(sealed)).has_value());
}

// Only a message the service has confirmed can be edited or deleted there; grouping and
// day starts follow the neighbours.
TEST(ChatMessagesModel, OffersServiceActionsOnlyForConfirmedMessagesAndGroupsByAuthor) {
  ChatMessagesModel model(nullptr, [] { return std::optional<qint64>(7); });
  ChatMessage pending = msg(1, at(12, 0, 0));
  pending.id.reset();
  pending.localId = QStringLiteral("local-1");
  pending.status = message_status::kSending;
  pending.canEdit = pending.canDelete = true;
  ChatMessage sent = msg(2, at(12, 1, 0));
  sent.canEdit = sent.canDelete = true;
  ChatMessage sameAuthorLater = msg(3, at(12, 2, 0));
  ChatMessage muchLater = msg(4, at(13, 0, 0));
  sent.userId = sameAuthorLater.userId = muchLater.userId = 7;
  model.apply(MessageList{pending, sent, sameAuthorLater, muchLater});
  auto role = [&](int row, int r) { return model.data(model.index(row), r).toBool(); };
  EXPECT_FALSE(role(0, ChatMessagesModel::CanEditRole));
  EXPECT_FALSE(role(0, ChatMessagesModel::CanDeleteRole));
  EXPECT_TRUE(role(1, ChatMessagesModel::CanEditRole));
  EXPECT_TRUE(role(1, ChatMessagesModel::CanDeleteRole));
  EXPECT_TRUE(role(0, ChatMessagesModel::StartsDayRole));
  EXPECT_FALSE(role(1, ChatMessagesModel::StartsDayRole));
  EXPECT_TRUE(role(2, ChatMessagesModel::GroupedRole));
  EXPECT_FALSE(role(3, ChatMessagesModel::GroupedRole)) << "an hour later starts a new group";
}

}  // namespace
}  // namespace hv
