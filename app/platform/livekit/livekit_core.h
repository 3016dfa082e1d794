#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace livekit::proto {
class FfiRequest;
class FfiResponse;
class FfiEvent;
class RoomEvent;
}  // namespace livekit::proto

namespace hv::livekit {

// Owns one handle of the client core: dropped when the owner ends.
class FfiHandle {
 public:
  FfiHandle() = default;
  explicit FfiHandle(std::uint64_t id) : id_(id) {}
  FfiHandle(FfiHandle &&other) noexcept : id_(std::exchange(other.id_, 0)) {}
  FfiHandle &operator=(FfiHandle &&other) noexcept;
  FfiHandle(const FfiHandle &) = delete;
  FfiHandle &operator=(const FfiHandle &) = delete;
  ~FfiHandle() { reset(); }

  std::uint64_t id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  void reset();

 private:
  std::uint64_t id_ = 0;
};

// Drops the owned objects (participants, publications, tracks, buffers, stream readers) that
// come with a room event nobody keeps.
void dropOwnedHandles(const ::livekit::proto::RoomEvent &event);

// Receives the events of one room; the core routes them by room handle.
class RoomEventSink {
 public:
  virtual ~RoomEventSink() = default;
  virtual void roomEvent(const ::livekit::proto::RoomEvent &event) = 0;
};

// The loaded client core of this process: LiveKit's FFI library, initialised once and
// disposed when the application ends. Requests are synchronous calls; the completions of
// asynchronous ones, and room events, come back on the UI thread.
class Core : public QObject {
  Q_OBJECT

 public:
  // The process's core, loaded on first use. Throws VoiceMediaError when the library cannot be
  // loaded.
  static Core &instance();
  // Whether the library is loaded and not yet disposed (handles may be dropped).
  static bool alive();

  // Sends a request; throws VoiceMediaError when the core refuses it.
  ::livekit::proto::FfiResponse request(const ::livekit::proto::FfiRequest &request);

  // Waits for the completion event of the asynchronous request `asyncId`. Throws
  // VoiceMediaError when none comes within `timeout` or the core ends meanwhile. A completion
  // that comes after its waiter gave up goes to `late` when given; either way the owned
  // objects it carries are dropped (a late connect also leaves its room).
  class Completion;
  using LateHandler = std::function<void(const ::livekit::proto::FfiEvent &)>;
  Completion completion(std::uint64_t asyncId, std::chrono::milliseconds timeout,
                        LateHandler late = {});

  // Completions that came after their waiter gave up, settled so far (for diagnostics).
  std::uint64_t lateCompletions() const { return lateCompletions_; }
  // Statistics reports asked for so far (for diagnostics: each one costs the media engine).
  std::uint64_t statsRequests() const { return statsRequests_; }

  void addRoom(std::uint64_t roomHandle, RoomEventSink *sink) { rooms_[roomHandle] = sink; }
  void removeRoom(std::uint64_t roomHandle) { rooms_.erase(roomHandle); }

  // A room whose disconnect `asyncId` was sent. The core's close drops the remote track handles
  // it has handed out (and puts a stand-in under each id for the caller's own drop), so a track
  // handle dropped before that close is dropped twice. `handles` (the room's own, its tracks'),
  // and the tracks of subscriptions that still come for the room, are kept until the
  // disconnect completes.
  void closeRoom(std::uint64_t roomHandle, std::uint64_t asyncId, std::vector<FfiHandle> handles);

  ~Core() override;

 protected:
  void timerEvent(QTimerEvent *event) override;

 private:
  Core();
  friend class Completion;
  void dispatch(const std::shared_ptr<::livekit::proto::FfiEvent> &event);
  void finishWait(std::uint64_t asyncId, std::shared_ptr<::livekit::proto::FfiEvent> event);
  void giveUp(std::uint64_t asyncId);
  void settleLate(std::uint64_t asyncId, const ::livekit::proto::FfiEvent &event);
  void disposeLibrary();
  static void onEvent(const std::uint8_t *data, std::size_t length);
  static void postRoutine();

  struct Waiter {
    std::coroutine_handle<> handle;
    std::shared_ptr<::livekit::proto::FfiEvent> *slot;
    LateHandler late;
    int timer = 0;  // its time-out, stopped when the completion comes first
  };
  std::unordered_map<std::uint64_t, Waiter> waiters_;
  // Running time-outs: timer id to async id.
  std::unordered_map<int, std::uint64_t> timeouts_;
  // Of waiters that gave up, for the completion that may still come.
  std::unordered_map<std::uint64_t, LateHandler> late_;
  std::uint64_t lateCompletions_ = 0;
  std::uint64_t statsRequests_ = 0;
  std::unordered_map<std::uint64_t, RoomEventSink *> rooms_;
  // Rooms being closed: room handle to the async id of its disconnect, and what waits for it.
  std::unordered_map<std::uint64_t, std::uint64_t> closing_;
  std::unordered_map<std::uint64_t, std::vector<FfiHandle>> closingHandles_;
  std::uint64_t nextAsyncId_ = 1;

 public:
  // The id a request should carry as request_async_id.
  std::uint64_t nextAsyncId() { return nextAsyncId_++; }
};

class Core::Completion {
 public:
  Completion(Core &core, std::uint64_t asyncId, std::chrono::milliseconds timeout, LateHandler late)
      : core_(core), asyncId_(asyncId), timeout_(timeout), late_(std::move(late)) {}
  bool await_ready();
  void await_suspend(std::coroutine_handle<> handle);
  ::livekit::proto::FfiEvent await_resume();

 private:
  Core &core_;
  std::uint64_t asyncId_;
  std::chrono::milliseconds timeout_;
  LateHandler late_;
  std::shared_ptr<::livekit::proto::FfiEvent> result_;
};

}  // namespace hv::livekit
