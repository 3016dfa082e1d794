/*
 * Passes a program's start arguments to a copy already running, over a named pipe, or makes this
 * process the one that receives them. claim() tries handOver() as the client first and, when
 * nobody has the name, listen() as the server, whose thread loops in serve() and takes one
 * connection at a time through serveOne(). Each end checks the other's process before it reads or
 * writes a message; then one encoded message and a short answer cross the pipe. Reads and writes
 * are overlapped and end in finish(), which waits for completion, a time limit or the stop event.
 */
#include "platform/windows/link_pipe.h"

#include <sddl.h>

#include <algorithm>
#include <memory>

namespace hv::win {
namespace {

const std::string kHeader = "HALVARN-LINKS 1\n";
const std::string kAnswer = "OK\n";

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and stops at 0: with 0.9 ms left, or the deadline past, the
// wait that follows just polls. Without the clamp, -5 would become a DWORD of over four billion, a
// wait of weeks.
DWORD remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// Windows calls report failure in two ways, OpenProcess with null and CreateFileW with
// INVALID_HANDLE_VALUE; neither may be closed.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The SID of the user a process runs as.
std::unique_ptr<BYTE[]> processUser(HANDLE process) {
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return nullptr;
  Handle token(rawToken);
  DWORD size = 0;
  ::GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
  // The call above is meant to fail: with no buffer it only reports the size needed.
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<BYTE[]>(size);
  if (!::GetTokenInformation(rawToken, TokenUser, buffer.get(), size, &size)) return nullptr;
  return buffer;
}

// Points into the buffer, so the result is valid only as long as the buffer lives.
PSID sidOf(const std::unique_ptr<BYTE[]> &tokenUser) {
  return reinterpret_cast<TOKEN_USER *>(tokenUser.get())->User.Sid;
}

std::wstring currentUserSid() {
  const auto user = processUser(::GetCurrentProcess());
  if (!user) return {};
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sidOf(user), &text)) return {};
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

enum class Io { Done, MoreData, Failed, TimedOut, Stopped };

// Finishes an overlapped operation that `started` began, waiting until `deadline` (or forever
// for INFINITE) or until `stop` is set.
Io finish(HANDLE file, OVERLAPPED &overlapped, BOOL started, DWORD &transferred, DWORD waitMs,
          HANDLE stop = nullptr) {
  // The error belongs to the call that began the operation, so nothing that changes the thread's
  // last error may come between that call and this one.
  if (!started) {
    const DWORD error = ::GetLastError();
    // The buffer is full but the message goes on. The bytes so far are good; the call only fetches
    // their count.
    if (error == ERROR_MORE_DATA) {
      ::GetOverlappedResult(file, &overlapped, &transferred, FALSE);
      return Io::MoreData;
    }
    if (error != ERROR_IO_PENDING) return Io::Failed;
  }
  HANDLE events[2] = {overlapped.hEvent, stop};
  // When both events are set the lower index wins, so an operation that completed counts as
  // complete even while stopping.
  const DWORD woke = ::WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, waitMs);
  // Cancelling only asks. The second call waits until the operation has really ended, because the
  // system may write to the caller's OVERLAPPED and buffer until then, and both are usually on a
  // stack about to unwind.
  if (woke != WAIT_OBJECT_0) {
    ::CancelIoEx(file, &overlapped);
    ::GetOverlappedResult(file, &overlapped, &transferred, TRUE);
    return woke == WAIT_OBJECT_0 + 1 ? Io::Stopped : Io::TimedOut;
  }
  if (::GetOverlappedResult(file, &overlapped, &transferred, FALSE)) return Io::Done;
  return ::GetLastError() == ERROR_MORE_DATA ? Io::MoreData : Io::Failed;
}

struct Overlapped : OVERLAPPED {
  // Manual reset, so the event stays set after the wait and the result can still be collected.
  Overlapped() : OVERLAPPED{} { hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() {
    if (hEvent) ::CloseHandle(hEvent);
  }
  void rearm() {
    HANDLE event = hEvent;
    static_cast<OVERLAPPED &>(*this) = OVERLAPPED{};
    hEvent = event;
    ::ResetEvent(event);
  }
};

// One call sends one message on this message-type pipe. A completed write of fewer bytes counts as
// Failed, since the rest is not sent afterwards.
Io writeAll(HANDLE file, const std::string &data, DWORD waitMs, HANDLE stop = nullptr) {
  Overlapped overlapped;
  DWORD written = 0;
  const BOOL started =
      ::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), nullptr, &overlapped);
  const Io io = finish(file, overlapped, started, written, waitMs, stop);
  return io == Io::Done && written == data.size() ? Io::Done : (io == Io::Done ? Io::Failed : io);
}

