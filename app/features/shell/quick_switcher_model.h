#pragma once

#include "state/keyed_list_model.h"

#include <QtQml/qqml.h>
#include <QAbstractItemModel>
#include <QPointer>

namespace hv {

// The rooms the quick switcher offers: the text rooms, then the voice rooms, each in its
// list's order, whose name contains the filter (ignoring case and surrounding spaces).
// Follows both lists as they change.
class QuickSwitcherModel : public hv::KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QAbstractItemModel *textRooms READ textRooms WRITE setTextRooms NOTIFY sourcesChanged)
  Q_PROPERTY(
      QAbstractItemModel *voiceRooms READ voiceRooms WRITE setVoiceRooms NOTIFY sourcesChanged)
  Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)

 public:
  enum Role { KindRole = Qt::UserRole, PublicIdRole, NameRole, TopicRole, IsE2eRole };
  static inline const QString kChat = QStringLiteral("chat");
  static inline const QString kVoice = QStringLiteral("voice");

  explicit QuickSwitcherModel(QObject *parent = nullptr);
  ~QuickSwitcherModel() override;

  static bool matches(const QString &name, const QString &filter);

  QAbstractItemModel *textRooms() const { return text_.model; }
  void setTextRooms(QAbstractItemModel *model);
  QAbstractItemModel *voiceRooms() const { return voice_.model; }
  void setVoiceRooms(QAbstractItemModel *model);
  const QString &filter() const { return filter_; }
  void setFilter(const QString &filter);

  // The row as { kind, publicId, name }; empty for a row that does not exist.
  Q_INVOKABLE QVariantMap get(int row) const;

 signals:
  void sourcesChanged();
  void filterChanged();

 private:
  struct Source {
    QPointer<QAbstractItemModel> model;
    QList<QMetaObject::Connection> connections;
  };
  // Follows `model` instead of what `source` followed; false when it is the same.
  bool watch(Source &source, QAbstractItemModel *model);
  void appendMatching(QList<Row> &rows, const QAbstractItemModel *model, const QString &kind) const;
  void refilter();

  Source text_;
  Source voice_;
  QString filter_;
};

}  // namespace hv
