#pragma once

#include "core/async/notifier.h"
#include "core/voice/voice_media.h"
#include "data/models/voice_models.h"
#include "state/keyed_list_model.h"

#include <QCoroTask>
#include <QSet>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

namespace hv {

class Providers;

struct VoiceState {
  VoiceRoom room;
  QList<VoiceParticipant> participants;
  bool connected = false;
  bool connecting = false;
  bool muted = false;
  bool deafened = false;
  bool e2eeEnabled = false;
  std::optional<QString> error;

  bool operator==(const VoiceState &) const = default;
};

namespace voice_texts {
inline const QString kKeyTooShort =
    QStringLiteral("Для E2E-голоса нужен общий ключ (минимум 8 символов).");
inline const QString kConnectFailed = QStringLiteral("Не удалось подключиться к голосу.");
inline const QString kMicrophoneUnavailable =
    QStringLiteral("Микрофон недоступен: вы в звонке, но вас не слышно.");
inline const QString kNoAudioDevices =
    QStringLiteral("Не удалось открыть аудиоустройства: звонок подключён, но звука нет.");
}  // namespace voice_texts

// The state of one voice room: its detail and participants from the service, and the
// member's call on the media server (join, heartbeat, mute, deafen, leave, kick, end).
//
// Every join is an attempt. Dispose, leave, end and the media server ending the session make
// a running attempt stale: after each wait it checks, drops what it made and stops, so a join
// that outlives its reason never opens a microphone or starts timers. Events of a media room
// that is not the current one are ignored.
class VoiceController : HV_HOLDER_BASE(NotifierBase, Notifier<VoiceState>) {
  Q_OBJECT
  Q_PROPERTY(QString roomPublicId READ roomPublicId CONSTANT)
  Q_PROPERTY(QString roomName READ roomName NOTIFY stateChanged)
  Q_PROPERTY(QString topic READ topic NOTIFY stateChanged)
  Q_PROPERTY(bool isE2e READ isE2e NOTIFY stateChanged)
  Q_PROPERTY(bool canEnd READ canEnd NOTIFY stateChanged)
  Q_PROPERTY(bool canModerate READ canModerate NOTIFY stateChanged)
  Q_PROPERTY(int maxParticipants READ maxParticipants NOTIFY stateChanged)
  Q_PROPERTY(int participantCount READ participantCount NOTIFY stateChanged)
  Q_PROPERTY(bool connected READ connected NOTIFY stateChanged)
  Q_PROPERTY(bool connecting READ connecting NOTIFY stateChanged)
  Q_PROPERTY(bool muted READ muted NOTIFY stateChanged)
  Q_PROPERTY(bool deafened READ deafened NOTIFY stateChanged)
  Q_PROPERTY(bool e2eeEnabled READ e2eeEnabled NOTIFY stateChanged)
  Q_PROPERTY(QString callError READ callError NOTIFY stateChanged)
  Q_PROPERTY(hv::KeyedListModel *participants READ participantsModel CONSTANT)
  Q_PROPERTY(double inputLevel READ inputLevel NOTIFY inputLevelChanged)
  Q_PROPERTY(hv::VoiceController::CallPhase phase READ phase NOTIFY stateChanged)

 public:
  // What the room's screen shows: the room loading or failing to load, then the call idle,
  // being joined, or running.
  enum class CallPhase { Loading, Unavailable, Idle, Joining, InCall };
  Q_ENUM(CallPhase)

  static constexpr std::chrono::seconds kHeartbeatPeriod{25};
  static constexpr std::chrono::seconds kRefreshPeriod{15};
  static constexpr int kMinKeyLength = 8;

  VoiceController(Providers &providers, QString roomPublicId);
  ~VoiceController() override;

  const QString &roomPublicId() const { return roomPublicId_; }
  Providers &providers() const { return providers_; }

  QCoro::Task<> join(QString key);
  QCoro::Task<> leave(bool disconnectOnly = false);  // never fails
  QCoro::Task<> toggleMute();
  QCoro::Task<> toggleDeafen();
  QCoro::Task<> kick(qint64 userId);
  QCoro::Task<> endRoom();
  QCoro::Task<> refreshParticipants();  // never fails
  QCoro::Task<QString> loadStoredE2eeKey();
  QCoro::Task<> saveE2eeKey(QString key);

  // The secure-store key of this room's shared key.
  static QString storeKey(const QString &roomPublicId);
  // The shared key's bytes: the low 8 bits of each UTF-16 unit of the trimmed text.
  static QByteArray keyBytes(const QString &key);

  // A call is running or being joined.
  bool live() const { return room_ != nullptr; }
  bool timersRunning() const;
  const QStringList &audioTracks() const { return tracks_; }

  QString roomName() const { return value() ? value()->room.name : QString(); }
  QString topic() const {
    return value() && value()->room.topic ? *value()->room.topic : QString();
  }
  bool isE2e() const { return value() && value()->room.isE2e; }
  bool canEnd() const { return value() && value()->room.canEnd; }
  bool canModerate() const { return value() && value()->room.canModerate; }
  int maxParticipants() const { return value() ? int(value()->room.maxParticipants) : 0; }
  int participantCount() const { return value() ? int(value()->participants.size()) : 0; }
  bool connected() const { return value() && value()->connected; }
  bool connecting() const { return value() && value()->connecting; }
  bool muted() const { return value() && value()->muted; }
  bool deafened() const { return value() && value()->deafened; }
  bool e2eeEnabled() const { return value() && value()->e2eeEnabled; }
  QString callError() const { return value() && value()->error ? *value()->error : QString(); }
  KeyedListModel *participantsModel() { return &participantsModel_; }
  double inputLevel() const { return inputLevel_; }
  // Level meters on screen for this call (InputLevelWatch counts them): the microphone's level
  // is read only while there is one.
  void addInputLevelWatcher();
  void removeInputLevelWatcher();
  int inputLevelWatchers() const { return levelWatchers_; }
  CallPhase phase() const;

  Q_INVOKABLE void reload() { rebuild(); }

 signals:
  // Something the member should read in a notice (the microphone or audio devices failed).
  void notice(const QString &text);
  void inputLevelChanged();

 protected:
  QCoro::Task<VoiceState> build() override;
  void setState(AsyncValue<VoiceState> next) override;

 private:
  QCoro::Task<> runJoin(quint64 attempt, QString key);
  void bindRoom(VoiceMediaRoom *room);
  void dropRoom();  // unbinds, then disconnects without waiting
  void stopTimers();
  void startTimers();
  void onTrackSubscribed(VoiceMediaRoom *room, const QString &sid, bool audio);
  void onTrackUnsubscribed(VoiceMediaRoom *room, const QString &sid, bool audio);
  void onRoomDisconnected(VoiceMediaRoom *room);
  QCoro::Task<> tellServiceLeft();
  void updateParticipantsModel();
  bool signedIn() const;

  Providers &providers_;
  QString roomPublicId_;
  std::unique_ptr<VoiceMediaRoom> room_;
  std::unique_ptr<HvTimer> heartbeat_;
  std::unique_ptr<HvTimer> refresh_;
  QStringList tracks_;
  QSet<QString> speaking_;
  quint64 attempt_ = 0;
  bool micBusy_ = false;
  double inputLevel_ = 0.0;
  int levelWatchers_ = 0;
  KeyedListModel participantsModel_;
};

}  // namespace hv