// What may stand unescaped in a line. Newline, '%' and '+' are not among them, so an argument
// can't imitate the message's own structure, and bytes from 0x80 up are escaped too.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::wstring processImagePath(HANDLE process) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 6; ++attempt) {
    // Set anew on each try, since the call takes the capacity and returns the length without the
    // terminating zero. The buffer doubles from 260 characters to 8320 on the sixth try; after
    // that, or on another error, the path is empty.
    DWORD size = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
      path.resize(size);
      return path;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    path.resize(path.size() * 2);
  }
  return {};
}

std::optional<DWORD> processIntegrityLevel(HANDLE process) {
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return std::nullopt;
  Handle token(rawToken);
  DWORD size = 0;
  ::GetTokenInformation(rawToken, TokenIntegrityLevel, nullptr, 0, &size);
  if (size < sizeof(TOKEN_MANDATORY_LABEL)) return std::nullopt;
  auto buffer = std::make_unique<BYTE[]>(size);
  if (!::GetTokenInformation(rawToken, TokenIntegrityLevel, buffer.get(), size, &size)) {
    return std::nullopt;
  }
  const PSID label = reinterpret_cast<TOKEN_MANDATORY_LABEL *>(buffer.get())->Label.Sid;
  if (!label || !::IsValidSid(label)) return std::nullopt;
  const UCHAR count = *::GetSidSubAuthorityCount(label);
  if (count == 0) return std::nullopt;
  // The level is the last part of the label's SID: S-1-16-8192 has one sub-authority, so index 0
  // gives 8192, the medium level. A count of 0 is refused above because count - 1 would point
  // outside the SID.
  return *::GetSidSubAuthority(label, count - 1);
}

namespace {

// Asks more of a server than of a client, because the client hands its arguments over. A client
// must run as the same user; a server must also run the same image at no lower integrity level.
// Whatever can't be determined gives Unknown, which the callers refuse like a mismatch.
PipePeer checkPeer(HANDLE pipe, bool peerIsServer) {
  ULONG processId = 0;
  const BOOL known = peerIsServer ? ::GetNamedPipeServerProcessId(pipe, &processId)
                                  : ::GetNamedPipeClientProcessId(pipe, &processId);
  if (!known || processId == 0) return PipePeer::Unknown;
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return PipePeer::Unknown;
  const auto peer = processUser(process.get());
  const auto self = processUser(::GetCurrentProcess());
  if (!peer || !self) return PipePeer::Unknown;
  if (!::EqualSid(sidOf(peer), sidOf(self))) return PipePeer::OtherUser;
  if (!peerIsServer) return PipePeer::Trusted;

  const std::wstring peerImage = processImagePath(process.get());
  const std::wstring ownImage = processImagePath(::GetCurrentProcess());
  if (peerImage.empty() || ownImage.empty()) return PipePeer::Unknown;
  // Paths compare without regard to case, as the file system does.
  if (::CompareStringOrdinal(peerImage.c_str(), static_cast<int>(peerImage.size()),
                             ownImage.c_str(), static_cast<int>(ownImage.size()),
                             TRUE) != CSTR_EQUAL) {
    return PipePeer::OtherProgram;
  }
  // A copy of this program started in a sandbox has the same image but a lower level.
  const std::optional<DWORD> peerLevel = processIntegrityLevel(process.get());
  const std::optional<DWORD> ownLevel = processIntegrityLevel(::GetCurrentProcess());
  if (!peerLevel || !ownLevel) return PipePeer::Unknown;
  if (*peerLevel < *ownLevel) return PipePeer::LowerIntegrity;
  return PipePeer::Trusted;
}

}  // namespace

PipePeer checkPipeServer(HANDLE pipe) { return checkPeer(pipe, true); }

PipePeer checkPipeClient(HANDLE pipe) { return checkPeer(pipe, false); }

std::wstring LinkPipe::defaultName() {
  // Pipe names are machine-wide; the session keeps a user's second logon (another desktop)
  // to its own run.
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) session = 0;
  // Two starts by the same user in the same session build the same name, which is how they find
  // each other.
  return L"\\\\.\\pipe\\halvarn-links-" + std::to_wstring(session) + L"-" + currentUserSid();
}

// Writes the header, one '+' line for each argument and an empty closing line. The argument "a b"
// becomes "+a%20b\n", so the message is 16 + 7 + 1 = 24 bytes. The '+' keeps an empty argument,
// "+\n", apart from the closing line.
std::string LinkPipe::encode(const Arguments &arguments, size_t maxBytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string message = kHeader;
  for (const std::string &argument : arguments) {
    std::string line = "+";
    for (const unsigned char c : argument) {
      if (isUnreserved(c)) {
        line += static_cast<char>(c);
      } else {
        line += '%';
        line += digits[c >> 4];
        line += digits[c & 15];
      }
    }
    line += '\n';
    // No argument of that size is a link; the rest still reach the running program.
    if (message.size() + line.size() + 1 > maxBytes) continue;
    message += line;
  }
  message += '\n';
  return message;
}

