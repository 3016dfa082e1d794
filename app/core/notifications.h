#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace hv {

// What a desktop toast needs of a notification: the room it opens, its title and text.
struct LocalToast {
  std::optional<QString> roomPublicId;
  QString title;
  QString body;
  bool operator==(const LocalToast &) const = default;
};

// Desktop toasts for new notifications. The state layer only asks to show one; the
// platform implementation decides how (and whether it can).
class HvLocalNotifications {
 public:
  virtual ~HvLocalNotifications() = default;
  // Completes once the toast is shown or given up; never fails.
  virtual QCoro::Task<> show(LocalToast toast) = 0;
};

// Shows nothing: used until the platform's toasts are set up, and where there are none.
class NoDesktopToasts final : public HvLocalNotifications {
 public:
  QCoro::Task<> show(LocalToast) override { co_return; }
};

}  // namespace hv
