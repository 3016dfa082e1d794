/*
 * Implements voice rooms and audio device selection on top of the LiveKit core. LiveKitMedia keeps
 * one platform audio handle, opened on demand, and makes the rooms; a LiveKitRoom is connected,
 * publishes the microphone when it is first enabled, and is disconnected. In between, the core
 * delivers room events to roomEvent, which keeps the remote track handles and emits signals. A
 * room may end or be deleted while one of its coroutines waits, so the code checks a QPointer
 * before it uses members again. Once ended_ is set the room cannot be connected again, and
 * forget() gives up its handles.
 */
#include "platform/livekit/livekit_media.h"

#include "ffi.pb.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcLiveKit)

namespace hv::livekit {
namespace proto = ::livekit::proto;
using namespace std::chrono_literals;

namespace {

// Limits the wait for a disconnect, and for a connect when media_ is null and cannot supply its
// own limit.
constexpr auto kRequestTimeout = 10s;
// The meter's pace: the engine renews the capture level every 11th 10 ms frame, so reading it
// more often would show nothing new. And how long one reading may take before it is skipped.
constexpr auto kLevelPeriod = 120ms;
// Timer ticks during a slow reading are skipped through levelBusy_: at 120 ms apart, about 16 of
// them fit into these two seconds.
constexpr auto kLevelTimeout = 2s;
// Key-provider settings of LiveKit's own SDKs, so that every client of the room derives the
// same frame keys from the shared key.
constexpr int kRatchetWindowSize = 16;
constexpr int kFailureTolerance = -1;
constexpr int kKeyRingSize = 16;
constexpr char kRatchetSalt[] = "LKFrameEncryptionKey";

void throwIfError(const std::string &error) {
  if (!error.empty()) throw VoiceMediaError(error);
}

}  // namespace

// ---- LiveKitRoom ----

LiveKitRoom::LiveKitRoom(LiveKitMedia &media, VoiceRoomOptions options, RoomSettings settings)
    : media_(&media), options_(std::move(options)), settings_(settings) {
  levelTimer_.setInterval(kLevelPeriod);
  QObject::connect(&levelTimer_, &QTimer::timeout, this, [this] { pollInputLevel(); });
}

// A destructor cannot await, so it sends the disconnect and lets forget() leave the handles with
// the core until that completes. If the request throws, closing stays empty and the handles are
// dropped at once.
LiveKitRoom::~LiveKitRoom() {
  std::optional<std::uint64_t> closing;
  if (room_ && !ended_ && Core::alive()) {
    // Nobody waits for this one: the core completes it on its own.
    proto::FfiRequest request;
    request.mutable_disconnect()->set_room_handle(room_.id());
    const std::uint64_t asyncId = Core::instance().nextAsyncId();
    request.mutable_disconnect()->set_request_async_id(asyncId);
    try {
      Core::instance().request(request);
      closing = asyncId;
    } catch (const VoiceMediaError &) {
    }
  }
  forget(closing);
}

// Gathers the room's handles into one vector. With closing, the vector moves to the core until
// that disconnect completes; without it, the handles are dropped on return. A repeated call finds
// zero ids and has nothing left to release.
void LiveKitRoom::forget(std::optional<std::uint64_t> closing) {
  levelTimer_.stop();
  std::vector<FfiHandle> handles = std::move(unsubscribed_);
  unsubscribed_.clear();
  for (auto &[sid, track] : tracks_) handles.push_back(std::move(track.handle));
  tracks_.clear();
  handles.push_back(std::move(micTrack_));
  handles.push_back(std::move(micSource_));
  handles.push_back(std::move(localParticipant_));
  // Read before the move, which leaves room_ at 0; the core finds the room by this number.
  const std::uint64_t room = room_.id();
  handles.push_back(std::move(room_));
  if (!room || !Core::alive()) return;
  // Without a pending disconnect the sink must still be unregistered, or the core would keep a
  // pointer to a room that may be deleted.
  if (closing)
    Core::instance().closeRoom(room, *closing, std::move(handles));
  else
    Core::instance().removeRoom(room);
}

// Fills room_ only after the connect has completed, so enableEncryption and setMicrophoneEnabled
// throw until then.
QCoro::Task<> LiveKitRoom::connect(QString url, QString token) {
  if (room_ || ended_) throw VoiceMediaError("a room connects once");
  Core &core = Core::instance();
  proto::FfiRequest request;
  auto *connect = request.mutable_connect();
  connect->set_url(url.toStdString());
  connect->set_token(token.toStdString());
  auto *options = connect->mutable_options();
  options->set_auto_subscribe(true);
  options->set_adaptive_stream(settings_.adaptiveStream);
  options->set_dynacast(settings_.dynacast);
  if (options_.sharedKey) {
    auto *encryption = options->mutable_encryption();
    encryption->set_encryption_type(proto::GCM);
    auto *keys = encryption->mutable_key_provider_options();
    keys->set_shared_key(options_.sharedKey->toStdString());
    keys->set_ratchet_window_size(kRatchetWindowSize);
    keys->set_ratchet_salt(kRatchetSalt);
    keys->set_failure_tolerance(kFailureTolerance);
    keys->set_key_ring_size(kKeyRingSize);
    keys->set_key_derivation_function(proto::PBKDF2);
  }
  const std::uint64_t asyncId = core.nextAsyncId();
  connect->set_request_async_id(asyncId);
  // The answer is not looked at: the outcome comes later, as the completion with the same asyncId.
  core.request(request);
  QPointer<LiveKitRoom> self(this);
  // A connect that completes after this gave up leaves its room at once (the core sees to it).
  auto connecting = core.completion(asyncId, media_ ? media_->connectTimeout() : kRequestTimeout);
  const proto::FfiEvent done = co_await connecting;
  const auto &callback = done.connect();
  if (callback.has_error()) throw VoiceMediaError(callback.error());
  if (!callback.has_result())
    throw VoiceMediaError("the media server did not accept the connection");
  const auto &result = callback.result();
  // The result hands over owned objects. Wrapping them at once means that a later throw still
  // drops them. Participants and publications are not kept, so their handles go straight back.
  FfiHandle roomHandle(result.room().handle().id());
  FfiHandle local(result.local_participant().handle().id());
  for (const auto &participant : result.participants()) {
    FfiHandle drop(participant.participant().handle().id());
    for (const auto &publication : participant.publications()) FfiHandle(publication.handle().id());
  }
  // The order of the test matters: if the room was deleted, self is null and ended_ must not be
  // read.
  if (!self || ended_) {
    // Ended while connecting: leave at once; the handles go with this scope. The core waits
    // for the ready signal after every connect and drops the room itself when none comes.
    proto::FfiRequest ready;
    ready.mutable_ready_for_room_event()->set_room_handle(roomHandle.id());
    core.request(ready);
    proto::FfiRequest bye;
    bye.mutable_disconnect()->set_room_handle(roomHandle.id());
    const std::uint64_t byeId = core.nextAsyncId();
    bye.mutable_disconnect()->set_request_async_id(byeId);
    core.request(bye);
    const std::uint64_t closing = roomHandle.id();
    std::vector<FfiHandle> handles;
    handles.push_back(std::move(roomHandle));
    handles.push_back(std::move(local));
    core.closeRoom(closing, byeId, std::move(handles));
    throw VoiceMediaError("the call ended while connecting");
  }
  room_ = std::move(roomHandle);
  localParticipant_ = std::move(local);
  // Registered before the ready signal, because dispatch does not keep events for a room without a
  // sink.
  core.addRoom(room_.id(), this);
  proto::FfiRequest ready;
  ready.mutable_ready_for_room_event()->set_room_handle(room_.id());
  core.request(ready);
}

// Nothing is awaited here: the request is synchronous, and a refusal surfaces when the task is
// awaited.
QCoro::Task<> LiveKitRoom::enableEncryption() {
  if (!room_) throw VoiceMediaError("not connected");
  proto::FfiRequest request;
  auto *e2ee = request.mutable_e2ee();
  e2ee->set_room_handle(room_.id());
  e2ee->mutable_manager_set_enabled()->set_enabled(true);
  Core::instance().request(request);
  co_return;
}

// Builds a chain of source, track and publication, in which the track needs the source's handle
// and the publish needs the track's. The first two are synchronous calls, the third is awaited.
// After a failure micPublished_ stays false, so the next enabling runs the chain again and
// replaces the leftover source and track.
QCoro::Task<> LiveKitRoom::publishMicrophone() {
  Core &core = Core::instance();
  if (!media_) throw VoiceMediaError("the media library has ended");
  const std::uint64_t platformAudio = media_->platformAudio();

  proto::FfiRequest sourceRequest;
  auto *source = sourceRequest.mutable_new_audio_source();
  source->set_type(proto::AUDIO_SOURCE_PLATFORM);
  source->set_platform_audio_handle(platformAudio);
  auto *processing = source->mutable_options();
  processing->set_echo_cancellation(settings_.echoCancellation);
  processing->set_noise_suppression(settings_.noiseSuppression);
  processing->set_auto_gain_control(settings_.autoGainControl);
  micSource_ = FfiHandle(core.request(sourceRequest).new_audio_source().source().handle().id());
  if (!micSource_) throw VoiceDeviceUnavailable("the microphone cannot be opened");

  proto::FfiRequest trackRequest;
  trackRequest.mutable_create_audio_track()->set_name("microphone");
  trackRequest.mutable_create_audio_track()->set_source_handle(micSource_.id());
  micTrack_ = FfiHandle(core.request(trackRequest).create_audio_track().track().handle().id());
  if (!micTrack_) throw VoiceDeviceUnavailable("the microphone track cannot be made");

  proto::FfiRequest publishRequest;
  auto *publish = publishRequest.mutable_publish_track();
  publish->set_local_participant_handle(localParticipant_.id());
  publish->set_track_handle(micTrack_.id());
  auto *options = publish->mutable_options();
  options->set_source(proto::SOURCE_MICROPHONE);
  options->set_dtx(settings_.dtx);
  options->set_red(settings_.red);
  const std::uint64_t asyncId = core.nextAsyncId();
  publish->set_request_async_id(asyncId);
  core.request(publishRequest);
  QPointer<LiveKitRoom> self(this);
  // When the wait times out the caller learns that publishing failed, yet the library may still
  // finish it. The late handler then takes the track back, so that the microphone does not go live
  // after a reported failure.
  auto publishing =
      core.completion(asyncId, media_->publishTimeout(), [self](const proto::FfiEvent &late) {
        // A room that has gone takes its tracks with it.
        if (self) self->unpublishLate(late);
      });
  const proto::FfiEvent done = co_await publishing;
  if (done.publish_track().has_error()) throw VoiceMediaError(done.publish_track().error());
  FfiHandle publication(done.publish_track().publication().handle().id());
  // room_ is empty if the room was closed during the wait; the flags must not be set for a track
  // that has gone.
  if (!self || !room_) throw VoiceMediaError("the call ended while publishing");
  micPublished_ = true;
  micOn_ = true;
  updateLevelPolling();
}

// Called through the core's settleLate for a publish whose waiter gave up. The track is named by
// its sid, because the publication handle is dropped soon after this returns. An exception from
// the request is caught and logged there.
void LiveKitRoom::unpublishLate(const proto::FfiEvent &late) {
  const auto &publish = late.publish_track();
  if (!publish.has_publication() || !room_ || !localParticipant_ || ended_) return;
  proto::FfiRequest request;
  auto *unpublish = request.mutable_unpublish_track();
  unpublish->set_local_participant_handle(localParticipant_.id());
  unpublish->set_track_sid(publish.publication().info().sid());
  unpublish->set_stop_on_unpublish(true);
  // Nobody waits for this id; its completion ends in settleLate, which finds nothing to drop.
  unpublish->set_request_async_id(Core::instance().nextAsyncId());
  Core::instance().request(request);
  qCWarning(lcLiveKit) << "a microphone publish completed after it was given up; unpublished";
}

void LiveKitRoom::setInputLevelWanted(bool wanted) {
  levelWanted_ = wanted;
  updateLevelPolling();
}

// The level is the capture level of the member's own track, from the media source's statistics
// (platform capture hands no frames to a track's own streams). A statistics report is made
// whole each time, so it is asked for only while someone looks at the level.
void LiveKitRoom::updateLevelPolling() {
  // Muting while the meter is open makes micOn_ false, which stops the timer and sends one 0.0 so
  // that the meter falls to rest. Calls that change nothing return below, without restarting the
  // timer or sending further zeros.
  const bool poll = levelWanted_ && micOn_ && micTrack_ && !ended_;
  if (poll == levelTimer_.isActive()) return;
  if (poll) {
    levelTimer_.start();
    return;
  }
  levelTimer_.stop();
  emit inputLevelChanged(0.0);
}

QCoro::Task<> LiveKitRoom::pollInputLevel() {
  // The timer does not wait for this coroutine, so levelBusy_ keeps a second reading from starting
  // while one is under way.
  if (levelBusy_ || !micTrack_ || !Core::alive()) co_return;
  levelBusy_ = true;
  QPointer<LiveKitRoom> self(this);
  Core &core = Core::instance();
  // Negative means that no reading was obtained, which the check at the end tells apart from
  // silence.
  double level = -1.0;
  try {
    proto::FfiRequest request;
    const std::uint64_t asyncId = core.nextAsyncId();
    request.mutable_get_stats()->set_track_handle(micTrack_.id());
    request.mutable_get_stats()->set_request_async_id(asyncId);
    core.request(request);
    auto waiting = core.completion(asyncId, kLevelTimeout);
    const proto::FfiEvent done = co_await waiting;
    for (const auto &stats : done.get_stats().stats()) {
      if (stats.has_media_source() && stats.media_source().has_audio() &&
          stats.media_source().audio().has_audio_level())
        level = stats.media_source().audio().audio_level();
    }
  } catch (const VoiceMediaError &) {
    // A missed reading only leaves the meter where it was.
  }
  // Checked before levelBusy_, a member of a room that may have been deleted during the wait.
  // Failed readings pass here too; otherwise the flag would stay set and block later readings.
  if (!self) co_return;
  levelBusy_ = false;
  // Polling may have stopped during the wait, and the 0.0 sent then must stay the last value. As
  // for the scale below, a level of 0.04 is shown as 0.3, and from about 0.45 up the result is
  // held at 1.0.
  if (level < 0.0 || !levelTimer_.isActive()) co_return;
  // Speech sits far below full scale; the square root spreads it over the meter.
  emit inputLevelChanged(std::min(1.0, std::sqrt(level) * 1.5));
}

// The first enabling publishes the microphone; disabling before that has nothing to do. Later
// calls mute or unmute the published track, which avoids another publish and its wait.
QCoro::Task<> LiveKitRoom::setMicrophoneEnabled(bool enabled) {
  if (!room_ || !localParticipant_) throw VoiceMediaError("not connected");
  if (!micPublished_) {
    if (!enabled) co_return;
    auto publishing = publishMicrophone();
    co_await std::move(publishing);
    co_return;
  }
  proto::FfiRequest request;
  request.mutable_local_track_mute()->set_track_handle(micTrack_.id());
  request.mutable_local_track_mute()->set_mute(!enabled);
  Core::instance().request(request);
  micOn_ = enabled;
  updateLevelPolling();
}

// tracks_ holds the tracks subscribed at present, so the sid of an unsubscribed track throws like
// an unknown one.
QCoro::Task<> LiveKitRoom::setTrackPlayback(QString trackSid, bool playing) {
  auto it = tracks_.find(trackSid);
  if (it == tracks_.end()) throw VoiceMediaError("no such track");
  proto::FfiRequest request;
  request.mutable_enable_remote_track()->set_track_handle(it->second.handle.id());
  request.mutable_enable_remote_track()->set_enabled(playing);
  Core::instance().request(request);
  co_return;
}

QCoro::Task<> LiveKitRoom::disconnect() {
  if (ended_) co_return;
  // Set before the first wait, so that a second call returns at once, the destructor sends no
  // further disconnect and a connect still under way leaves its room when it completes.
  ended_ = true;
  if (!room_) co_return;
  Core &core = Core::instance();
  proto::FfiRequest request;
  request.mutable_disconnect()->set_room_handle(room_.id());
  const std::uint64_t asyncId = core.nextAsyncId();
  request.mutable_disconnect()->set_request_async_id(asyncId);
  core.request(request);
  // Subscriptions that still come go with the room's close, not to this room.
  core.closeRoom(room_.id(), asyncId, {});
  QPointer<LiveKitRoom> self(this);
  bool closed = true;
  try {
    auto leaving = core.completion(asyncId, kRequestTimeout);
    co_await leaving;
  } catch (const VoiceMediaError &) {
    // Gone from the server's view either way once the handles are dropped.
    closed = false;
  }
  if (!self) co_return;
  // After the completion the handles can go at once. After a time-out they join those kept under
  // asyncId until the disconnect does complete.
  if (closed)
    forget();
  else
    forget(asyncId);
}

// Runs on the UI thread, called by Core::dispatch. An event may bring owned handles, and since the
// core leaves them to the sink, a new case must keep or drop what its event carries.
void LiveKitRoom::roomEvent(const proto::RoomEvent &event) {
  using Message = proto::RoomEvent;
  switch (event.message_case()) {
    case Message::kTrackSubscribed: {
      const auto &subscribed = event.track_subscribed();
      const auto &info = subscribed.track().info();
      const QString sid = QString::fromStdString(info.sid());
      const QString identity = QString::fromStdString(subscribed.participant_identity());
      const bool audio = info.kind() == proto::KIND_AUDIO;
      tracks_[sid] = RemoteTrack{FfiHandle(subscribed.track().handle().id()), identity, audio};
      emit trackSubscribed(identity, sid, audio);
      return;
    }
    case Message::kTrackUnsubscribed: {
      const auto &unsubscribed = event.track_unsubscribed();
      const QString sid = QString::fromStdString(unsubscribed.track_sid());
      auto it = tracks_.find(sid);
      // Read before the entry is erased; a sid that is not in the map is reported with audio
      // false.
      const bool audio = it != tracks_.end() && it->second.audio;
      if (it != tracks_.end()) {
        // Not dropped yet: a track handle has to outlast the room's close, for the reason given at
        // closeRoom, so it is held until forget().
        unsubscribed_.push_back(std::move(it->second.handle));
        tracks_.erase(it);
      }
      emit trackUnsubscribed(QString::fromStdString(unsubscribed.participant_identity()), sid,
                             audio);
      return;
    }
    case Message::kParticipantConnected: {
      FfiHandle participant(event.participant_connected().info().handle().id());
      emit participantConnected(
          QString::fromStdString(event.participant_connected().info().info().identity()));
      return;
    }
    case Message::kParticipantDisconnected:
      emit participantDisconnected(
          QString::fromStdString(event.participant_disconnected().participant_identity()));
      return;
    case Message::kTrackPublished:
      dropOwnedHandles(event);
      return;
    case Message::kActiveSpeakersChanged: {
      QStringList identities;
      for (const auto &identity : event.active_speakers_changed().participant_identities())
        identities << QString::fromStdString(identity);
      emit activeSpeakersChanged(identities);
      return;
    }
    case Message::kDisconnected:
      if (ended_) return;
      // Set before the signal, so that a slot reacting to it meets an ended room that has already
      // given up its handles.
      ended_ = true;
      forget();
      emit disconnected();
      return;
    default:
      // Kinds this room does not use may still carry owned objects (data, streams).
      dropOwnedHandles(event);
      return;
  }
}

// ---- LiveKitMedia ----

LiveKitMedia::LiveKitMedia(RoomSettings settings, QObject *parent)
    : VoiceMedia(parent), settings_(settings) {}

LiveKitMedia::~LiveKitMedia() = default;

std::unique_ptr<VoiceMediaRoom> LiveKitMedia::createRoom(const VoiceRoomOptions &options) {
  Core::instance();  // fails here, not in the middle of a join, when the library is missing
  return std::make_unique<LiveKitRoom>(*this, options, settings_);
}

// Opens the platform audio on the first call and returns the kept handle afterwards. After a
// failure nothing is kept, so the next call tries again.
std::uint64_t LiveKitMedia::platformAudio() {
  if (platformAudio_) return platformAudio_.id();
  proto::FfiRequest request;
  request.mutable_new_platform_audio();
  const auto response = Core::instance().request(request).new_platform_audio();
  if (response.has_error() || !response.has_platform_audio()) {
    // Should an error answer carry a handle all the same, it is given back; otherwise the id is 0
    // and nothing is dropped.
    FfiHandle drop(response.platform_audio().handle().id());
    throw VoiceDeviceUnavailable(response.error().empty() ? "no audio system" : response.error());
  }
  platformAudio_ = FfiHandle(response.platform_audio().handle().id());
  return platformAudio_.id();
}

// Reports a missing audio system, or an error in the answer, through unavailable with both lists
// empty. A device request that the core refuses still throws.
QCoro::Task<AudioDevices> LiveKitMedia::audioDevices() {
  AudioDevices devices;
  std::uint64_t handle = 0;
  try {
    handle = platformAudio();
  } catch (const VoiceMediaError &error) {
    devices.unavailable = QString::fromUtf8(error.what());
    co_return devices;
  }
  proto::FfiRequest request;
  request.mutable_get_audio_devices()->set_platform_audio_handle(handle);
  const auto response = Core::instance().request(request).get_audio_devices();
  if (!response.error().empty()) {
    devices.unavailable = QString::fromStdString(response.error());
    co_return devices;
  }
  auto read = [](const auto &list) {
    QList<AudioDevice> out;
    for (const auto &device : list) {
      // A device without a guid is identified by its position, so the one with index 2 gets the id
      // index:2.
      const QString id = device.guid().empty() ? QStringLiteral("index:%1").arg(device.index())
                                               : QString::fromStdString(device.guid());
      out.append(AudioDevice{id, QString::fromStdString(device.name())});
    }
    return out;
  };
  devices.inputs = read(response.recording_devices());
  devices.outputs = read(response.playout_devices());
  co_return devices;
}

// Opens the platform audio if needed, so a device can be chosen before a room exists. Error text
// in the answer becomes a VoiceMediaError; selectOutput works the same way for playback.
QCoro::Task<> LiveKitMedia::selectInput(QString deviceId) {
  proto::FfiRequest request;
  request.mutable_set_recording_device()->set_platform_audio_handle(platformAudio());
  request.mutable_set_recording_device()->set_device_id(deviceId.toStdString());
  throwIfError(Core::instance().request(request).set_recording_device().error());
  co_return;
}

QCoro::Task<> LiveKitMedia::selectOutput(QString deviceId) {
  proto::FfiRequest request;
  request.mutable_set_playout_device()->set_platform_audio_handle(platformAudio());
  request.mutable_set_playout_device()->set_device_id(deviceId.toStdString());
  throwIfError(Core::instance().request(request).set_playout_device().error());
  co_return;
}

}  // namespace hv::livekit
