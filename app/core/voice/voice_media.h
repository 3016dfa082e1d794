#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace hv {

// A failure of the media library (connect, encryption, microphone, playback). Its text is for
// logs only: it never carries a token or key, and members see the voice screen's fixed texts.
class VoiceMediaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The microphone could not be opened (no audio device, no permission): the call goes on
// without it.
class VoiceDeviceUnavailable : public VoiceMediaError {
 public:
  using VoiceMediaError::VoiceMediaError;
};

struct VoiceRoomOptions {
  // Shared key of an end-to-end encrypted room, as bytes; none for a plain room.
  std::optional<QByteArray> sharedKey;
};

struct AudioDevice {
  QString id;    // what selectDevice takes
  QString name;  // shown to the member
  bool operator==(const AudioDevice &) const = default;
};

struct AudioDevices {
  QList<AudioDevice> inputs;
  QList<AudioDevice> outputs;
  // Why there are none, when the audio system could not be opened at all.
  std::optional<QString> unavailable;
};

// One call on the media server: made by VoiceMedia::createRoom, connected once, disconnected
// once. Events arrive on the UI thread. A room that ends without disconnect() is
// disconnected by its destructor without waiting.
class VoiceMediaRoom : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual QCoro::Task<> connect(QString url, QString token) = 0;
  // Switches frame encryption of a room made with a shared key on.
  virtual QCoro::Task<> enableEncryption() = 0;
  // Publishes the microphone on first enable; later calls mute and unmute it. Throws
  // VoiceDeviceUnavailable when no microphone can be opened.
  virtual QCoro::Task<> setMicrophoneEnabled(bool enabled) = 0;
  // Starts or stops playing one subscribed remote audio track.
  virtual QCoro::Task<> setTrackPlayback(QString trackSid, bool playing) = 0;
  // Whether something shows the microphone's level: it is read (inputLevelChanged) only
  // while wanted, since every reading costs the media engine a statistics report. Off at first.
  virtual void setInputLevelWanted(bool wanted) = 0;
  virtual QCoro::Task<> disconnect() = 0;

 signals:
  void trackSubscribed(const QString &participantIdentity, const QString &trackSid, bool audio);
  void trackUnsubscribed(const QString &participantIdentity, const QString &trackSid, bool audio);
  void participantConnected(const QString &identity);
  void participantDisconnected(const QString &identity);
  // The media server ended the session (kicked, room ended, network lost), not disconnect().
  void disconnected();
  void activeSpeakersChanged(const QStringList &identities);
  // Level of the member's own microphone, 0 to 1, a few times a second while it is on and
  // wanted; 0 when it goes off or is no longer wanted.
  void inputLevelChanged(double level);
};

// The media library: makes rooms and knows the audio devices.
class VoiceMedia : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual std::unique_ptr<VoiceMediaRoom> createRoom(const VoiceRoomOptions &options) = 0;
  virtual QCoro::Task<AudioDevices> audioDevices() = 0;
  // Empty id: the system's default device.
  virtual QCoro::Task<> selectInput(QString deviceId) = 0;
  virtual QCoro::Task<> selectOutput(QString deviceId) = 0;
};

}  // namespace hv
