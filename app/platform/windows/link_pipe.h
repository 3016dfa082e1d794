#pragma once

// Links from a later start of the program to the run already going, for one Windows user: a
// named pipe whose only instance the running program holds, that only the same user can open,
// and whose peer is checked to be that user at both ends.
//
// Wire form, one message per connection: the line "HALVARN-LINKS 1", then each argument as
// "+" and the argument percent-encoded on a line of its own, then an empty line. The receiver
// answers "OK" and waits for the sender to hang up. Anything else is dropped unanswered.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hv::win {

struct LinkPipeLimits {
  size_t maxMessageBytes = 64 * 1024;
  // A sender that has not finished its message (or hung up after the answer) by then is cut off.
  std::chrono::milliseconds readTimeout{5000};
};

class LinkPipe {
 public:
  using Arguments = std::vector<std::string>;
  // Called on the pipe's own thread, once per accepted message.
  using Receiver = std::function<void(const Arguments &)>;

  // "\\.\pipe\halvarn-links-" and the current user's SID: one pipe per user and session-wide.
  static std::wstring defaultName();

  static std::string encode(const Arguments &arguments);
  // The arguments of a complete message; none when `data` is not one (yet).
  static std::optional<Arguments> decode(const std::string &data);

  enum class HandOver { Delivered, NoListener, Failed };
  // Sends `arguments` to the run listening on `name` and waits for its answer.
  static HandOver handOver(const std::wstring &name, const Arguments &arguments,
                           std::chrono::milliseconds timeout);

  explicit LinkPipe(Receiver receiver, LinkPipeLimits limits = {});
  ~LinkPipe();
  LinkPipe(const LinkPipe &) = delete;
  LinkPipe &operator=(const LinkPipe &) = delete;

  // Takes the pipe's one instance and serves it on a thread. False when it exists already
  // (another run holds it) or cannot be made.
  bool listen(const std::wstring &name);
  void stop();
  bool listening() const { return pipe_ != INVALID_HANDLE_VALUE; }
  // Messages accepted so far; for tests.
  unsigned accepted() const { return accepted_.load(); }

  enum class Claim { Listening, HandedOver, Unavailable };
  // Hands `arguments` to the run on `name`, or becomes that run.
  Claim claim(const std::wstring &name, const Arguments &arguments,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

 private:
  void serve();
  void serveOne();

  Receiver receiver_;
  LinkPipeLimits limits_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE stopEvent_ = nullptr;
  std::thread thread_;
  std::atomic<unsigned> accepted_{0};
};

// True when the process at the other end of `pipe` runs as the current user.
bool pipePeerIsThisUser(HANDLE pipe, bool peerIsServer);

}  // namespace hv::win
