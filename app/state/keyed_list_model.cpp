/*
 * Turns a new whole list into the smallest steps this model reports to its views: runs of removed
 * rows, then single moves, insertions and value changes. apply() is the only place that alters the
 * rows, and each structural change sits between its begin and end call, as Qt requires. Reading
 * goes through data(), which maps a role number to a value key by position.
 */
#include "state/keyed_list_model.h"

#include <QSet>

namespace hv {

KeyedListModel::KeyedListModel(QList<QByteArray> roles, QObject *parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {
  // Keeps the order of roles_, so role Qt::UserRole + 2 is the third name in both lists.
  for (const QByteArray &role : roles_) roleKeys_.append(QString::fromUtf8(role));
}

int KeyedListModel::rowCount(const QModelIndex &parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant KeyedListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size()) return {};
  const int column = role - Qt::UserRole;
  if (column < 0 || column >= roleKeys_.size()) return {};
  return rows_.at(index.row()).values.value(roleKeys_.at(column));
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + i, roles_.at(i));
  return names;
}

void KeyedListModel::apply(QList<Row> next) {
  const int before = count();
  // Keys must be unique for the diff; a repeated one gets its occurrence number.
  QHash<QString, int> seen;
  for (Row &row : next) {
    // Three rows with key a become a, a#1 and a#2.
    const int n = seen[row.key]++;
    if (n > 0) row.key += QStringLiteral("#%1").arg(n);
  }
  QSet<QString> nextKeys;
  for (const Row &row : next) nextKeys.insert(row.key);

  // 1. Removals, bottom up, in contiguous runs.
  for (int i = int(rows_.size()) - 1; i >= 0;) {
    if (nextKeys.contains(rows_.at(i).key)) {
      --i;
      continue;
    }
    // Showing A B C D with A D wanted, the run is rows 1 to 2, removed in one step. Going bottom
    // up keeps the lower indexes valid.
    int first = i;
    while (first > 0 && !nextKeys.contains(rows_.at(first - 1).key)) --first;
    beginRemoveRows({}, first, i);
    rows_.remove(first, i - first + 1);
    endRemoveRows();
    i = first - 1;
  }

  // 2. Walk the new order: keep, move up, or insert; then report changed values.
  for (int i = 0; i < next.size(); ++i) {
    const Row &wanted = next.at(i);
    if (i < rows_.size() && rows_.at(i).key == wanted.key) {
      if (rows_.at(i).values != wanted.values) {
        rows_[i].values = wanted.values;
        emit dataChanged(index(i), index(i));
      }
      continue;
    }
    int from = -1;
    // Rows before i already match the new order, so the search starts below. A move therefore goes
    // upwards, and the target needs no adjusting.
    for (int j = i + 1; j < rows_.size(); ++j) {
      if (rows_.at(j).key == wanted.key) {
        from = j;
        break;
      }
    }
    if (from >= 0) {
      beginMoveRows({}, from, from, {}, i);
      rows_.move(from, i);
      endMoveRows();
      if (rows_.at(i).values != wanted.values) {
        rows_[i].values = wanted.values;
        emit dataChanged(index(i), index(i));
      }
    } else {
      beginInsertRows({}, i, i);
      rows_.insert(i, wanted);
      endInsertRows();
    }
  }
  if (count() != before) emit countChanged();
}

}  // namespace hv
