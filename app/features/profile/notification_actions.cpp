#include "features/profile/notification_actions.h"

#include "state/failure_text.h"
#include "state/notifications_controller.h"

namespace hv {

NotificationsController *NotificationActions::controller() const { return controller_; }

void NotificationActions::setController(NotificationsController *next) {
  if (controller_ == next) return;
  if (controller_) disconnect(controller_, nullptr, this, nullptr);
  controller_ = next;
  if (controller_) {
    connect(controller_, &NotifierBase::stateChanged, this,
            &NotificationActions::showMarkAllChanged);
  }
  emit controllerChanged();
  emit showMarkAllChanged();
}

bool NotificationActions::showMarkAll() const {
  return controller_ && controller_->value() && controller_->value()->unread > 0;
}

void NotificationActions::refresh(bool pulled) { runRefresh(pulled); }

QCoro::Task<> NotificationActions::runRefresh(bool pulled) {
  if (!controller_) co_return;
  QPointer<NotificationActions> self(this);
  if (pulled && ++pulls_ == 1) emit refreshingChanged();
  co_await controller_->refresh();  // never fails: a failure becomes the holder's error
  if (self && pulled && --self->pulls_ == 0) emit self->refreshingChanged();
}

void NotificationActions::open(const QString &notificationId, const QString &roomPublicId,
                               const QString &title) {
  runOpen(notificationId, roomPublicId, title);
}

QCoro::Task<> NotificationActions::runOpen(QString notificationId, QString roomPublicId,
                                           QString title) {
  QPointer<NotificationsController> controller = controller_;
  if (!controller) co_return;
  QPointer<NotificationActions> self(this);
  // The room first: the mark is bookkeeping and must neither delay the room nor be made
  // for a room that never opened.
  if (!roomPublicId.isEmpty()) {
    emit openChat(roomPublicId, title);
    if (!self || !controller) co_return;
  }
  std::exception_ptr failure;
  try {
    auto marking = controller->markRead(notificationId);
    co_await std::move(marking);
  } catch (...) {
    failure = std::current_exception();
  }
  // With the room open a failed mark stays unread for the next refresh; without one the
  // member hears of it.
  if (self && failure && roomPublicId.isEmpty()) noticeFailure(failure);
}

void NotificationActions::markAllRead() {
  if (markingAll_) return;
  runMarkAll();
}

QCoro::Task<> NotificationActions::runMarkAll() {
  if (!controller_) co_return;
  QPointer<NotificationActions> self(this);
  markingAll_ = true;
  emit markingAllChanged();
  auto marking = attempt(controller_->markAllRead());
  co_await std::move(marking);
  if (!self) co_return;
  markingAll_ = false;
  emit markingAllChanged();
}

}  // namespace hv
