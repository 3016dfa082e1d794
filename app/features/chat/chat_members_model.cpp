/*
 * Fills and serves the member sheet's rows: setMembers() replaces them in one model reset, and
 * data() and member() only read them. The muted and moderatable flags are computed once per row in
 * setMembers(), so they do not follow later role changes or a mute running out until the next
 * call.
 */
#include "features/chat/chat_members_model.h"

namespace hv {

bool ChatMembersModel::moderatable(const RoomMember &member, bool canModerate,
                                   std::optional<qint64> me) {
  // With no `me` the self check is skipped, so only `canModerate` and the owner role decide.
  return canModerate && member.role != QLatin1String("owner") && (!me || member.id != *me);
}

void ChatMembersModel::setMembers(QList<RoomMember> members, bool canModerate,
                                  std::optional<qint64> me, const QDateTime &now) {
  // A snapshot taken when the sheet opens: replaced whole.
  beginResetModel();
  const int before = int(rows_.size());
  rows_.clear();
  rows_.reserve(members.size());
  for (RoomMember &m : members) {
    // Both flags must be computed before the append below, which moves the member out of `m`.
    const bool muted = m.isMuted(now);
    const bool canAct = moderatable(m, canModerate, me);
    rows_.append({std::move(m), muted, canAct});
  }
  endResetModel();
  // Sent after the reset has ended, so a handler reading `count` sees the new size; equal sizes
  // send nothing even when the members differ.
  if (before != rows_.size()) emit countChanged();
}

// The pointer leads into rows_ and holds only until the next setMembers(); an unknown id gives
// nullptr.
const RoomMember *ChatMembersModel::member(qint64 userId) const {
  for (const Row &row : rows_) {
    if (row.member.id == userId) return &row.member;
  }
  return nullptr;
}

int ChatMembersModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ChatMembersModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size()) return {};
  const Row &row = rows_.at(index.row());
  switch (role) {
    case UserIdRole:
      return row.member.id;
    case NameRole:
      return row.member.name;
    case AvatarUrlRole:
      return row.member.avatarUrl.value_or(QString());
    case RoleLabelRole:
      return row.member.roleLabel;
    case MutedRole:
      return row.muted;
    case OnlineRole:
      return row.member.online;
    case ModeratableRole:
      return row.moderatable;
    default:
      return {};
  }
}

QHash<int, QByteArray> ChatMembersModel::roleNames() const {
  return {{UserIdRole, "userId"},          {NameRole, "name"},   {AvatarUrlRole, "avatarUrl"},
          {RoleLabelRole, "roleLabel"},    {MutedRole, "muted"}, {OnlineRole, "online"},
          {ModeratableRole, "moderatable"}};
}

}  // namespace hv
