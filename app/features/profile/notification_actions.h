#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include "features/common/screen_actions.h"
#include "state/notifications_controller.h"

namespace hv {

// What the notifications screen does: reloads, opening a notification's room, reading all.
// A failure is never silent: a tile whose read mark fails still opens its room (the member
// asked for the room, the mark is bookkeeping), and a failure that leaves nothing to show
// is a notice. `controller` is the
// NotificationsController.
class NotificationActions : public hv::ScreenActions {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::NotificationsController *controller READ controller WRITE setController NOTIFY
                 controllerChanged)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
  Q_PROPERTY(bool markingAll READ markingAll NOTIFY markingAllChanged)
  // "Прочитать всё" is offered only for a loaded list with something unread: not while the
  // list loads for the first time, when there is nothing to mark yet.
  Q_PROPERTY(bool showMarkAll READ showMarkAll NOTIFY showMarkAllChanged)

 public:
  using ScreenActions::ScreenActions;

  NotificationsController *controller() const;
  void setController(NotificationsController *controller);
  bool refreshing() const { return pulls_ > 0; }
  bool markingAll() const { return markingAll_; }
  bool showMarkAll() const;

  Q_INVOKABLE void refresh(bool pulled = false);
  // A tap on a tile: asks for its room when it has one, then marks the notification read.
  Q_INVOKABLE void open(const QString &notificationId, const QString &roomPublicId,
                        const QString &title);
  Q_INVOKABLE void markAllRead();

 signals:
  void controllerChanged();
  void refreshingChanged();
  void markingAllChanged();
  void showMarkAllChanged();
  void openChat(const QString &roomPublicId, const QString &roomName);

 private:
  QCoro::Task<> runRefresh(bool pulled);
  QCoro::Task<> runOpen(QString notificationId, QString roomPublicId, QString title);
  QCoro::Task<> runMarkAll();

  QPointer<NotificationsController> controller_;
  int pulls_ = 0;
  bool markingAll_ = false;
};

}  // namespace hv
