#include "features/voice/voice_room_actions.h"

#include "core/api_exception.h"
#include "core/voice/voice_media.h"
#include "state/failure_text.h"
#include "state/providers.h"
#include "state/rooms_controller.h"
#include "state/voice_controller.h"

#include <QSettings>
#include <QVariantMap>

namespace hv {

namespace {

const QString kInputSetting = QStringLiteral("voice/inputDevice");
const QString kOutputSetting = QStringLiteral("voice/outputDevice");

QVariantList deviceList(const QList<AudioDevice> &devices) {
  QVariantList list;
  for (const AudioDevice &d : devices)
    list.append(QVariantMap{{QStringLiteral("id"), d.id}, {QStringLiteral("name"), d.name}});
  return list;
}

// Devices are remembered by name: the system may number them differently in the next run.
QString idByName(const QVariantList &devices, const QString &name) {
  for (const QVariant &d : devices) {
    const QVariantMap map = d.toMap();
    if (map.value(QStringLiteral("name")).toString() == name)
      return map.value(QStringLiteral("id")).toString();
  }
  return {};
}

QString nameById(const QVariantList &devices, const QString &id) {
  for (const QVariant &d : devices) {
    const QVariantMap map = d.toMap();
    if (map.value(QStringLiteral("id")).toString() == id)
      return map.value(QStringLiteral("name")).toString();
  }
  return {};
}

}  // namespace

VoiceRoomActions::VoiceRoomActions(QObject *parent) : ScreenActions(parent) {
  // "Войти в голос" waits for the join step as well as for the holder.
  connect(this, &ScreenActions::busyChanged, this, &VoiceRoomActions::callChanged);
}

void VoiceRoomActions::setHolder(VoiceController *holder) {
  if (holder_ == holder) return;
  if (holder_) disconnect(holder_, nullptr, this, nullptr);
  holder_ = holder;
  if (holder_) {
    connect(holder_, &NotifierBase::stateChanged, this, &VoiceRoomActions::loadErrorTextChanged);
    connect(holder_, &NotifierBase::stateChanged, this, &VoiceRoomActions::callChanged);
    connect(holder_, &VoiceController::notice, this, &VoiceRoomActions::notice);
  }
  emit holderChanged();
  emit loadErrorTextChanged();
  emit callChanged();
}

void VoiceRoomActions::setKeyText(const QString &text) {
  if (keyText_ == text) return;
  keyText_ = text;
  emit keyTextChanged();
}

QString VoiceRoomActions::statusText() const {
  return holder_ && holder_->connected() ? voice_screen_texts::kInCall
                                         : voice_screen_texts::kNotConnected;
}

QString VoiceRoomActions::counterText() const {
  if (!holder_ || !holder_->hasValue()) return {};
  return QStringLiteral("%1/%2").arg(holder_->participantCount()).arg(holder_->maxParticipants());
}

QString VoiceRoomActions::muteText() const {
  return holder_ && holder_->muted() ? voice_screen_texts::kMicOff : voice_screen_texts::kMicOn;
}

QString VoiceRoomActions::deafenText() const {
  return holder_ && holder_->deafened() ? voice_screen_texts::kSoundOff
                                        : voice_screen_texts::kSoundOn;
}

bool VoiceRoomActions::showKeyField() const {
  return holder_ && holder_->isE2e() && !holder_->connected();
}

bool VoiceRoomActions::canJoin() const {
  return holder_ && holder_->phase() == VoiceController::CallPhase::Idle && !busy();
}

QString VoiceRoomActions::loadErrorText() const {
  if (!holder_ || !holder_->hasError()) return {};
  // Only a service answer carries a message; anything else gets the screen's fixed text.
  const QString message = holder_->errorMessage();
  return message.trimmed().isEmpty() ? voice_screen_texts::kRoomFailed : message;
}

QCoro::Task<> VoiceRoomActions::runJoin() {
  QPointer<VoiceRoomActions> self(this);
  QPointer<VoiceController> holder = holder_;
  if (!holder || busy()) co_return;
  setBusy(true);
  const bool encrypted = holder->isE2e();
  QString key = keyText_.trimmed();
  try {
    if (encrypted && key.isEmpty()) {
      auto reading = holder->loadStoredE2eeKey();
      key = co_await std::move(reading);
      if (!self || !holder) co_return;
      setKeyText(key);
    }
    if (encrypted && key.trimmed().size() < VoiceController::kMinKeyLength) {
      emit notice(voice_screen_texts::kEnterKey);
    } else {
      if (encrypted) {
        // Stored before the join is tried, so a wrong key is kept too; a store that fails
        // costs the member only typing it again next time.
        try {
          auto saving = holder->saveE2eeKey(key);
          co_await std::move(saving);
        } catch (...) {
          if (self) emit notice(voice_screen_texts::kKeyNotSaved);
        }
        if (!self || !holder) co_return;
      }
      auto devices = applyRememberedDevices();
      co_await std::move(devices);
      if (!self || !holder) co_return;
      auto joining = holder->join(key);
      co_await std::move(joining);
    }
  } catch (const ApiException &e) {
    if (self) emit notice(e.message());
  } catch (...) {
    // A failed media connection: the card's error line already says so.
  }
  if (self) setBusy(false);
}

QCoro::Task<> VoiceRoomActions::runKick(qint64 userId) {
  if (!holder_) co_return;
  auto kicking = attempt(holder_->kick(userId));
  co_await std::move(kicking);
}

QCoro::Task<> VoiceRoomActions::runEnd() {
  QPointer<VoiceRoomActions> self(this);
  QPointer<VoiceController> holder = holder_;
  if (!holder) co_return;
  try {
    auto ending = holder->endRoom();
    co_await std::move(ending);
    if (!holder) co_return;
    auto refreshing = holder->providers().voiceRoomsController().refresh();
    co_await std::move(refreshing);
  } catch (...) {
    if (self) noticeFailure(std::current_exception());
    co_return;
  }
  if (self) emit closeRequested();
}

QCoro::Task<> VoiceRoomActions::runMute() {
  if (!holder_) co_return;
  auto muting = attempt(holder_->toggleMute());
  co_await std::move(muting);
}

QCoro::Task<> VoiceRoomActions::runDeafen() {
  if (!holder_) co_return;
  auto deafening = attempt(holder_->toggleDeafen());
  co_await std::move(deafening);
}

QCoro::Task<> VoiceRoomActions::runLeave() {
  if (!holder_) co_return;
  auto leaving = holder_->leave();  // never fails
  co_await std::move(leaving);
}

QCoro::Task<> VoiceRoomActions::runLoadDevices() {
  QPointer<VoiceRoomActions> self(this);
  VoiceMedia *media = holder_ ? holder_->providers().voiceMedia() : nullptr;
  if (!media) co_return;
  AudioDevices devices;
  try {
    auto listing = media->audioDevices();
    devices = co_await std::move(listing);
  } catch (...) {
    devices.unavailable = QString();
  }
  if (!self) co_return;
  inputs_ = deviceList(devices.inputs);
  outputs_ = deviceList(devices.outputs);
  devicesUnavailable_ = devices.unavailable ? voice_texts::kNoAudioDevices : QString();
  const QSettings settings;
  selectedInput_ = idByName(inputs_, settings.value(kInputSetting).toString());
  selectedOutput_ = idByName(outputs_, settings.value(kOutputSetting).toString());
  emit devicesChanged();
}

QCoro::Task<> VoiceRoomActions::applyRememberedDevices() {
  if (inputs_.isEmpty() && outputs_.isEmpty()) {
    auto loading = runLoadDevices();
    co_await std::move(loading);
  }
  VoiceMedia *media = holder_ ? holder_->providers().voiceMedia() : nullptr;
  if (!media) co_return;
  // A device that cannot be switched to leaves the system's default; the call goes on.
  try {
    if (!selectedInput_.isEmpty()) {
      auto selecting = media->selectInput(selectedInput_);
      co_await std::move(selecting);
    }
    if (!selectedOutput_.isEmpty()) {
      auto selecting = media->selectOutput(selectedOutput_);
      co_await std::move(selecting);
    }
  } catch (...) {
  }
}

QCoro::Task<> VoiceRoomActions::runSelect(bool input, QString id) {
  QPointer<VoiceRoomActions> self(this);
  VoiceMedia *media = holder_ ? holder_->providers().voiceMedia() : nullptr;
  if (!media) co_return;
  try {
    auto selecting = input ? media->selectInput(id) : media->selectOutput(id);
    co_await std::move(selecting);
  } catch (...) {
    if (self) emit notice(voice_screen_texts::kDeviceNotSwitched);
    co_return;
  }
  if (!self) co_return;
  QSettings settings;
  const QString name = nameById(input ? inputs_ : outputs_, id);
  settings.setValue(input ? kInputSetting : kOutputSetting, name);
  (input ? selectedInput_ : selectedOutput_) = id;
  emit devicesChanged();
}

}  // namespace hv
