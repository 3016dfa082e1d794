/*
 * Loads the LiveKit FFI library, sends it protobuf requests and turns its completion events into
 * something a coroutine can await. A caller takes an id from nextAsyncId, puts it in a request,
 * sends that and awaits completion() for the same id. Events arrive in onEvent on the library's
 * threads, are queued to the UI thread and sorted by dispatch: room events go to the registered
 * sink, completions to finishWait, which resumes the waiter. The maps of waiters, time-outs and
 * rooms have no lock, so they must be touched on the UI thread alone.
 */
#include "platform/livekit/livekit_core.h"

#include "core/voice/voice_media.h"

#include "ffi.pb.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QTimerEvent>

#include <atomic>
#include <cmath>

Q_LOGGING_CATEGORY(lcLiveKit, "hv.livekit", QtWarningMsg)

namespace hv::livekit {
namespace proto = ::livekit::proto;

namespace {

using EventCallback = void (*)(const std::uint8_t *, std::size_t);
using InitializeFn = void (*)(EventCallback, bool, const char *, const char *);
using RequestFn = std::uint64_t (*)(const std::uint8_t *, std::size_t, const std::uint8_t **,
                                    std::size_t *);
using DropFn = bool (*)(std::uint64_t);
using DisposeFn = void (*)();

struct Library {
  QLibrary library;
  InitializeFn initialize = nullptr;
  RequestFn request = nullptr;
  DropFn drop = nullptr;
  DisposeFn dispose = nullptr;
};

// Written on the UI thread before the library starts its threads and cleared before it is
// disposed; read by those threads.
std::atomic<Core *> gCore{nullptr};
std::atomic<bool> gAlive{false};
// Set by instance() and left in place after disposal, so a non-null pointer does not mean that the
// library may still be called; gAlive tells that.
Library *gLibrary = nullptr;

// Lists paths in order of preference: beside the executable, then the directory set at build time,
// if one was. The first needs an application object, without which applicationDirPath() has no
// answer.
QStringList libraryCandidates() {
#if defined(Q_OS_WIN)
  const QString file = QStringLiteral("livekit_ffi.dll");
#else
  const QString file = QStringLiteral("liblivekit_ffi.so");
#endif
  QStringList candidates;
  if (QCoreApplication::instance())
    candidates << QDir(QCoreApplication::applicationDirPath()).filePath(file);
#ifdef HV_LIVEKIT_FFI_DIR
  candidates << QDir(QStringLiteral(HV_LIVEKIT_FFI_DIR)).filePath(file);
#endif
  return candidates;
}

// The library's own log lines may carry the connection URL with its token.
QString redacted(QString text) {
  // The value runs up to the next &, white space or quote, so access_token=abc&x=1 becomes
  // access_token=…&x=1.
  static const QRegularExpression token(QStringLiteral("(access_token=)[^&\\s\"]+"));
  static const QRegularExpression jwt(QStringLiteral("eyJ[\\w-]+\\.[\\w-]+\\.[\\w-]+"));
  text.replace(token, QStringLiteral("\\1…"));
  text.replace(jwt, QStringLiteral("…"));
  return text;
}

}  // namespace

FfiHandle &FfiHandle::operator=(FfiHandle &&other) noexcept {
  // Without this check a move onto itself would drop the handle that is still in use.
  if (this != &other) {
    reset();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

// Zero means no handle, so a second reset does nothing. Once the library is disposed the id is
// forgotten without a drop call, which lets owners outlive it.
void FfiHandle::reset() {
  if (id_ != 0 && gAlive.load() && gLibrary) gLibrary->drop(id_);
  id_ = 0;
}

// The static pointer is set after loading and resolving succeed, so a failed first call can be
// repeated, while a call after disposal throws instead of loading again.
Core &Core::instance() {
  static Core *core = nullptr;
  if (core) {
    if (!gAlive.load()) throw VoiceMediaError("the media library has ended");
    return *core;
  }
  auto library = std::make_unique<Library>();
  QStringList tried;
  for (const QString &candidate : libraryCandidates()) {
    library->library.setFileName(candidate);
    if (library->library.load()) break;
    tried << library->library.errorString();
  }
  if (!library->library.isLoaded())
    throw VoiceMediaError(
        ("the media library cannot be loaded: " + tried.join(QStringLiteral("; "))).toStdString());
  library->initialize =
      reinterpret_cast<InitializeFn>(library->library.resolve("livekit_ffi_initialize"));
  library->request = reinterpret_cast<RequestFn>(library->library.resolve("livekit_ffi_request"));
  library->drop = reinterpret_cast<DropFn>(library->library.resolve("livekit_ffi_drop_handle"));
  library->dispose = reinterpret_cast<DisposeFn>(library->library.resolve("livekit_ffi_dispose"));
  if (!library->initialize || !library->request || !library->drop || !library->dispose)
    throw VoiceMediaError("the media library lacks its entry points");

  gLibrary = library.release();
  core = new Core;
  // Both globals are set before initialize, because the library's threads may call onEvent as soon
  // as they start, and it discards events while gCore is null.
  gCore.store(core);
  gAlive.store(true);
  gLibrary->initialize(&Core::onEvent, true, "cpp", "1.2.1");
  // Before static objects end: the library's threads must stop while what they call lives.
  qAddPostRoutine(&Core::postRoutine);
  return *core;
}

bool Core::alive() { return gAlive.load(); }

Core::Core() = default;

Core::~Core() { disposeLibrary(); }

void Core::postRoutine() {
  if (Core *core = gCore.load()) core->disposeLibrary();
}

// The body runs once, whether the post routine or the destructor comes first, since exchange
// returns the earlier value. With gAlive already false, the handles released by clearing the maps
// are forgotten, not dropped into a disposed library.
void Core::disposeLibrary() {
  if (!gAlive.exchange(false)) return;
  gCore.store(nullptr);
  gLibrary->dispose();
  closing_.clear();
  closingHandles_.clear();
  // Anyone still waiting learns that nothing will come.
  for (const auto &[timer, id] : timeouts_) killTimer(timer);
  timeouts_.clear();
  // Moved out first, because a resumed coroutine may run code that reaches this object again. The
  // waiters' slots are still null, so their await_resume throws.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto &[id, waiter] : waiters) waiter.handle.resume();
}

proto::FfiResponse Core::request(const proto::FfiRequest &request) {
  if (!gAlive.load()) throw VoiceMediaError("the media library has ended");
  if (request.has_get_stats()) ++statsRequests_;
  const std::string bytes = request.SerializeAsString();
  const std::uint8_t *data = nullptr;
  std::size_t length = 0;
  const std::uint64_t handle = gLibrary->request(
      reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), &data, &length);
  if (handle == 0) throw VoiceMediaError("the media library refused a request");
  proto::FfiResponse response;
  // Parsed before the drop below, since the buffer goes with its handle. The drop comes before the
  // check, so an unreadable answer does not leak the handle.
  const bool parsed = response.ParsePartialFromArray(data, static_cast<int>(length));
  gLibrary->drop(handle);
  if (!parsed) throw VoiceMediaError("the media library answered something unreadable");
  return response;
}

Core::Completion Core::completion(std::uint64_t asyncId, std::chrono::milliseconds timeout,
                                  LateHandler late) {
  return Completion(*this, asyncId, timeout, std::move(late));
}

// With the library gone no event can come, so the coroutine goes straight to await_resume, which
// finds no result and throws.
bool Core::Completion::await_ready() { return !gAlive.load(); }

// Completions are queued to the UI thread, so none can arrive before this registration as long as
// the caller does not return to the event loop between its request and the co_await. The waiter
// points at result_, so this object must stay alive while the coroutine is suspended.
void Core::Completion::await_suspend(std::coroutine_handle<> handle) {
  const int timer = core_.startTimer(timeout_);
  core_.waiters_[asyncId_] = Waiter{handle, &result_, std::move(late_), timer};
  core_.timeouts_[timer] = asyncId_;
}

proto::FfiEvent Core::Completion::await_resume() {
  if (!result_) throw VoiceMediaError("the media library did not complete a request");
  return std::move(*result_);
}

// From here on the room's sink gets no more events. A second call with the same asyncId adds to
// the handles already kept, as when a room closes with none and hands over its own after a
// time-out.
void Core::closeRoom(std::uint64_t roomHandle, std::uint64_t asyncId,
                     std::vector<FfiHandle> handles) {
  rooms_.erase(roomHandle);
  closing_[roomHandle] = asyncId;
  auto &kept = closingHandles_[asyncId];
  for (auto &handle : handles) kept.push_back(std::move(handle));
}

void Core::finishWait(std::uint64_t asyncId, std::shared_ptr<proto::FfiEvent> event) {
  if (event && event->has_disconnect()) {
    // The room has closed: what waited for that goes now.
    std::erase_if(closing_, [asyncId](const auto &entry) { return entry.second == asyncId; });
    closingHandles_.erase(asyncId);
  }
  auto it = waiters_.find(asyncId);
  if (it == waiters_.end()) {
    // Its waiter gave up, or nobody ever waited: what the completion carries is nobody's.
    if (event) settleLate(asyncId, *event);
    return;
  }
  // Taken out of the map before the resume, because the coroutine may start a new wait at once and
  // change the map under the iterator.
  Waiter waiter = std::move(it->second);
  waiters_.erase(it);
  // After a time-out, timerEvent has already killed the timer and removed its entry; erase then
  // returns 0 and the id is left alone.
  if (timeouts_.erase(waiter.timer)) killTimer(waiter.timer);
  *waiter.slot = std::move(event);
  waiter.handle.resume();
}

void Core::timerEvent(QTimerEvent *event) {
  auto it = timeouts_.find(event->timerId());
  if (it == timeouts_.end()) return QObject::timerEvent(event);
  const std::uint64_t asyncId = it->second;
  killTimer(it->first);
  timeouts_.erase(it);
  giveUp(asyncId);
}

// Moves the handler to late_ before finishWait removes the waiter that holds it. An entry is made
// even without a handler, so that settleLate can count the late completion. The null event makes
// await_resume throw.
void Core::giveUp(std::uint64_t asyncId) {
  auto it = waiters_.find(asyncId);
  if (it == waiters_.end()) return;
  if (it->second.late)
    late_[asyncId] = std::move(it->second.late);
  else
    late_[asyncId] = nullptr;
  finishWait(asyncId, nullptr);
}

void Core::settleLate(std::uint64_t asyncId, const proto::FfiEvent &event) {
  LateHandler late;
  if (auto it = late_.find(asyncId); it != late_.end()) {
    late = std::move(it->second);
    late_.erase(it);
    ++lateCompletions_;
  }
  if (late) {
    // A failing handler must not keep the handles below from being dropped, nor let its exception
    // out into the event loop.
    try {
      late(event);
    } catch (const std::exception &e) {
      qCWarning(lcLiveKit) << "a late completion could not be settled:" << e.what();
    }
  }
  // Whatever the handler kept it took over by its own handle copy; the rest goes back.
  if (event.has_connect() && event.connect().has_result()) {
    const auto &result = event.connect().result();
    FfiHandle room(result.room().handle().id());
    FfiHandle local(result.local_participant().handle().id());
    for (const auto &participant : result.participants()) {
      FfiHandle drop(participant.participant().handle().id());
      for (const auto &publication : participant.publications())
        FfiHandle(publication.handle().id());
    }
    // Nobody uses this room: the core waits for the ready signal after every connect, and
    // the room leaves the media server at once instead of sitting there as the member.
    if (room && gAlive.load()) {
      try {
        proto::FfiRequest ready;
        ready.mutable_ready_for_room_event()->set_room_handle(room.id());
        request(ready);
        proto::FfiRequest bye;
        bye.mutable_disconnect()->set_room_handle(room.id());
        const std::uint64_t byeId = nextAsyncId();
        bye.mutable_disconnect()->set_request_async_id(byeId);
        request(bye);
        const std::uint64_t closing = room.id();
        std::vector<FfiHandle> handles;
        handles.push_back(std::move(room));
        handles.push_back(std::move(local));
        closeRoom(closing, byeId, std::move(handles));
      } catch (const VoiceMediaError &) {
      }
    }
  } else if (event.has_publish_track() && event.publish_track().has_publication()) {
    FfiHandle publication(event.publish_track().publication().handle().id());
  }
}

// On one of the library's threads: decode, give back audio frame buffers here (the program
// opens no audio streams; nothing should sit on the UI thread holding samples), and hand
// everything else to the UI thread.
void Core::onEvent(const std::uint8_t *data, std::size_t length) {
  Core *core = gCore.load();
  if (!core) return;
  auto event = std::make_shared<proto::FfiEvent>();
  if (!event->ParsePartialFromArray(data, static_cast<int>(length))) return;
  if (event->has_audio_stream_event()) {
    const auto &stream = event->audio_stream_event();
    if (stream.has_frame_received() && gAlive.load())
      gLibrary->drop(stream.frame_received().frame().handle().id());
    return;
  }
  // The lambda shares ownership of the decoded event, so nothing depends on the library's buffer
  // once this callback returns.
  QMetaObject::invokeMethod(
      core, [core, event] { core->dispatch(event); }, Qt::QueuedConnection);
}

void dropOwnedHandles(const proto::RoomEvent &event) {
  using Message = proto::RoomEvent;
  // Stays 0 for kinds not listed, and also when a submessage is missing, since its getters give
  // defaults; the FfiHandle at the end then drops nothing.
  std::uint64_t id = 0;
  switch (event.message_case()) {
    case Message::kParticipantConnected:
      id = event.participant_connected().info().handle().id();
      break;
    case Message::kTrackPublished:
      id = event.track_published().publication().handle().id();
      break;
    case Message::kTrackSubscribed:
      id = event.track_subscribed().track().handle().id();
      break;
    case Message::kDataPacketReceived:
      if (event.data_packet_received().has_user())
        id = event.data_packet_received().user().data().handle().id();
      break;
    case Message::kByteStreamOpened:
      id = event.byte_stream_opened().reader().handle().id();
      break;
    case Message::kTextStreamOpened:
      id = event.text_stream_opened().reader().handle().id();
      break;
    case Message::kDataTrackPublished:
      id = event.data_track_published().track().handle().id();
      break;
    default:
      break;
  }
  FfiHandle drop(id);
}

void Core::dispatch(const std::shared_ptr<proto::FfiEvent> &event) {
  using Message = proto::FfiEvent;
  switch (event->message_case()) {
    case Message::kRoomEvent: {
      const auto &roomEvent = event->room_event();
      if (auto it = rooms_.find(roomEvent.room_handle()); it != rooms_.end())
        return it->second->roomEvent(roomEvent);
      // Without a sink the room is closing or unknown. A newly subscribed track of a closing room
      // is kept until the disconnect completes; other owned objects are dropped now.
      auto closing = closing_.find(roomEvent.room_handle());
      if (closing != closing_.end() && roomEvent.has_track_subscribed())
        closingHandles_[closing->second].emplace_back(
            roomEvent.track_subscribed().track().handle().id());
      else
        dropOwnedHandles(roomEvent);
      return;
    }
    case Message::kConnect:
      return finishWait(event->connect().async_id(), event);
    case Message::kDisconnect:
      return finishWait(event->disconnect().async_id(), event);
    case Message::kPublishTrack:
      return finishWait(event->publish_track().async_id(), event);
    case Message::kUnpublishTrack:
      return finishWait(event->unpublish_track().async_id(), event);
    case Message::kDispose:
      return finishWait(event->dispose().async_id(), event);
    case Message::kGetStats:
      return finishWait(event->get_stats().async_id(), event);
    case Message::kLogs:
      for (const auto &record : event->logs().records()) {
        // Higher values are less severe here, so errors and warnings pass.
        if (record.level() > proto::LOG_WARN) continue;
        qCWarning(lcLiveKit).noquote() << QString::fromStdString(record.target())
                                       << redacted(QString::fromStdString(record.message()));
      }
      return;
    case Message::kPanic:
      qCCritical(lcLiveKit).noquote()
          << "media library panic:" << redacted(QString::fromStdString(event->panic().message()));
      return;
    default:
      return;
  }
}

}  // namespace hv::livekit
