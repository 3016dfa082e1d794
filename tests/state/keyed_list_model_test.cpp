/*
 * Checks that KeyedListModel turns one list into another through inserted, removed, moved and
 * changed rows instead of a reset. rows() builds a list from a short text and shown() reads the
 * model back in the same notation, so the result can be compared with the text asked for.
 */
#include "state/keyed_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Row = hv::KeyedListModel::Row;

// A key is a single character and the rest is its value, so "a12" is key a with value 12. An empty
// text gives an empty list.
QList<Row> rows(const QString &text) {
  // "a1 b2": key a with value 1, key b with value 2.
  QList<Row> out;
  for (const QString &item : text.split(' ', Qt::SkipEmptyParts))
    out.append({item.left(1), {{"key", item.left(1)}, {"value", item.mid(1)}}});
  return out;
}

// Roles start at Qt::UserRole in the order the names were given to the model.
QString shown(const hv::KeyedListModel &model) {
  QStringList out;
  for (int i = 0; i < model.rowCount(); ++i) {
    out << model.data(model.index(i), Qt::UserRole).toString() +
               model.data(model.index(i), Qt::UserRole + 1).toString();
  }
  return out.join(' ');
}

TEST(KeyedListModel, AppliesListsWithoutResetting) {
  struct Case {
    QString from, to;
    int inserted, removed, moved, changed;
  };
  const Case cases[] = {
      {"", "a1 b1 c1", 3, 0, 0, 0},
      {"a1 b1 c1", "d1 a1 b1 c1", 1, 0, 0, 0},  // a new room first
      {"a1 b1 c1", "b2 a1 c1", 0, 0, 1, 1},     // created room already listed
      {"a1 b7 c1", "a1 b0 c1", 0, 0, 0, 1},     // an unread count cleared
      {"a1 b1 c1 d1", "a1 d1", 0, 2, 0, 0},
      {"a1 b1 c1", "c1 b1 a1", 0, 0, 2, 0},
      {"a1 b1", "", 0, 2, 0, 0},
      {"a1 b1", "x1 y1", 2, 2, 0, 0},
  };
  for (const auto &c : cases) {
    hv::KeyedListModel model({"key", "value"});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.apply(rows(c.from));
    // The spies start after the first apply(), so they count only the step from c.from to c.to.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.apply(rows(c.to));
    const QString label = (c.from + " -> " + c.to);
    EXPECT_EQ(shown(model), c.to) << label.toStdString();
    EXPECT_EQ(reset.count(), 0) << label.toStdString();
    EXPECT_EQ(inserted.count(), c.inserted) << label.toStdString();
    int removedRows = 0;
    // One signal can cover a range: first 1 and last 2 make two rows.
    for (const auto &args : removed) removedRows += args.at(2).toInt() - args.at(1).toInt() + 1;
    EXPECT_EQ(removedRows, c.removed) << label.toStdString();
    EXPECT_EQ(moved.count(), c.moved) << label.toStdString();
    EXPECT_EQ(changed.count(), c.changed) << label.toStdString();
  }
}

TEST(KeyedListModel, RepeatedKeysStayDistinctRows) {
  hv::KeyedListModel model({"key", "value"});
  model.apply(rows("a1 a2 b1"));
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.data(model.index(1), Qt::UserRole + 1).toString(), "2");
  // Row 7 is out of range, so its index is invalid and yields no data.
  EXPECT_FALSE(model.data(model.index(7), Qt::UserRole).isValid());
  EXPECT_EQ(model.roleNames().value(Qt::UserRole + 1), "value");
}

}  // namespace
