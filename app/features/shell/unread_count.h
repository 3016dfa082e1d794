#pragma once

#include "state/auth_controller.h"
#include "state/notifications_controller.h"

#include <QtQml/qqml.h>
#include <QObject>
#include <QPointer>

namespace hv {

// The unread count the shell shows on the notifications section and the tray: the
// notifications holder's once it has a value, else the sign-in state's, else 0.
class UnreadCount : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::AuthController *auth READ auth WRITE setAuth NOTIFY sourcesChanged)
  Q_PROPERTY(hv::NotificationsController *notifications READ notifications WRITE setNotifications
                 NOTIFY sourcesChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  explicit UnreadCount(QObject *parent = nullptr);
  ~UnreadCount() override;

  static qint64 countOf(const NotificationsController *notifications, const AuthController *auth);

  AuthController *auth() const { return auth_; }
  void setAuth(AuthController *auth);
  NotificationsController *notifications() const { return notifications_; }
  void setNotifications(NotificationsController *notifications);
  int count() const { return count_; }

 signals:
  void sourcesChanged();
  void countChanged();

 private:
  void update();

  QPointer<AuthController> auth_;
  QPointer<NotificationsController> notifications_;
  QMetaObject::Connection authWatch_;
  QMetaObject::Connection notificationsWatch_;
  int count_ = 0;
};

}  // namespace hv
