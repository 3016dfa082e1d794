#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QVariant>
#include <QVariantHash>

namespace hv {

// A list model for QML fed with whole lists: apply() works out the removals, moves,
// insertions and changes against what it shows, so views keep their scroll position and
// delegates instead of being reset.
class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  struct Row {
    QString key;          // unique within a list; repeated keys get a suffix
    QVariantHash values;  // by role name; a role without a value reads as undefined
    bool operator==(const Row &) const = default;
  };

  explicit KeyedListModel(QList<QByteArray> roles, QObject *parent = nullptr);

  void apply(QList<Row> rows);
  int count() const { return int(rows_.size()); }
  const QList<Row> &rows() const { return rows_; }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  QList<QByteArray> roles_;
  QList<QString> roleKeys_;  // the role names as the rows' value keys
  QList<Row> rows_;
};

}  // namespace hv
