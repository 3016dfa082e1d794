#include "features/rooms/room_list_actions.h"

#include "state/rooms_controller.h"

namespace hv {

void RoomListActions::setHolder(QObject *holder) {
  if (holder_ == holder) return;
  if (holder_) disconnect(holder_, nullptr, this, nullptr);
  holder_ = holder;
  if (auto *notifier = qobject_cast<NotifierBase *>(holder)) {
    connect(notifier, &NotifierBase::stateChanged, this, &RoomListActions::errorTextChanged);
  }
  emit holderChanged();
  emit errorTextChanged();
}

QString RoomListActions::errorText() const {
  const auto *notifier = qobject_cast<const NotifierBase *>(holder_.data());
  const QString message = notifier ? notifier->errorMessage() : QString();
  return message.trimmed().isEmpty() ? QStringLiteral("Не удалось загрузить комнаты.") : message;
}

void RoomListActions::refresh(bool pulled) { run(pulled); }

QCoro::Task<> RoomListActions::run(bool pulled) {
  QPointer<RoomListActions> self(this);
  if (pulled) {
    ++pulls_;
    if (pulls_ == 1) emit refreshingChanged();
  }
  // Both refreshes never fail: a failure becomes the holder's error.
  if (auto *rooms = qobject_cast<RoomsController *>(holder_.data())) {
    co_await rooms->refresh();
  } else if (auto *voice = qobject_cast<VoiceRoomsController *>(holder_.data())) {
    co_await voice->refresh();
  }
  if (self && pulled && --self->pulls_ == 0) emit self->refreshingChanged();
}

}  // namespace hv
