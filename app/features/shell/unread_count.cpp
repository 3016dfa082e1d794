#include "features/shell/unread_count.h"

#include "state/auth_controller.h"
#include "state/notifications_controller.h"

#include <limits>

namespace hv {

UnreadCount::UnreadCount(QObject *parent) : QObject(parent) {}

UnreadCount::~UnreadCount() = default;

qint64 UnreadCount::countOf(const NotificationsController *notifications,
                            const AuthController *auth) {
  // A loading or failed holder that had a value still counts with that value.
  if (notifications && notifications->value()) return notifications->value()->unread;
  if (auth && auth->value()) return auth->value()->unreadNotifications;
  return 0;
}

void UnreadCount::setAuth(AuthController *auth) {
  if (auth_ == auth) return;
  if (authWatch_) disconnect(authWatch_);
  auth_ = auth;
  if (auth_) authWatch_ = connect(auth_, &NotifierBase::stateChanged, this, &UnreadCount::update);
  emit sourcesChanged();
  update();
}

void UnreadCount::setNotifications(NotificationsController *notifications) {
  if (notifications_ == notifications) return;
  if (notificationsWatch_) disconnect(notificationsWatch_);
  notifications_ = notifications;
  if (notifications_) {
    notificationsWatch_ =
        connect(notifications_, &NotifierBase::stateChanged, this, &UnreadCount::update);
  }
  emit sourcesChanged();
  update();
}

void UnreadCount::update() {
  const qint64 count =
      std::clamp<qint64>(countOf(notifications_, auth_), 0, std::numeric_limits<int>::max());
  if (count_ == int(count)) return;
  count_ = int(count);
  emit countChanged();
}

}  // namespace hv
