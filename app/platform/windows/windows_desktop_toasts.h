#pragma once

#include "core/notifications.h"
#include "platform/windows/windows_toasts.h"

#include <QObject>

namespace hv {

// Desktop toasts in the Windows notification centre, under the application name "Halvarn".
class WindowsDesktopToasts final : public QObject, public HvLocalNotifications {
  Q_OBJECT

 public:
  explicit WindowsDesktopToasts(QObject *parent = nullptr);
  QCoro::Task<> init() override;
  QCoro::Task<> show(LocalToast toast) override;
  void forgetAll() override;

 private:
  win::WindowsToasts toasts_;
  bool settingUp_ = false;
  // Changes with every forgetAll(): a click on a toast shown for an earlier member opens nothing.
  quint64 member_ = 0;
};

}  // namespace hv
