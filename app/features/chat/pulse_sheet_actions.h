#pragma once

#include "data/models/invite_models.h"
#include "features/common/screen_actions.h"
#include "state/chat_controller.h"

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace hv {

// The pulse sheet's state: the countdown to the pulse's end, the status as the service
// reports it (polled every 3 s, one request at a time, until a final status), copying and
// sharing the link. Runs while the sheet is open (`active`).
class PulseSheetActions : public hv::ScreenActions {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::ChatController *holder READ holder WRITE setHolder NOTIFY holderChanged)
  // As the chat screen's actions give it.
  Q_PROPERTY(hv::PulseInvite pulse READ pulse WRITE setPulse NOTIFY pulseChanged)
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
  Q_PROPERTY(QString url READ url NOTIFY pulseChanged)
  Q_PROPERTY(QString shownUrl READ shownUrl NOTIFY pulseChanged)
  Q_PROPERTY(bool carriesKey READ carriesKey NOTIFY pulseChanged)
  Q_PROPERTY(QString roomTitle READ roomTitle NOTIFY pulseChanged)
  Q_PROPERTY(QString countdown READ countdown NOTIFY tick)
  Q_PROPERTY(bool lastMinute READ lastMinute NOTIFY tick)
  Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY statusChanged)
  // The chip's colour role: "accent", "online", "error" or "primary".
  Q_PROPERTY(QString statusRole READ statusRole NOTIFY statusChanged)
  Q_PROPERTY(QString status READ statusName NOTIFY statusChanged)

 public:
  explicit PulseSheetActions(QObject *parent = nullptr);

  ChatController *holder() const { return holder_; }
  void setHolder(ChatController *holder);
  const PulseInvite &pulse() const { return pulse_; }
  void setPulse(const PulseInvite &pulse);
  bool active() const { return active_; }
  void setActive(bool active);

  QString url() const { return pulse_.url; }
  QString shownUrl() const;
  bool carriesKey() const { return pulse_.url.contains(QStringLiteral("#k=")); }
  QString roomTitle() const;
  qint64 secondsLeft() const;
  QString countdown() const;
  bool lastMinute() const { return secondsLeft() < 60; }
  QString statusLabel() const;
  QString statusRole() const;
  QString statusName() const { return status_.status; }
  const PulseStatus &lastStatus() const { return status_; }
  QDateTime expiresAt() const { return expiresAt_; }

  // The text the share sheet is given.
  QString shareText() const;
  Q_INVOKABLE void copy();
  // Desktops without a share sheet copy instead.
  Q_INVOKABLE void share();
  Q_INVOKABLE void pollNow() { pollStatus(); }
  QCoro::Task<> pollStatus();

 signals:
  void holderChanged();
  void pulseChanged();
  void activeChanged();
  void tick();
  void statusChanged();

 private:
  QDateTime now() const;

  QPointer<ChatController> holder_;
  PulseInvite pulse_;
  QDateTime expiresAt_;
  PulseStatus status_;
  bool active_ = false;
  bool polling_ = false;
  QTimer ticker_;
  QTimer poller_;
};

}  // namespace hv
