#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <QCoroTask>

#include "features/common/screen_actions.h"
#include "state/voice_controller.h"

namespace hv {

namespace voice_screen_texts {
inline const QString kEnterKey = QStringLiteral("Введите общий ключ E2E (минимум 8 символов).");
inline const QString kKeyNotSaved =
    QStringLiteral("Не удалось сохранить ключ в защищённом хранилище ОС: он будет нужен снова.");
inline const QString kRoomFailed = QStringLiteral("Не удалось открыть комнату.");
inline const QString kDeviceNotSwitched = QStringLiteral("Не удалось переключить аудиоустройство.");
inline const QString kInCall = QStringLiteral("В голосе");
inline const QString kNotConnected = QStringLiteral("Не подключено");
inline const QString kMicOn = QStringLiteral("Микрофон вкл");
inline const QString kMicOff = QStringLiteral("Микрофон выкл");
inline const QString kSoundOn = QStringLiteral("Звук вкл");
inline const QString kSoundOff = QStringLiteral("Звук выкл");
}  // namespace voice_screen_texts

// The steps of the voice room screen: join (with the shared key of an end-to-end room), kick,
// end the room, and the member's audio devices. The screen binds to `holder` for everything
// it shows; this class holds what the screen itself keeps (the key field, the joining flag)
// and turns every failure into a notice, so no failure escapes an action.
class VoiceRoomActions : public hv::ScreenActions {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::VoiceController *holder READ holder WRITE setHolder NOTIFY holderChanged)
  Q_PROPERTY(QString keyText READ keyText WRITE setKeyText NOTIFY keyTextChanged)
  // The join step runs: the base's busy flag.
  Q_PROPERTY(bool joining READ busy NOTIFY busyChanged)
  // The body's error view text when the room cannot be loaded.
  Q_PROPERTY(QString loadErrorText READ loadErrorText NOTIFY loadErrorTextChanged)
  // Audio devices: lists of {id, name}; the selected ones by id (empty: the system default).
  Q_PROPERTY(QVariantList inputDevices READ inputDevices NOTIFY devicesChanged)
  Q_PROPERTY(QVariantList outputDevices READ outputDevices NOTIFY devicesChanged)
  Q_PROPERTY(QString selectedInput READ selectedInput NOTIFY devicesChanged)
  Q_PROPERTY(QString selectedOutput READ selectedOutput NOTIFY devicesChanged)
  Q_PROPERTY(QString devicesUnavailable READ devicesUnavailable NOTIFY devicesChanged)
  // The card's texts and switches for the call as it stands.
  Q_PROPERTY(QString statusText READ statusText NOTIFY callChanged)
  Q_PROPERTY(QString counterText READ counterText NOTIFY callChanged)
  Q_PROPERTY(QString muteText READ muteText NOTIFY callChanged)
  Q_PROPERTY(QString deafenText READ deafenText NOTIFY callChanged)
  Q_PROPERTY(bool showKeyField READ showKeyField NOTIFY callChanged)
  Q_PROPERTY(bool canJoin READ canJoin NOTIFY callChanged)

 public:
  explicit VoiceRoomActions(QObject *parent = nullptr);

  VoiceController *holder() const { return holder_; }
  void setHolder(VoiceController *holder);
  QString keyText() const { return keyText_; }
  void setKeyText(const QString &text);
  bool joining() const { return busy(); }
  QString loadErrorText() const;
  QVariantList inputDevices() const { return inputs_; }
  QVariantList outputDevices() const { return outputs_; }
  QString selectedInput() const { return selectedInput_; }
  QString selectedOutput() const { return selectedOutput_; }
  QString devicesUnavailable() const { return devicesUnavailable_; }
  QString statusText() const;
  QString counterText() const;
  QString muteText() const;
  QString deafenText() const;
  bool showKeyField() const;
  bool canJoin() const;

  Q_INVOKABLE void join() { runJoin(); }
  Q_INVOKABLE void kick(qint64 userId) { runKick(userId); }
  // After the member confirmed.
  Q_INVOKABLE void endRoom() { runEnd(); }
  Q_INVOKABLE void toggleMute() { runMute(); }
  Q_INVOKABLE void toggleDeafen() { runDeafen(); }
  Q_INVOKABLE void leave() { runLeave(); }
  Q_INVOKABLE void loadDevices() { runLoadDevices(); }
  Q_INVOKABLE void selectInput(const QString &id) { runSelect(true, id); }
  Q_INVOKABLE void selectOutput(const QString &id) { runSelect(false, id); }

  QCoro::Task<> runJoin();
  QCoro::Task<> runKick(qint64 userId);
  QCoro::Task<> runEnd();
  QCoro::Task<> runMute();
  QCoro::Task<> runDeafen();
  QCoro::Task<> runLeave();
  QCoro::Task<> runLoadDevices();
  QCoro::Task<> runSelect(bool input, QString id);

 signals:
  void holderChanged();
  void keyTextChanged();
  void loadErrorTextChanged();
  void devicesChanged();
  void callChanged();
  // The room has ended: the screen closes.
  void closeRequested();

 private:
  // Applies the devices chosen in an earlier run, where they still exist.
  QCoro::Task<> applyRememberedDevices();

  QPointer<VoiceController> holder_;
  QString keyText_;
  QVariantList inputs_;
  QVariantList outputs_;
  QString selectedInput_;
  QString selectedOutput_;
  QString devicesUnavailable_;
};

}  // namespace hv
