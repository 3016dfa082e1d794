#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include "state/auth_controller.h"

namespace hv {

// What the profile screen does: the do-not-disturb switch and sign-out. The switch shows
// the sign-in state only, so it moves once the service confirmed the change; a failure
// leaves it where it was and emits failed() with the text for the snack bar. `auth` is the
// AuthController.
class ProfileActions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::AuthController *auth READ auth WRITE setAuth NOTIFY authChanged)
  // A do-not-disturb change is on its way; the switch waits for it.
  Q_PROPERTY(bool dndBusy READ dndBusy NOTIFY dndBusyChanged)

 public:
  using QObject::QObject;

  AuthController *auth() const;
  void setAuth(AuthController *auth);
  bool dndBusy() const { return dndBusy_; }

  Q_INVOKABLE void setDnd(bool on);
  // Signs out at once, without asking.
  Q_INVOKABLE void logout();

 signals:
  void authChanged();
  void dndBusyChanged();
  void failed(const QString &message);

 private:
  QCoro::Task<> runDnd(bool on);
  QCoro::Task<> runLogout();

  QPointer<AuthController> auth_;
  bool dndBusy_ = false;
};

}  // namespace hv
