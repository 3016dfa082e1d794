#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include "features/common/screen_actions.h"
#include "state/auth_controller.h"

namespace hv {

// What the profile screen does: the do-not-disturb switch and sign-out. The switch shows
// the sign-in state only, so it moves once the service confirmed the change; a failure
// leaves it where it was and is a notice. `busy` while a do-not-disturb change is on its
// way: the switch waits for it. `auth` is the AuthController.
class ProfileActions : public hv::ScreenActions {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::AuthController *auth READ auth WRITE setAuth NOTIFY authChanged)

 public:
  using ScreenActions::ScreenActions;

  AuthController *auth() const;
  void setAuth(AuthController *auth);

  Q_INVOKABLE void setDnd(bool on);
  // Signs out at once, without asking.
  Q_INVOKABLE void logout();

 signals:
  void authChanged();

 private:
  QCoro::Task<> runDnd(bool on);
  QCoro::Task<> runLogout();

  QPointer<AuthController> auth_;
};

}  // namespace hv
