#pragma once

#include "core/voice/voice_media.h"
#include "platform/livekit/livekit_core.h"

#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace hv::livekit {

// Options of every room, beyond the shared key.
struct RoomSettings {
  bool adaptiveStream = true;
  bool dynacast = true;
  // Capture processing of the microphone. Tests switch it off to send a pure tone.
  bool echoCancellation = true;
  bool noiseSuppression = true;
  bool autoGainControl = true;
  // Publishing of the microphone.
  bool dtx = true;
  bool red = true;
};

class LiveKitMedia;

// One call through LiveKit's client core.
class LiveKitRoom final : public VoiceMediaRoom, private RoomEventSink {
  Q_OBJECT

 public:
  LiveKitRoom(LiveKitMedia &media, VoiceRoomOptions options, RoomSettings settings);
  ~LiveKitRoom() override;

  QCoro::Task<> connect(QString url, QString token) override;
  QCoro::Task<> enableEncryption() override;
  QCoro::Task<> setMicrophoneEnabled(bool enabled) override;
  QCoro::Task<> setTrackPlayback(QString trackSid, bool playing) override;
  void setInputLevelWanted(bool wanted) override;
  QCoro::Task<> disconnect() override;

 private:
  void roomEvent(const ::livekit::proto::RoomEvent &event) override;
  QCoro::Task<> publishMicrophone();
  // A publish that completed after its waiter gave up: the member was told the microphone is
  // off, so it goes off.
  void unpublishLate(const ::livekit::proto::FfiEvent &late);
  QCoro::Task<> pollInputLevel();
  // Reads the level while the microphone is published, on, and wanted.
  void updateLevelPolling();
  // Stops taking events and gives up the room's handles: dropped now, or kept until the
  // disconnect `closing` completes (the core's close drops track handles too).
  void forget(std::optional<std::uint64_t> closing = std::nullopt);

  QPointer<LiveKitMedia> media_;
  VoiceRoomOptions options_;
  RoomSettings settings_;
  FfiHandle room_;
  FfiHandle localParticipant_;
  FfiHandle micSource_;
  FfiHandle micTrack_;
  QTimer levelTimer_;
  bool levelBusy_ = false;
  bool levelWanted_ = false;
  bool micPublished_ = false;
  bool micOn_ = false;
  bool ended_ = false;
  struct RemoteTrack {
    FfiHandle handle;
    QString identity;
    bool audio = false;
  };
  std::map<QString, RemoteTrack> tracks_;
  // Tracks unsubscribed during the call: the core drops them itself when the room closes, so
  // they are dropped only after that, with the room.
  std::vector<FfiHandle> unsubscribed_;
};

// The media library of the process: LiveKit's client core with the system's audio devices
// (libwebrtc's own device module, with its echo cancellation).
class LiveKitMedia final : public VoiceMedia {
  Q_OBJECT

 public:
  explicit LiveKitMedia(RoomSettings settings = {}, QObject *parent = nullptr);
  ~LiveKitMedia() override;

  std::unique_ptr<VoiceMediaRoom> createRoom(const VoiceRoomOptions &options) override;
  QCoro::Task<AudioDevices> audioDevices() override;
  QCoro::Task<> selectInput(QString deviceId) override;
  QCoro::Task<> selectOutput(QString deviceId) override;

  // The system's audio devices, opened on first use and kept for the run (playback of every
  // room goes through them). Throws VoiceDeviceUnavailable when there is no audio system; the
  // next call tries again, so a sound server started later is found.
  std::uint64_t platformAudio();

  // How long a connect and a microphone publish may take before they count as failed.
  std::chrono::milliseconds connectTimeout() const { return connectTimeout_; }
  std::chrono::milliseconds publishTimeout() const { return publishTimeout_; }
  void setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds publish) {
    connectTimeout_ = connect;
    publishTimeout_ = publish;
  }

 private:
  RoomSettings settings_;
  FfiHandle platformAudio_;
  std::chrono::milliseconds connectTimeout_{20000};
  std::chrono::milliseconds publishTimeout_{10000};
};

}  // namespace hv::livekit
