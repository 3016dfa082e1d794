#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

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
  // Called with the room public id and room name when the member clicks a toast.
  using OpenRoomHandler = std::function<void(const QString &roomPublicId, const QString &roomName)>;

  virtual ~HvLocalNotifications() = default;
  // The one-time set-up, started at launch and not waited for; never fails.
  virtual QCoro::Task<> init() { co_return; }
  // Completes once the toast is shown or given up; never fails.
  virtual QCoro::Task<> show(LocalToast toast) = 0;
  // The member signed out: their toasts are taken off the desktop where the system allows,
  // and none opens anything any more.
  virtual void forgetAll() {}
  // Installed once by the application root; stays for the run.
  void setOpenRoomHandler(OpenRoomHandler handler) { openRoom_ = std::move(handler); }

 protected:
  // What an implementation calls for a clicked toast; nothing happens before a handler is set.
  void openRoom(const QString &roomPublicId, const QString &roomName) const {
    if (openRoom_) openRoom_(roomPublicId, roomName);
  }

 private:
  OpenRoomHandler openRoom_;
};

// Shows nothing: used until the platform's toasts are set up, and where there are none.
class NoDesktopToasts final : public HvLocalNotifications {
 public:
  QCoro::Task<> show(LocalToast) override { co_return; }
};

}  // namespace hv
