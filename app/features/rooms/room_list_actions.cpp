#include "features/rooms/room_list_actions.h"

namespace hv {

void RoomListActions::setHolder(ListHolder *holder) {
  if (holder_ == holder) return;
  if (holder_) disconnect(holder_, nullptr, this, nullptr);
  holder_ = holder;
  if (holder_) {
    connect(holder_, &NotifierBase::stateChanged, this, &RoomListActions::errorTextChanged);
  }
  emit holderChanged();
  emit errorTextChanged();
}

QString RoomListActions::errorText() const {
  const QString message = holder_ ? holder_->errorMessage() : QString();
  return message.trimmed().isEmpty() ? QStringLiteral("Не удалось загрузить комнаты.") : message;
}

void RoomListActions::refresh(bool pulled) { run(pulled); }

QCoro::Task<> RoomListActions::run(bool pulled) {
  QPointer<RoomListActions> self(this);
  if (pulled) {
    ++pulls_;
    if (pulls_ == 1) emit refreshingChanged();
  }
  // A refresh never fails: a failure becomes the holder's error.
  if (holder_) {
    auto refreshing = holder_->refresh();
    co_await std::move(refreshing);
  }
  if (self && pulled && --self->pulls_ == 0) emit self->refreshingChanged();
}

}  // namespace hv
