#include "platform/livekit/livekit_core.h"

#include "core/voice/voice_media.h"

#include "ffi.pb.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <cmath>

Q_LOGGING_CATEGORY(lcLiveKit, "hv.livekit", QtWarningMsg)

namespace hv::livekit {
namespace proto = ::livekit::proto;

namespace {

using EventCallback = void (*)(const std::uint8_t *, std::size_t);
using InitializeFn = void (*)(EventCallback, bool, const char *, const char *);
using RequestFn = std::uint64_t (*)(const std::uint8_t *, std::size_t, const std::uint8_t **, std::size_t *);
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
Library *gLibrary = nullptr;

QStringList libraryCandidates() {
#if defined(Q_OS_WIN)
  const QString file = QStringLiteral("livekit_ffi.dll");
#else
  const QString file = QStringLiteral("liblivekit_ffi.so");
#endif
  QStringList candidates;
  if (QCoreApplication::instance()) candidates << QDir(QCoreApplication::applicationDirPath()).filePath(file);
#ifdef HV_LIVEKIT_FFI_DIR
  candidates << QDir(QStringLiteral(HV_LIVEKIT_FFI_DIR)).filePath(file);
#endif
  return candidates;
}

// The library's own log lines may carry the connection URL with its token.
QString redacted(QString text) {
  static const QRegularExpression token(QStringLiteral("(access_token=)[^&\\s\"]+"));
  static const QRegularExpression jwt(QStringLiteral("eyJ[\\w-]+\\.[\\w-]+\\.[\\w-]+"));
  text.replace(token, QStringLiteral("\\1…"));
  text.replace(jwt, QStringLiteral("…"));
  return text;
}

}  // namespace

FfiHandle &FfiHandle::operator=(FfiHandle &&other) noexcept {
  if (this != &other) {
    reset();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void FfiHandle::reset() {
  if (id_ != 0 && gAlive.load() && gLibrary) gLibrary->drop(id_);
  id_ = 0;
}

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
    throw VoiceMediaError(("the media library cannot be loaded: " + tried.join(QStringLiteral("; "))).toStdString());
  library->initialize = reinterpret_cast<InitializeFn>(library->library.resolve("livekit_ffi_initialize"));
  library->request = reinterpret_cast<RequestFn>(library->library.resolve("livekit_ffi_request"));
  library->drop = reinterpret_cast<DropFn>(library->library.resolve("livekit_ffi_drop_handle"));
  library->dispose = reinterpret_cast<DisposeFn>(library->library.resolve("livekit_ffi_dispose"));
  if (!library->initialize || !library->request || !library->drop || !library->dispose)
    throw VoiceMediaError("the media library lacks its entry points");

  gLibrary = library.release();
  core = new Core;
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

void Core::disposeLibrary() {
  if (!gAlive.exchange(false)) return;
  gCore.store(nullptr);
  gLibrary->dispose();
  // Anyone still waiting learns that nothing will come.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto &[id, waiter] : waiters) waiter.handle.resume();
}

proto::FfiResponse Core::request(const proto::FfiRequest &request) {
  if (!gAlive.load()) throw VoiceMediaError("the media library has ended");
  const std::string bytes = request.SerializeAsString();
  const std::uint8_t *data = nullptr;
  std::size_t length = 0;
  const std::uint64_t handle =
      gLibrary->request(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), &data, &length);
  if (handle == 0) throw VoiceMediaError("the media library refused a request");
  proto::FfiResponse response;
  const bool parsed = response.ParsePartialFromArray(data, static_cast<int>(length));
  gLibrary->drop(handle);
  if (!parsed) throw VoiceMediaError("the media library answered something unreadable");
  return response;
}

Core::Completion Core::completion(std::uint64_t asyncId, std::chrono::milliseconds timeout) {
  return Completion(*this, asyncId, timeout);
}

bool Core::Completion::await_ready() { return !gAlive.load(); }

void Core::Completion::await_suspend(std::coroutine_handle<> handle) {
  core_.waiters_[asyncId_] = Waiter{handle, &result_};
  QTimer::singleShot(timeout_, &core_, [core = &core_, id = asyncId_] { core->finishWait(id, nullptr); });
}

proto::FfiEvent Core::Completion::await_resume() {
  if (!result_) throw VoiceMediaError("the media library did not complete a request");
  return std::move(*result_);
}

void Core::finishWait(std::uint64_t asyncId, std::shared_ptr<proto::FfiEvent> event) {
  auto it = waiters_.find(asyncId);
  if (it == waiters_.end()) return;
  const Waiter waiter = it->second;
  waiters_.erase(it);
  *waiter.slot = std::move(event);
  waiter.handle.resume();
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
    if (stream.has_frame_received() && gAlive.load()) gLibrary->drop(stream.frame_received().frame().handle().id());
    return;
  }
  QMetaObject::invokeMethod(core, [core, event] { core->dispatch(event); }, Qt::QueuedConnection);
}

namespace {

// Owned objects that come with an event nobody takes: their handles go back.
void dropUnclaimed(const proto::RoomEvent &event) {
  FfiHandle handle;
  if (event.has_participant_connected()) handle = FfiHandle(event.participant_connected().info().handle().id());
  else if (event.has_track_subscribed()) handle = FfiHandle(event.track_subscribed().track().handle().id());
  else if (event.has_track_published()) handle = FfiHandle(event.track_published().publication().handle().id());
}

}  // namespace

void Core::dispatch(const std::shared_ptr<proto::FfiEvent> &event) {
  using Message = proto::FfiEvent;
  switch (event->message_case()) {
    case Message::kRoomEvent: {
      const auto &roomEvent = event->room_event();
      auto it = rooms_.find(roomEvent.room_handle());
      if (it == rooms_.end()) dropUnclaimed(roomEvent);
      else it->second->roomEvent(roomEvent);
      return;
    }
    case Message::kConnect: return finishWait(event->connect().async_id(), event);
    case Message::kDisconnect: return finishWait(event->disconnect().async_id(), event);
    case Message::kPublishTrack: return finishWait(event->publish_track().async_id(), event);
    case Message::kUnpublishTrack: return finishWait(event->unpublish_track().async_id(), event);
    case Message::kDispose: return finishWait(event->dispose().async_id(), event);
    case Message::kGetStats: return finishWait(event->get_stats().async_id(), event);
    case Message::kLogs:
      for (const auto &record : event->logs().records()) {
        if (record.level() > proto::LOG_WARN) continue;
        qCWarning(lcLiveKit).noquote() << QString::fromStdString(record.target())
                                       << redacted(QString::fromStdString(record.message()));
      }
      return;
    case Message::kPanic:
      qCCritical(lcLiveKit).noquote() << "media library panic:" << redacted(QString::fromStdString(event->panic().message()));
      return;
    default:
      return;
  }
}

}  // namespace hv::livekit
