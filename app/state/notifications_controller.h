#pragma once

#include "core/async/notifier.h"
#include "data/models/notification_models.h"
#include "state/list_holder.h"

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace hv {

class Providers;

struct NotificationState {
  QList<AppNotification> items;
  qint64 unread = 0;

  NotificationState copyWith(QList<AppNotification> newItems, qint64 newUnread) const {
    return {std::move(newItems), newUnread};
  }
  bool operator==(const NotificationState &) const = default;
};

// The member's notifications: loaded on sign-in, fetched again silently every 30 seconds
// (raising toasts for new unread ones unless do-not-disturb is on), marked read on request,
// and the source of the sign-in state's unread count.
class NotificationsController
    : HV_HOLDER_BASE(ListHolder, Notifier<NotificationState, ListHolder>) {
  Q_OBJECT
  Q_PROPERTY(qint64 unread READ unread NOTIFY stateChanged)

 public:
  static constexpr std::chrono::seconds kRefreshPeriod{30};
  static constexpr int kMaxToastsPerFetch = 3;

  explicit NotificationsController(Providers &providers);
  ~NotificationsController() override;

  QCoro::Task<> refresh() override;
  QCoro::Task<> markRead(QString notificationId);
  QCoro::Task<> markAllRead();

  qint64 unread() const { return value() ? value()->unread : 0; }
  bool timerRunning() const { return timer_ && timer_->isActive(); }

 protected:
  QCoro::Task<NotificationState> build() override;
  void setState(AsyncValue<NotificationState> next) override;

 private:
  QCoro::Task<> silentRefresh();

  Providers &providers_;
  std::unique_ptr<HvTimer> timer_;
};

}  // namespace hv
