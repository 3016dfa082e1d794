/*
 * Shows local notifications as Windows toasts and turns a click on one into opening its room on
 * the UI loop. show() does nothing until init() has succeeded. Each click carries the member count
 * from when its toast was shown, which forgetAll() makes outdated.
 */
#include "platform/windows/windows_desktop_toasts.h"

#include <QMetaObject>
#include <QPointer>
#include <QUuid>
#include <QtDebug>

namespace hv {

WindowsDesktopToasts::WindowsDesktopToasts(QObject *parent) : QObject(parent) {}

QCoro::Task<> WindowsDesktopToasts::init() {
  // A failed set-up leaves the toasts not ready, so a later call tries again.
  if (toasts_.ready() || settingUp_) co_return;
  settingUp_ = true;
  const std::string error = toasts_.init(L"Halvarn");
  settingUp_ = false;
  if (!error.empty()) {
    qDebug().noquote() << QStringLiteral("Windows toast unavailable: ") +
                              QString::fromStdString(error);
  }
}

QCoro::Task<> WindowsDesktopToasts::show(LocalToast toast) {
  if (!toasts_.ready()) co_return;
  const QString body = toast.body.trimmed();
  if (body.isEmpty()) co_return;
  const QString name = toast.title;
  const std::optional<QString> room = toast.roomPublicId;
  QPointer<WindowsDesktopToasts> self(this);
  const quint64 member = member_;
  // The click arrives on a thread of the system's pool; the room opens on the UI loop.
  auto clicked = [self, room, name, member] {
    QMetaObject::invokeMethod(
        self.data(),
        [self, room, name, member] {
          // Compared when the queued step runs, so a click already posted is refused too: shown at
          // 0, run after one forgetAll() at 1, it opens nothing. A toast without a room also ends
          // here.
          if (!self || self->member_ != member || !room || room->isEmpty()) return;
          self->openRoom(*room, name);
        },
        Qt::QueuedConnection);
  };
  const std::string error =
      toasts_.show(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
                   toast.title.toStdString(), body.toStdString(), std::move(clicked));
  if (!error.empty()) {
    qDebug().noquote() << QStringLiteral("Windows toast failed: ") + QString::fromStdString(error);
  }
}

void WindowsDesktopToasts::forgetAll() {
  ++member_;
  toasts_.forgetAll();
}

}  // namespace hv
