#pragma once

#include "data/models/notification_models.h"

#include <QCoroTask>

namespace hv {

// Desktop toasts for new notifications. The state layer only asks to show one; the
// platform implementation decides how (and whether it can).
class HvLocalNotifications {
 public:
  virtual ~HvLocalNotifications() = default;
  // Completes once the toast is shown or given up; never fails.
  virtual QCoro::Task<> show(AppNotification notification) = 0;
};

// Shows nothing: used until the platform's toasts are set up, and where there are none.
class NoDesktopToasts final : public HvLocalNotifications {
 public:
  QCoro::Task<> show(AppNotification) override { co_return; }
};

}  // namespace hv