// Returns none both for a message that is still incomplete and for one that is malformed;
// serveOne() relies on the first to keep reading and tells the second apart itself. Data shorter
// than the header fails the comparison too.
std::optional<LinkPipe::Arguments> LinkPipe::decode(const std::string &data) {
  if (data.compare(0, kHeader.size(), kHeader) != 0) return std::nullopt;
  Arguments arguments;
  size_t from = kHeader.size();
  while (true) {
    const size_t end = data.find('\n', from);
    if (end == std::string::npos) return std::nullopt;
    if (end == from) {
      // The empty line ends the message; nothing may follow it.
      if (end + 1 != data.size()) return std::nullopt;
      return arguments;
    }
    if (data[from] != '+') return std::nullopt;
    std::string argument;
    for (size_t i = from + 1; i < end; ++i) {
      if (data[i] != '%') {
        argument += data[i];
        continue;
      }
      // Both digits must lie before the newline. In "+%41" the '%' is at 1 and the line ends at 4,
      // so 3 is still inside and the result is 4 * 16 + 1 = 65, 'A'. In "+%4" the check fails.
      if (i + 2 >= end) return std::nullopt;
      const int high = hexValue(data[i + 1]);
      const int low = hexValue(data[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      argument += static_cast<char>(high * 16 + low);
      i += 2;
    }
    arguments.push_back(std::move(argument));
    from = end + 1;
  }
}

// Only a name that nobody holds gives NoListener, the one result that lets claim() listen itself.
// One deadline covers the wait for the pipe, the write and the answer, and Delivered needs the
// exact answer back.
LinkPipe::HandOver LinkPipe::handOver(const std::wstring &name, const Arguments &arguments,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::string message = encode(arguments);
  Handle pipe;
  while (true) {
    // Identification only: the receiving end may learn who sends, never act as this user.
    pipe.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                             nullptr));
    if (pipe.get() != INVALID_HANDLE_VALUE) break;
    pipe.release();
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return HandOver::NoListener;
    if (error != ERROR_PIPE_BUSY) return HandOver::Failed;
    // The running program is serving another start: wait for its one instance.
    const DWORD wait = remainingMs(deadline);
    // A wait of 0 must not reach WaitNamedPipeW, which takes it as the pipe's default timeout.
    // After a successful wait the loop opens again, as another sender may get the instance first.
    if (wait == 0 || !::WaitNamedPipeW(name.c_str(), wait)) return HandOver::Failed;
  }
  // Links may carry room keys: they go only to this same program of this same user.
  if (checkPipeServer(pipe.get()) != PipePeer::Trusted) return HandOver::Failed;
  // The user just started this; the running program may come to the front with its window.
  ULONG server = 0;
  if (::GetNamedPipeServerProcessId(pipe.get(), &server)) ::AllowSetForegroundWindow(server);
  // A client handle starts in byte mode. In message mode one read returns the whole answer, and
  // one longer than the buffer comes back as MoreData and so counts as Failed.
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) return HandOver::Failed;
  if (writeAll(pipe.get(), message, remainingMs(deadline)) != Io::Done) return HandOver::Failed;

  char answer[16];
  Overlapped overlapped;
  DWORD received = 0;
  const BOOL started = ::ReadFile(pipe.get(), answer, sizeof(answer), nullptr, &overlapped);
  if (finish(pipe.get(), overlapped, started, received, remainingMs(deadline)) != Io::Done) {
    return HandOver::Failed;
  }
  return std::string(answer, received) == kAnswer ? HandOver::Delivered : HandOver::Failed;
}

LinkPipe::LinkPipe(Receiver receiver, LinkPipeLimits limits)
    : receiver_(std::move(receiver)), limits_(limits) {}

LinkPipe::~LinkPipe() { stop(); }

bool LinkPipe::listen(const std::wstring &name) {
  if (listening()) return false;
  const std::wstring sid = currentUserSid();
  // Without the SID neither the owner nor the access rule below could be written.
  if (sid.empty()) return false;
  // Owned by and open to this user alone; a protected list, so nothing is inherited.
  const std::wstring sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  // One instance only, and only if nobody has the name yet: no second listener can slip in.
  HANDLE pipe = ::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
      4096, 0, &attributes);
  ::LocalFree(descriptor);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  pipe_ = pipe;
  // Manual reset: once set it stays set, so the loop in serve() and the waits inside serveOne()
  // all see it.
  stopEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Started last, since the thread uses the pipe and the event from its first step.
  thread_ = std::thread([this] { serve(); });
  return true;
}

