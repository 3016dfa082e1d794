#pragma once

// Links from a later start of the program to the run already going, for one Windows user: a
// named pipe whose only instance the running program holds and that only the same user can
// open. The receiver checks that its client runs as this user; the sender, whose links may
// carry room keys, also that the server is this same program at no lower integrity level, so
// that a sandboxed process of the user that takes the name first receives nothing.
//
// Wire form, one message per connection: the line "HALVARN-LINKS 1", then each argument as
// "+" and the argument percent-encoded on a line of its own, then an empty line. The receiver
// answers "OK" once the running program has taken the arguments, and waits for the sender to
// hang up. Anything else, or a message the program no longer takes, is dropped unanswered.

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
  // Called on the pipe's own thread, once per well-made message; true when the program took
  // the arguments (only then is the sender told so).
  using Receiver = std::function<bool(const Arguments &)>;

  // "\\.\pipe\halvarn-links-", the session id, "-" and the current user's SID: one pipe per
  // user and logon session.
  static std::wstring defaultName();

  // Arguments that would take the message over `maxBytes` are left out, in order.
  static std::string encode(const Arguments &arguments,
                            size_t maxBytes = LinkPipeLimits{}.maxMessageBytes);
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

enum class PipePeer {
  Trusted,
  Unknown,         // its process cannot be found or queried
  OtherUser,       // it runs as another user
  OtherProgram,    // its image is another file than this program's
  LowerIntegrity,  // it runs at a lower integrity level than this process (a sandbox)
};
// The sender's check of the server at the other end of `pipe`.
PipePeer checkPipeServer(HANDLE pipe);
// The receiver's check of a client: the same user is enough, for a link it could also open.
PipePeer checkPipeClient(HANDLE pipe);

// The full path of a process's image, empty when unknown.
std::wstring processImagePath(HANDLE process);
// The integrity level of a process (the RID of its token's mandatory label, as
// SECURITY_MANDATORY_MEDIUM_RID); none when unknown.
std::optional<DWORD> processIntegrityLevel(HANDLE process);

}  // namespace hv::win
