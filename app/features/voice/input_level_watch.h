#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include "state/voice_controller.h"

namespace hv {

// One level meter on screen, counted on its call while `active`: the call reads the
// microphone's level only while some meter shows it. The meter sets `active` from what can be
// seen; the count is given back when it goes inactive, moves to another call or ends.
class InputLevelWatch : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::VoiceController *holder READ holder WRITE setHolder NOTIFY holderChanged)
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

 public:
  using QObject::QObject;
  ~InputLevelWatch() override;

  VoiceController *holder() const { return holder_; }
  void setHolder(VoiceController *holder);
  bool active() const { return active_; }
  void setActive(bool active);

 signals:
  void holderChanged();
  void activeChanged();

 private:
  void recount();

  QPointer<VoiceController> holder_;
  // The call this watch is counted on, if any.
  QPointer<VoiceController> counted_;
  bool active_ = false;
};

}  // namespace hv
