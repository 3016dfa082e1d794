#pragma once

#include "core/notifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>

#include <chrono>
#include <optional>

namespace hv {

// Desktop toasts of a Linux desktop: the notification server on the session bus
// (org.freedesktop.Notifications). The server numbers the toasts; what a click opens is kept
// here under that number until the server reports the toast closed.
class FreedesktopToasts final : public QObject, public HvLocalNotifications {
  Q_OBJECT

 public:
  // `callTimeout` bounds every call to the server, so that a hung server holds up no one.
  explicit FreedesktopToasts(QDBusConnection bus = QDBusConnection::sessionBus(),
                             std::chrono::milliseconds callTimeout = std::chrono::seconds(5),
                             QObject *parent = nullptr);
  ~FreedesktopToasts() override;

  // Finds the server; without one (or without a session bus) no toast is shown for the run.
  QCoro::Task<> init() override;
  QCoro::Task<> show(LocalToast toast) override;
  void forgetAll() override;
  // The newest toasts whose click opens their room; older ones are let go.
  static constexpr qsizetype kKeptToasts = 64;

  bool ready() const { return ready_; }
  // Toasts on the desktop whose click still opens something.
  qsizetype openToasts() const { return payloads_.size(); }

 private slots:
  void onActionInvoked(uint id, const QString &actionKey);
  void onNotificationClosed(uint id, uint reason);

 private:
  struct Payload {
    std::optional<QString> roomPublicId;
    QString roomName;
  };

  QDBusConnection bus_;
  int callTimeoutMs_;
  bool ready_ = false;
  bool settingUp_ = false;
  // The server reads markup in bodies: the text must be escaped to stay plain.
  bool bodyMarkup_ = false;
  QHash<uint, Payload> payloads_;
  QList<uint> order_;   // the ids in payloads_, oldest first
  quint64 member_ = 0;  // changes with every forgetAll(): a toast shown for an earlier one goes
};

}  // namespace hv