// The order matters: the event ends the thread's waits, the join makes sure it has left the
// handles, and only then are they closed. The receiver runs on that thread and so must not call
// this, as a thread can't join itself.
void LinkPipe::stop() {
  if (!listening()) return;
  ::SetEvent(stopEvent_);
  if (thread_.joinable()) thread_.join();
  ::CloseHandle(pipe_);
  ::CloseHandle(stopEvent_);
  pipe_ = INVALID_HANDLE_VALUE;
  stopEvent_ = nullptr;
}

void LinkPipe::serve() {
  while (::WaitForSingleObject(stopEvent_, 0) == WAIT_TIMEOUT) {
    Overlapped overlapped;
    DWORD unused = 0;
    const BOOL started = ::ConnectNamedPipe(pipe_, &overlapped);
    Io io = Io::Done;
    // A sender that connected before this call makes it fail with this code. It is a good
    // connection, but finish() would report it as Failed.
    if (!started && ::GetLastError() == ERROR_PIPE_CONNECTED) {
      io = Io::Done;
    } else {
      io = finish(pipe_, overlapped, started, unused, INFINITE, stopEvent_);
    }
    if (io == Io::Stopped) break;
    // Whatever the outcome, the disconnect below frees the single instance for the next sender.
    if (io == Io::Done) serveOne();
    ::DisconnectNamedPipe(pipe_);
  }
}

// Takes one message from the connected sender. Each refusal is a plain return: serve() then
// disconnects, the sender's read fails, and its handOver() reports Failed.
void LinkPipe::serveOne() {
  if (checkPipeClient(pipe_) != PipePeer::Trusted) return;
  // Set once for the whole exchange, so a sender that trickles bytes gains no time with each read.
  const auto deadline = Clock::now() + limits_.readTimeout;
  std::string received;
  std::optional<Arguments> arguments;
  char chunk[4096];
  while (!arguments) {
    Overlapped overlapped;
    DWORD count = 0;
    const BOOL started = ::ReadFile(pipe_, chunk, sizeof(chunk), nullptr, &overlapped);
    const Io io = finish(pipe_, overlapped, started, count, remainingMs(deadline), stopEvent_);
    // MoreData is ordinary here: a message of 10000 bytes arrives as 4096, 4096 and 1808, with
    // only the last read reported as Done.
    if (io != Io::Done && io != Io::MoreData) return;
    received.append(chunk, count);
    if (received.size() > limits_.maxMessageBytes) return;
    // Compares as much of the header as has arrived, so a foreign message is dropped at its first
    // wrong byte instead of being collected up to the size limit.
    const size_t prefix = std::min(received.size(), kHeader.size());
    if (received.compare(0, prefix, kHeader, 0, prefix) != 0) return;
    arguments = decode(received);
    // A message that is complete in form but not well made will not become one.
    if (!arguments && received.size() >= 2 &&
        received.compare(received.size() - 2, 2, "\n\n") == 0) {
      return;
    }
  }
  // Taken before the answer: a sender told "OK" may end at once. One the program no longer
  // takes (it is closing) gets no answer and keeps its links.
  if (receiver_ && !receiver_(*arguments)) return;
  // Counts messages the receiver took, even if the answer then fails to reach the sender.
  ++accepted_;
  if (writeAll(pipe_, kAnswer, remainingMs(deadline), stopEvent_) != Io::Done) return;
  // Let the sender read the answer before the connection goes.
  Overlapped overlapped;
  DWORD count = 0;
  // No data is expected. The read ends when the sender closes its end, at the deadline or on stop;
  // disconnecting at once would discard an answer not yet read.
  const BOOL started = ::ReadFile(pipe_, chunk, sizeof(chunk), nullptr, &overlapped);
  finish(pipe_, overlapped, started, count, remainingMs(deadline), stopEvent_);
}

// Decides the role of this start: Listening makes it the receiver, HandedOver means the arguments
// were taken elsewhere. The second round gets a fresh timeout.
LinkPipe::Claim LinkPipe::claim(const std::wstring &name, const Arguments &arguments,
                                std::chrono::milliseconds timeout) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (handOver(name, arguments, timeout)) {
      case HandOver::Delivered:
        return Claim::HandedOver;
      case HandOver::Failed:
        // Doesn't go on to listen: the name may be held by a process that is busy or was refused.
        return Claim::Unavailable;
      case HandOver::NoListener:
        break;
    }
    if (listen(name)) return Claim::Listening;
    // Another start took the name between the two steps: hand over to it instead.
  }
  return Claim::Unavailable;
}

}  // namespace hv::win
