/*
 * Runs the member's call in one voice room and publishes its state together with a model of the
 * participants. A join fetches a token from the service, creates a media room, connects it, turns
 * on encryption where the room needs it, opens the microphone and starts the timers. The media
 * room's signals then keep tracks, speakers and participants current until leave, a disconnection
 * or disposal ends the call. Since these steps suspend, attempt_ is raised by whatever starts or
 * ends a call, and a resumed join compares its own number with it before going on. The service and
 * the media server are told separately, so leaving normally addresses both.
 */
#include "state/voice_controller.h"

#include "core/api_exception.h"
#include "core/storage/secure_store.h"
#include "data/repositories/communication_repository.h"
#include "state/auth_controller.h"
#include "state/providers.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcVoice, "hv.voice", QtWarningMsg)

namespace hv {

namespace {

// Runs a step whose failure changes nothing for the member.
QCoro::Task<> ignoringFailure(QCoro::Task<> step) {
  // Callers may drop the returned task: a QCoro coroutine starts at once and runs to its end
  // without an awaiter, so a timer slot can use this.
  try {
    co_await std::move(step);
  } catch (...) {
  }
}

// Only the room and its participants come from the detail; the call flags keep their defaults.
// refreshParticipants therefore copies just these two fields into the live state.
VoiceState stateFromDetail(const Json &detail) {
  VoiceState state;
  state.room = VoiceRoom::fromJson(detail.contains("room") ? detail["room"] : Json::object());
  state.participants = VoiceParticipant::listFromJson(
      detail.contains("participants") ? detail["participants"] : Json());
  return state;
}

}  // namespace

// The role names must match the keys of the rows built in updateParticipantsModel.
VoiceController::VoiceController(Providers &providers, QString roomPublicId)
    : Notifier<VoiceState>(providers.clock()),
      providers_(providers),
      roomPublicId_(std::move(roomPublicId)),
      participantsModel_({"id", "name", "avatarUrl", "online", "kickable", "speaking"}) {}

// The callback registered in build touches the timers, room_ and tracks_, so disposal has to run
// here, while those members still exist.
VoiceController::~VoiceController() { dispose(); }

VoiceController::CallPhase VoiceController::phase() const {
  // A room once loaded stays shown while it reloads or a refresh fails.
  if (!value()) return hasError() ? CallPhase::Unavailable : CallPhase::Loading;
  if (value()->connected) return CallPhase::InCall;
  return value()->connecting ? CallPhase::Joining : CallPhase::Idle;
}

// Both loading and saving go through this name; changing the prefix would leave keys already
// stored out of reach.
QString VoiceController::storeKey(const QString &roomPublicId) {
  return QStringLiteral("hv.voice_e2e.") + roomPublicId;
}

// Each UTF-16 unit gives its low byte, so "A" becomes 0x41 and U+0416 becomes 0x16, and the result
// is as long as the trimmed text. Another encoding, such as UTF-8, would give different key bytes
// for text outside ASCII.
QByteArray VoiceController::keyBytes(const QString &key) {
  const QString trimmed = key.trimmed();
  QByteArray bytes;
  bytes.reserve(trimmed.size());
  for (const QChar unit : trimmed) bytes.append(char(unit.unicode() & 0xFF));
  return bytes;
}

bool VoiceController::signedIn() const {
  const AuthState *auth = providers_.authController().value();
  return auth && auth->status == AuthStatus::Authenticated;
}

bool VoiceController::timersRunning() const {
  return (heartbeat_ && heartbeat_->isActive()) || (refresh_ && refresh_->isActive());
}

QCoro::Task<VoiceState> VoiceController::build() {
  // Registered ahead of the sign-in check, so the cleanup is in place even when build throws
  // below.
  onDispose([this]() {
    // Makes a join that is still suspended stale, so it returns without publishing when it
    // resumes.
    ++attempt_;
    stopTimers();
    dropRoom();
    tracks_.clear();
    speaking_.clear();
    micBusy_ = false;
  });
  if (!signedIn()) throw ApiException(QStringLiteral("Требуется вход в клуб."), 401);
  QPointer<VoiceController> self(this);
  const quint64 generation = currentGeneration();
  auto loading = providers_.communicationRepository().voiceRoomDetail(roomPublicId_);
  const Json detail = co_await std::move(loading);
  // A changed generation means a newer build has taken over, so this detail must not become the
  // state.
  if (!self || generation != currentGeneration()) throw HolderDisposed();
  co_return stateFromDetail(detail);
}

void VoiceController::setState(AsyncValue<VoiceState> next) {
  // The base goes first because the model is built from value(); the other way round the rows
  // would show the previous state.
  Notifier<VoiceState>::setState(std::move(next));
  updateParticipantsModel();
}

void VoiceController::updateParticipantsModel() {
  const VoiceState *state = value();
  if (!state) {
    if (!hasValue()) participantsModel_.apply({});
    return;
  }
  const AuthState *auth = providers_.authController().value();
  // An absent id compares unequal to every participant and so excludes nobody. For a moderator
  // with id 3 in a room owned by 7, participants 3 and 7 are not kickable and 9 is; without a
  // known owner only 3 is excluded.
  const std::optional<qint64> me =
      auth && auth->user ? std::optional<qint64>(auth->user->id) : std::nullopt;
  const std::optional<qint64> owner =
      state->room.owner ? std::optional<qint64>(state->room.owner->id) : std::nullopt;
  QList<KeyedListModel::Row> rows;
  for (const VoiceParticipant &p : state->participants) {
    const bool kickable = state->room.canModerate && p.id != owner && p.id != me;
    // The media room names speakers by identity text, matched here against the decimal id:
    // participant 42 speaks when "42" is in the set.
    const bool speaking = state->connected && speaking_.contains(QString::number(p.id));
    rows.append({QString::number(p.id),
                 {{"id", p.id},
                  {"name", p.name},
                  {"avatarUrl", p.avatarUrl.value_or(QString())},
                  {"online", p.online},
                  {"kickable", kickable},
                  {"speaking", speaking}}});
  }
  participantsModel_.apply(std::move(rows));
}

// ---- joining ----

QCoro::Task<> VoiceController::join(QString key) {
  const VoiceState *current = value();
  // One join at a time: a second one (Enter in the key field while the first connects) is
  // dropped rather than leaving the first call's room behind.
  if (!current || current->connecting) co_return;
  const QString trimmed = key.trimmed();
  // The length is that of the trimmed key, so surrounding spaces do not count. The throw comes
  // before attempt_ and the state change, so a short key leaves everything as it was.
  if (current->room.isE2e && trimmed.size() < kMinKeyLength)
    throw ApiException(voice_texts::kKeyTooShort, 403);
  const quint64 attempt = ++attempt_;
  VoiceState joining = *current;
  // Published before the first suspension: this flag is what turns a second join away.
  joining.connecting = true;
  joining.error.reset();
  publish(joining);
  auto running = runJoin(attempt, current->room.isE2e ? trimmed : QString());
  co_await std::move(running);
}

QCoro::Task<> VoiceController::runJoin(quint64 attempt, QString key) {
  QPointer<VoiceController> self(this);
  // self is tested first because attempt_ belongs to the holder. If this join is attempt 4 and
  // leave raises the counter to 5 while it waits, the next test ends it. The test follows every
  // wait below, before the holder is touched again.
  auto stale = [&self, this, attempt]() { return !self || attempt != attempt_; };
  const VoiceState start = *value();
  const bool encrypted = start.room.isE2e;
  VoiceMediaRoom *created = nullptr;
  // From the token on, the service counts the member in the call until told otherwise.
  bool seated = false;
  try {
    auto tokenLoad = providers_.communicationRepository().voiceToken(roomPublicId_);
    const VoiceToken token = co_await std::move(tokenLoad);
    seated = true;
    // Whoever made the attempt stale (leave, dispose, the media server ending it) tells the
    // service itself.
    if (stale()) co_return;

    VoiceMedia *media = providers_.voiceMedia();
    if (!media) throw VoiceMediaError("no media library");
    VoiceRoomOptions options;
    if (encrypted) options.sharedKey = keyBytes(key);
    // join does not refuse a member who is already connected, so a room from the earlier call may
    // still be held here.
    dropRoom();
    room_ = media->createRoom(options);
    created = room_.get();
    // Bound before connecting, so that signals raised during the connection are not missed.
    bindRoom(created);

    auto connecting = created->connect(token.url, token.token);
    co_await std::move(connecting);
    // Whoever made this attempt stale has dropped its room as well.
    if (stale()) co_return;
    // Encryption is switched on before the microphone, so that no speech is published ahead of it.
    // A failure here ends the join, unlike one of the microphone.
    if (encrypted) {
      auto encrypting = created->enableEncryption();
      co_await std::move(encrypting);
      if (stale()) co_return;
    }

    std::optional<QString> micNotice;
    // Without a microphone the member still joins, muted and able to listen; the notice tells them
    // why.
    try {
      auto microphone = created->setMicrophoneEnabled(true);
      co_await std::move(microphone);
    } catch (const VoiceDeviceUnavailable &) {
      micNotice = voice_texts::kNoAudioDevices;
    } catch (...) {
      micNotice = voice_texts::kMicrophoneUnavailable;
    }
    if (stale()) co_return;

    startTimers();
    // The state is read again because a participant event may have refreshed the room and its
    // people during the connection; start serves only when no value is left.
    VoiceState next = value() ? *value() : start;
    next.connecting = false;
    next.connected = true;
    next.e2eeEnabled = next.room.isE2e;
    next.muted = micNotice.has_value();
    next.error.reset();
    publish(next);
    // Sent after publishing, so a listener already finds the call connected and muted.
    if (micNotice) emit notice(*micNotice);
    refreshParticipants();
  } catch (...) {
    // A stale attempt's failure is nobody's concern: what ended it has set the state.
    if (stale()) co_return;
    // This attempt is the current one: any room here is its own or one it superseded, and
    // none of them may stay connected behind "not connected".
    const bool hadRoom = room_ != nullptr;
    stopTimers();
    tracks_.clear();
    dropRoom();
    // A refused token with no room held tells the service nothing, since no seat was taken. A
    // failed connection comes after the token, so seated is true and the service is told. hadRoom
    // covers an earlier call's room dropped just above, even if the new token was refused.
    if (seated || hadRoom) {
      auto telling = tellServiceLeft();
      Q_UNUSED(telling);
    }
    QString message = voice_texts::kConnectFailed;
    // Rethrowing inside the handler sorts the failure by type: the service's own message is shown
    // to the member, while other exceptions are logged and shown as the general text.
    try {
      throw;
    } catch (const ApiException &e) {
      message = e.message();
    } catch (const std::exception &e) {
      qCWarning(lcVoice) << "join failed:" << e.what();
    } catch (...) {
    }
    VoiceState failed = value() ? *value() : start;
    failed.connecting = false;
    failed.connected = false;
    failed.error = message;
    publish(failed);
    // The inner handlers have finished, so this passes on the original failure, and join's caller
    // learns of it after the state shows it.
    throw;
  }
}

// Each connection carries the room it was made for, and the handlers compare it with room_, so a
// signal from a replaced room changes nothing.
void VoiceController::bindRoom(VoiceMediaRoom *room) {
  connect(room, &VoiceMediaRoom::trackSubscribed, this,
          [this, room](const QString &, const QString &sid, bool audio) {
            onTrackSubscribed(room, sid, audio);
          });
  connect(room, &VoiceMediaRoom::trackUnsubscribed, this,
          [this, room](const QString &, const QString &sid, bool audio) {
            onTrackUnsubscribed(room, sid, audio);
          });
  auto refreshOnEvent = [this, room](const QString &) {
    if (room == room_.get()) refreshParticipants();
  };
  connect(room, &VoiceMediaRoom::participantConnected, this, refreshOnEvent);
  connect(room, &VoiceMediaRoom::participantDisconnected, this, refreshOnEvent);
  connect(room, &VoiceMediaRoom::disconnected, this, [this, room]() { onRoomDisconnected(room); });
  connect(room, &VoiceMediaRoom::activeSpeakersChanged, this,
          [this, room](const QStringList &identities) {
            if (room != room_.get()) return;
            // The set is replaced as a whole: whoever is missing from the new list has stopped
            // speaking. Only the model is renewed, with no new state published.
            speaking_ = QSet<QString>(identities.begin(), identities.end());
            updateParticipantsModel();
          });
  connect(room, &VoiceMediaRoom::inputLevelChanged, this, [this, room](double level) {
    // qFuzzyCompare is relative and unfit for comparing with zero, hence the shift by one: 0.0
    // against 0.2 is compared as 1.0 against 1.2 and passes as a change, while two zeros count as
    // equal.
    if (room != room_.get() || qFuzzyCompare(level + 1.0, inputLevel_ + 1.0)) return;
    inputLevel_ = level;
    emit inputLevelChanged();
  });
  // Watchers may have been added before this room existed; later the room is told only when the
  // count leaves or reaches zero.
  room->setInputLevelWanted(levelWatchers_ > 0);
}

void VoiceController::addInputLevelWatcher() {
  // Only the first watcher switches the measuring on. With two watchers, removing one keeps it
  // running and removing the second stops it.
  if (++levelWatchers_ == 1 && room_) room_->setInputLevelWanted(true);
}

void VoiceController::removeInputLevelWatcher() {
  // A surplus removal is ignored, so the count cannot fall below zero and swallow a later watcher.
  if (levelWatchers_ == 0) return;
  if (--levelWatchers_ == 0 && room_) room_->setInputLevelWanted(false);
}

void VoiceController::dropRoom() {
  if (!room_) return;
  // room_ is emptied before anything is emitted, so a slot that runs from here already finds no
  // room. Disconnecting next keeps the old room's remaining signals from reaching this holder.
  std::unique_ptr<VoiceMediaRoom> old = std::move(room_);
  disconnect(old.get(), nullptr, this, nullptr);
  // Its destructor leaves the call without waiting; a room still inside one of its own
  // signals goes once that returns.
  old.release()->deleteLater();
  speaking_.clear();
  if (inputLevel_ != 0.0) {
    inputLevel_ = 0.0;
    emit inputLevelChanged();
  }
}

void VoiceController::startTimers() {
  // Ends the timers of an earlier call, so one heartbeat and one refresh run at a time.
  stopTimers();
  heartbeat_ = clock().createTimer();
  connect(heartbeat_.get(), &HvTimer::timeout, this, [this]() {
    ignoringFailure(providers_.communicationRepository().heartbeat(roomPublicId_));
  });
  heartbeat_->start(kHeartbeatPeriod, false);
  refresh_ = clock().createTimer();
  connect(refresh_.get(), &HvTimer::timeout, this, [this]() { refreshParticipants(); });
  refresh_->start(kRefreshPeriod, false);
}

void VoiceController::stopTimers() {
  // Destroying the timers, not just stopping them, is why timersRunning tests the pointers first.
  heartbeat_.reset();
  refresh_.reset();
}

// ---- room events ----

void VoiceController::onTrackSubscribed(VoiceMediaRoom *room, const QString &sid, bool audio) {
  if (room != room_.get() || !audio) return;
  // toggleDeafen walks this list, so a track announced twice must be in it once.
  if (!tracks_.contains(sid)) tracks_.append(sid);
  // The media library plays a new track at once, so a deafened call stops it right away.
  ignoringFailure(room->setTrackPlayback(sid, !deafened()));
}

void VoiceController::onTrackUnsubscribed(VoiceMediaRoom *room, const QString &sid, bool audio) {
  if (room != room_.get() || !audio) return;
  tracks_.removeAll(sid);
  // The track is gone with its subscription: there is no playback left to stop.
}

void VoiceController::onRoomDisconnected(VoiceMediaRoom *room) {
  if (room != room_.get()) return;
  // The disconnection can arrive while a join is still waiting; raising the counter keeps that
  // join from later publishing a connected state.
  ++attempt_;
  stopTimers();
  tracks_.clear();
  dropRoom();
  if (const VoiceState *state = value()) {
    VoiceState next = *state;
    next.connected = false;
    next.connecting = false;
    publish(next);
  }
  // Ended by the media server (kicked, room ended, network lost): the service still counts
  // the member in until told.
  auto telling = tellServiceLeft();
  Q_UNUSED(telling);
}

QCoro::Task<> VoiceController::tellServiceLeft() {
  QPointer<VoiceController> self(this);
  // The refresh follows the leave request so that the detail is fetched after the service was
  // told. A failed request is swallowed and the refresh still runs.
  auto leaving = providers_.communicationRepository().leaveVoice(roomPublicId_);
  try {
    co_await std::move(leaving);
  } catch (...) {
  }
  if (!self) co_return;
  auto refreshing = refreshParticipants();
  co_await std::move(refreshing);
}

// ---- the member's actions ----

QCoro::Task<> VoiceController::refreshParticipants() {
  if (!value()) co_return;
  QPointer<VoiceController> self(this);
  const quint64 generation = currentGeneration();
  Json detail;
  try {
    auto loading = providers_.communicationRepository().voiceRoomDetail(roomPublicId_);
    detail = co_await std::move(loading);
  } catch (...) {
    // A failed request keeps the participants last shown and publishes no error.
    co_return;
  }
  // A rebuild meanwhile (a sign-out, a reload) owns the state now, and an error it
  // published is not replaced by a detail fetched before it.
  if (!self || generation != currentGeneration() || !value() || hasError()) co_return;
  const VoiceState fresh = stateFromDetail(detail);
  // Starts from the state as it is now, not as it was before the request, so a mute or deafen made
  // meanwhile survives; only room and participants are replaced.
  VoiceState next = *value();
  next.room = fresh.room;
  next.participants = fresh.participants;
  publish(next);
}

QCoro::Task<> VoiceController::leave(bool disconnectOnly) {
  // Raised before the first wait, so a join in progress is already stale while the room is being
  // disconnected.
  ++attempt_;
  stopTimers();
  tracks_.clear();
  QPointer<VoiceController> self(this);
  if (room_) {
    // The local owner keeps the room alive through the wait even if the holder goes, and room_ is
    // empty meanwhile. Unlike dropRoom, this waits for the disconnection before the service is
    // told.
    std::unique_ptr<VoiceMediaRoom> room = std::move(room_);
    disconnect(room.get(), nullptr, this, nullptr);
    speaking_.clear();
    inputLevel_ = 0.0;
    emit inputLevelChanged();
    try {
      auto leaving = room->disconnect();
      co_await std::move(leaving);
    } catch (...) {
    }
    room.release()->deleteLater();
  }
  if (!self) co_return;
  // endRoom passes true: the service has just ended the room itself and needs no leave request.
  if (!disconnectOnly) {
    try {
      auto telling = providers_.communicationRepository().leaveVoice(roomPublicId_);
      co_await std::move(telling);
    } catch (...) {
    }
  }
  if (!self) co_return;
  if (const VoiceState *state = value()) {
    VoiceState next = *state;
    next.connected = false;
    next.connecting = false;
    publish(next);
  }
}

QCoro::Task<> VoiceController::toggleMute() {
  const VoiceState *state = value();
  // A press while the microphone is still switching is dropped, so the label always tells
  // what the microphone does.
  if (!state || !room_ || micBusy_) co_return;
  const bool newMuted = !state->muted;
  VoiceMediaRoom *room = room_.get();
  QPointer<VoiceController> self(this);
  micBusy_ = true;
  std::exception_ptr failure;
  try {
    auto switching = room->setMicrophoneEnabled(!newMuted);
    co_await std::move(switching);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // Cleared before the failure is passed on; otherwise one failed switch would make every later
  // press be dropped.
  micBusy_ = false;
  if (failure) std::rethrow_exception(failure);
  // After the wait room may point to a deleted object, so it is only compared, never used. If the
  // call changed, its mute state is left alone.
  if (room != room_.get() || !value()) co_return;
  VoiceState next = *value();
  next.muted = newMuted;
  publish(next);
}

QCoro::Task<> VoiceController::toggleDeafen() {
  const VoiceState *state = value();
  if (!state) co_return;
  const bool newDeafened = !state->deafened;
  QPointer<VoiceController> self(this);
  // Without a room only the flag changes; onTrackSubscribed applies it to tracks that arrive
  // later.
  if (VoiceMediaRoom *room = room_.get()) {
    // A copy, because tracks may come and go during the waits in the loop.
    const QStringList tracks = tracks_;
    for (const QString &sid : tracks) {
      auto switching = room->setTrackPlayback(sid, !newDeafened);
      try {
        co_await std::move(switching);
      } catch (...) {
      }
      // Once the call's room has changed the pointer may no longer be used, so the remaining
      // tracks are skipped.
      if (!self || room != room_.get()) break;
    }
  }
  if (!self || !value()) co_return;
  VoiceState next = *value();
  next.deafened = newDeafened;
  publish(next);
}

QCoro::Task<> VoiceController::kick(qint64 userId) {
  auto kicking = providers_.communicationRepository().kickVoice(roomPublicId_, userId);
  co_await std::move(kicking);
  auto refreshing = refreshParticipants();
  co_await std::move(refreshing);
}

QCoro::Task<> VoiceController::endRoom() {
  QPointer<VoiceController> self(this);
  auto ending = providers_.communicationRepository().endVoice(roomPublicId_);
  // A refusal by the service leaves through here, before leave, so the member's own call goes on.
  co_await std::move(ending);
  if (!self) co_return;
  auto leaving = leave(true);
  co_await std::move(leaving);
  if (!self) co_return;
  auto refreshing = refreshParticipants();
  co_await std::move(refreshing);
}

QCoro::Task<QString> VoiceController::loadStoredE2eeKey() {
  auto reading = providers_.secureStore().read(storeKey(roomPublicId_));
  const std::optional<QString> stored = co_await std::move(reading);
  // No stored key reads as an empty text, so the caller cannot tell it from a stored empty one.
  co_return stored.value_or(QString());
}

QCoro::Task<> VoiceController::saveE2eeKey(QString key) {
  // The key is stored as given; join and keyBytes do the trimming when it is used.
  auto writing = providers_.secureStore().write(storeKey(roomPublicId_), key);
  co_await std::move(writing);
}

}  // namespace hv
