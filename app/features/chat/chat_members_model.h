#pragma once

#include "data/models/chat_models.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QDateTime>

#include <optional>

namespace hv {

// The member sheet's rows: the members as they were when the sheet opened, with what the
// signed-in member may do to each.
class ChatMembersModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the chat screen's actions")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    UserIdRole = Qt::UserRole + 1,
    NameRole,
    AvatarUrlRole,
    RoleLabelRole,
    MutedRole,
    OnlineRole,
    ModeratableRole,
  };

  using QAbstractListModel::QAbstractListModel;

  // The menu is offered when the member can moderate, the row is not the owner and not
  // the member themself.
  static bool moderatable(const RoomMember &member, bool canModerate, std::optional<qint64> me);

  void setMembers(QList<RoomMember> members, bool canModerate, std::optional<qint64> me,
                  const QDateTime &now);
  int count() const { return int(rows_.size()); }
  const RoomMember *member(qint64 userId) const;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  struct Row {
    RoomMember member;
    bool muted = false;
    bool moderatable = false;
  };
  QList<Row> rows_;
};

}  // namespace hv
