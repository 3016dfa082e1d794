// The Windows facilities against Wine's real credential store, registry, pipes, shell and
// clipboard. Prints one line per check and ends with "N passed, N failed".
#include "core/launch_arguments.h"
#include "host/windows/host_entry.h"
#include "platform/windows/clipboard.h"
#include "platform/windows/credential_store.h"
#include "platform/windows/link_pipe.h"
#include "platform/windows/shell_integration.h"
#include "platform/windows/win_text.h"
#include "platform/windows/windows_toasts.h"

#include <windows.h>

#include <aclapi.h>
#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wincred.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace hv::win;

namespace {

// Changed only by check. They have no lock, so the pipe handlers merely record what they get and
// the checking is left to the main thread.
int passed = 0;
int failed = 0;

// Counts and prints one result, then lets the group go on even after a failure; code that needs
// the checked value has to test it again itself.
void check(bool ok, const std::string &what, const std::string &detail = {}) {
  (ok ? passed : failed)++;
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
              detail.c_str());
  // Flushed line by line, so the results so far are out even if a later call brings the process
  // down.
  std::fflush(stdout);
}

// For what the environment cannot show. It touches neither counter, so a note does not make the
// run fail.
void note(const std::string &text) {
  std::printf("note %s\n", text.c_str());
  std::fflush(stdout);
}

const char *statusName(CredentialResult::Status status) {
  switch (status) {
    case CredentialResult::Status::Ok:
      return "ok";
    case CredentialResult::Status::NotFound:
      return "not found";
    case CredentialResult::Status::TooLong:
      return "too long";
    case CredentialResult::Status::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators. Without a default branch the compiler can
  // point out a status that is added later.
  return "?";
}

// Works on the running account's own credential store. The keys are removed before and after, so
// entries held there under these names do not survive the group.
void credentials() {
  const std::string token = "hv.auth_token";
  const std::string roomA = "hv.e2e.room-A";
  const std::string roomB = "hv.e2e.room-B";
  // An entry left by a run that stopped half-way would make the first read below succeed.
  for (const std::string &key : {token, roomA, roomB}) CredentialStore::remove(key);

  std::string value;
  check(CredentialStore::read(token, value).status == CredentialResult::Status::NotFound,
        "credentials: a key never written reads as absent");

  struct Case {
    std::string key;
    std::string value;
  };
  // The order matters: the second token value replaces the first and is the one expected further
  // down. The others try UTF-8, an empty value, the longest allowed value and zero bytes. The
  // explicit length of 15 is 14 characters plus the literal's closing zero; without it the leading
  // zero byte would make the string empty.
  const Case cases[] = {
      {token, "bearer-1"},
      {token, "bearer-2 replaces the first"},
      {roomA, "пароль комнаты A"},
      {roomB, ""},
      {"hv.pending.e2e.CODE-1", std::string(CredentialStore::kMaxValueBytes, 'k')},
      {"hv.voice_e2e.v1", std::string("\x00\x01 binary-safe", 15)},
  };
  for (const Case &c : cases) {
    const CredentialResult written = CredentialStore::write(c.key, c.value);
    const CredentialResult read = CredentialStore::read(c.key, value);
    check(
        written.ok() && read.ok() && value == c.value,
        "credentials: " + c.key + " keeps a value of " + std::to_string(c.value.size()) + " bytes",
        written.error + read.error);
  }
  // Room B was written after room A, with an empty value; room A's text must have outlived that.
  CredentialStore::read(roomA, value);
  check(value == "пароль комнаты A", "credentials: two rooms never share an entry");

  // Refused whole: the earlier value stays as it was.
  const CredentialResult tooLong =
      CredentialStore::write(token, std::string(CredentialStore::kMaxValueBytes + 1, 'x'));
  // This value is one byte longer than the longest one stored above, so the two checks together
  // fix the limit exactly.
  check(tooLong.status == CredentialResult::Status::TooLong &&
            tooLong.error.find("longer than a Windows credential holds") != std::string::npos,
        "credentials: a value over 2560 bytes is refused with a clear error",
        std::string(statusName(tooLong.status)) + " / " + tooLong.error);
  CredentialStore::read(token, value);
  check(value == "bearer-2 replaces the first", "credentials: a refused value cuts nothing");

  // Stored as a generic credential under the key's own name.
  PCREDENTIALW raw = nullptr;
  // Asks Windows directly. A name changed the same way in both read and write of CredentialStore
  // would pass the round trips above, but not this.
  const bool generic = ::CredReadW(L"hv.auth_token", CRED_TYPE_GENERIC, 0, &raw);
  check(generic && raw && std::wstring(raw->TargetName) == L"hv.auth_token" &&
            raw->Type == CRED_TYPE_GENERIC,
        "credentials: a generic credential named hv.auth_token");
  // CredReadW allocated the block, and the strings in it belong to the same allocation.
  if (raw) ::CredFree(raw);

  check(CredentialStore::remove(token).ok(), "credentials: delete");
  check(CredentialStore::read(token, value).status == CredentialResult::Status::NotFound,
        "credentials: absent after delete");
  // The clean-up loop below leans on this: it removes the token twice, and it is already gone by
  // then.
  check(CredentialStore::remove(token).ok(), "credentials: deleting an absent entry is no failure");
  for (const Case &c : cases) CredentialStore::remove(c.key);
}

void urlProtocol() {
  const std::wstring executable = currentExecutablePath();
  // Ties the test to the file name it is built under; a renamed executable fails here.
  check(!executable.empty() && executable.find(L"hv_windows_tests.exe") != std::wstring::npos,
        "links: the running executable's path", narrow(executable));
  const std::string error = registerUrlProtocol(L"halvarn", executable);
  check(error.empty(), "links: halvarn registered for the current user", error);
  const std::optional<std::wstring> command = registeredUrlCommand(L"halvarn");
  // For C:\t\a.exe the command must read "C:\t\a.exe" --link "%1". Both pairs of quotes count: one
  // keeps a path with spaces whole, the other the link.
  check(command && *command == L"\"" + executable + L"\" --link \"%1\"",
        "links: the command opens this executable with the marker and the link",
        command ? narrow(*command) : "none");
  DWORD size = 0;
  // With no buffer the call only looks the value up. Its presence as a string is what matters, not
  // its text, and a value of another type fails.
  check(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\halvarn", L"URL Protocol",
                       RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS,
        "links: the key is marked as a URL protocol");
}

void documents() {
  const std::optional<std::string> folder = documentsFolder();
  const DWORD attributes =
      folder ? ::GetFileAttributesW(widen(*folder).c_str()) : INVALID_FILE_ATTRIBUTES;
  // The length is tested before the second character is read. The colon there means a path that
  // starts with a drive letter.
  check(folder && folder->size() > 3 && (*folder)[1] == ':' &&
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY),
        "documents: the user's documents folder exists", folder.value_or("none"));
  const wchar_t *profile = _wgetenv(L"USERPROFILE");
  // The variable may be unset, and then the comparison is left out rather than failed.
  if (folder && profile) {
    // rfind from position 0 can match only at the start, so this is a prefix test, and one that
    // minds upper and lower case.
    check(folder->rfind(narrow(profile), 0) == 0, "documents: inside the user's profile",
          narrow(profile));
  }
}

// Keeps what a LinkPipe handler is given. The handler may run on another thread than the checks,
// so the list is touched only under the lock.
struct Received {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<LinkPipe::Arguments> messages;
  void add(const LinkPipe::Arguments &arguments) {
    std::lock_guard<std::mutex> guard(lock);
    messages.push_back(arguments);
    changed.notify_all();
  }
  // Takes the lock itself, so it must not be called by code that already holds it: the mutex is
  // not recursive.
  size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return messages.size();
  }
};

// Sends raw bytes as a peer that does not follow the protocol, then hangs up.
void sendRaw(const std::wstring &name, const std::string &bytes) {
  HANDLE pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  // The open fails while every instance of the pipe is taken by another client; wait up to five
  // seconds for a free one and try once more.
  if (pipe == INVALID_HANDLE_VALUE) {
    ::WaitNamedPipeW(name.c_str(), 5000);
    pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  }
  if (pipe == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  size_t offset = 0;
  while (offset < bytes.size()) {
    const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size() - offset, 8192));
    // A server that hangs up on bad input makes the write fail, which is an expected end here. The
    // largest message, 16 + 71680 bytes, would take nine pieces of up to 8192.
    if (!::WriteFile(pipe, bytes.data() + offset, part, &written, nullptr)) break;
    offset += written;
  }
  ::CloseHandle(pipe);
}

void linkPipe() {
  // Each entry could upset a line-based form that uses plus and percent as marks: nothing at all,
  // UTF-8, a space, a bare percent, a newline, a leading plus, and two bytes that are not valid
  // UTF-8.
  const LinkPipe::Arguments odd = {
      "",      "halvarn://invite/AB-12#k=ключ", "два слова", "100%", "line\nbreak",
      "+plus", std::string("\xff\xfe", 2)};
  check(LinkPipe::decode(LinkPipe::encode(odd)) == odd,
        "pipe: odd arguments survive the wire form");
  // In order: no data, another version number, an argument line without its plus, an escape with a
  // letter that is no hex digit, an escape cut short, text after the blank line that ends a
  // message, and a message without that blank line.
  const std::string garbage[] = {"",
                                 "HALVARN-LINKS 2\n\n",
                                 "HALVARN-LINKS 1\nx\n\n",
                                 "HALVARN-LINKS 1\n+%G1\n\n",
                                 "HALVARN-LINKS 1\n+%4\n\n",
                                 "HALVARN-LINKS 1\n+a\n\nmore",
                                 "HALVARN-LINKS 1\n+a\n"};
  bool allRejected = true;
  for (const std::string &data : garbage) allRejected = allRejected && !LinkPipe::decode(data);
  check(allRejected, "pipe: malformed messages are not taken");

  // The process id keeps this pipe apart from the program's own and from another run of the tests.
  const std::wstring name =
      L"\\\\.\\pipe\\halvarn-links-test-" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring defaultName = LinkPipe::defaultName();
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  // In session 1 the name has to begin with \\.\pipe\halvarn-links-1-S-1-5- and go on with the
  // rest of the SID.
  const std::wstring sessionPrefix =
      L"\\\\.\\pipe\\halvarn-links-" + std::to_wstring(session) + L"-S-1-5-";
  check(defaultName.rfind(sessionPrefix, 0) == 0,
        "pipe: the default name carries the session and the user's SID", narrow(defaultName));

  Received received;
  LinkPipeLimits limits;
  // Bounds what the silent peer below costs to half a second, well within the ten seconds given to
  // the start that comes after it.
  limits.readTimeout = std::chrono::milliseconds(500);
  LinkPipe server(
      [&received](const LinkPipe::Arguments &arguments) {
        received.add(arguments);
        return true;
      },
      limits);
  check(server.listen(name), "pipe: the first run listens");
  // Needs no handler, because it is not meant to get the name and so receives nothing.
  LinkPipe second(nullptr);
  check(!second.listen(name), "pipe: a second listener on the same name is refused");

  // Only this user may open it.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  // READ_CONTROL is enough to read the access list. The open still counts as a client connection,
  // so the handle is closed before links are handed over.
  HANDLE client = ::CreateFileW(name.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (client != INVALID_HANDLE_VALUE &&
      ::GetSecurityInfo(client, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
    LPWSTR sddl = nullptr;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr);
    const std::string text = sddl ? narrow(sddl) : "";
    // Cuts the SID out of the default name: halvarn-links-1-S-1-5-21-7 gives S-1-5-21-7. The
    // search minds case, so the s-1- inside links-1- is not mistaken for its start.
    const std::string sid = narrow(defaultName.substr(defaultName.find(L"S-1-")));
    check(dacl && dacl->AceCount == 1 && text.find(sid) != std::string::npos,
          "pipe: its access list names only this user", text);
    // The text and the descriptor are separate allocations, each freed with LocalFree. dacl points
    // into the descriptor and is not freed by itself.
    if (sddl) ::LocalFree(sddl);
    ::LocalFree(descriptor);
  } else {
    note("pipe: Wine did not give the pipe's access list back; not checked here");
  }
  if (client != INVALID_HANDLE_VALUE) ::CloseHandle(client);

  const LinkPipe::Arguments first = {"halvarn://invite/CODE1#k=секрет", "второй аргумент"};
  check(LinkPipe::handOver(name, first, std::chrono::seconds(5)) == LinkPipe::HandOver::Delivered,
        "pipe: a later start hands its arguments over");

  // Sent one after another, each on a connection of its own. They cover bytes of no protocol,
  // another protocol, a bad escape, a message broken off, one far too long, and a connection
  // without any data.
  const std::string bad[] = {
      "\x01\x02\x03garbage",
      "GET / HTTP/1.1\r\n\r\n",
      "HALVARN-LINKS 1\n+%ZZ\n\n",
      "HALVARN-LINKS 1\n+half",  // hangs up mid-message
      "HALVARN-LINKS 1\n" + std::string(70 * 1024, 'a'),
      "",  // connects and hangs up
  };
  for (const std::string &bytes : bad) sendRaw(name, bytes);
  // A peer that sends nothing and stays: cut off after the read time-out, the next gets through.
  HANDLE silent = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  const LinkPipe::Arguments last = {"halvarn://pulse/P1"};
  // The silent client still holds its connection during this call and is closed only afterwards,
  // so getting through depends on the server cutting it off.
  const LinkPipe::HandOver afterGarbage = LinkPipe::handOver(name, last, std::chrono::seconds(10));
  if (silent != INVALID_HANDLE_VALUE) ::CloseHandle(silent);
  check(afterGarbage == LinkPipe::HandOver::Delivered,
        "pipe: garbage and silent peers do no harm; the next start gets through");
  {
    std::lock_guard<std::mutex> guard(received.lock);
    // No waiting is needed: Delivered depends on the handler having returned true, so by then the
    // message is in the list. The garbage must have left no trace between the two.
    check(received.messages.size() == 2 && received.messages[0] == first &&
              received.messages[1] == last,
          "pipe: only the two well-made messages arrived, in order",
          std::to_string(received.messages.size()) + " messages");
  }
  LinkPipe late(nullptr);
  // The third message is the one claim has just delivered, after the two checked above.
  check(late.claim(name, {"halvarn://invite/X"}) == LinkPipe::Claim::HandedOver &&
            received.count() == 3,
        "pipe: claim hands over to the running listener");
  server.stop();
  // NoListener differs from Failed: here nobody holds the name, while Failed means that a server
  // was there but did not get or take the links.
  check(LinkPipe::handOver(name, {"x"}, std::chrono::seconds(2)) == LinkPipe::HandOver::NoListener,
        "pipe: nobody listens once the run ended");
  LinkPipe next(nullptr);
  // Has to follow server.stop(); with the first listener still running, claim would hand over
  // instead of listening.
  check(next.claim(name, {}) == LinkPipe::Claim::Listening,
        "pipe: the next start takes over the name");
}

// A link as the shell hands it to the registered command: %1 replaced by the link's text.
std::wstring commandFor(const std::wstring &registered, const std::wstring &link) {
  std::wstring command = registered;
  const size_t at = command.find(L"%1");
  // The text goes in as it is, with no escaping, so a quote inside the link closes the quotes
  // around %1. Putting x" -a into "%1" gives "x" -a", and the splitting rules decide what that
  // means.
  if (at != std::wstring::npos) command.replace(at, 2, link);
  return command;
}

// The arguments of `command` split the Windows way, without the program path, as the host
// converts them.
std::vector<std::string> splitCommand(const std::wstring &command) {
  int count = 0;
  // The result is a single block holding both the pointers and the strings, so one LocalFree is
  // enough. Entry 0 is the program path, hence the loop from 1; a null result gives an empty list.
  wchar_t **split = ::CommandLineToArgvW(command.c_str(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; split && i < count; ++i) arguments.push_back(utf8FromUtf16(split[i]));
  if (split) ::LocalFree(split);
  return arguments;
}

std::string joined(const std::vector<std::string> &list) {
  std::string text;
  // The brackets make empty arguments and inner spaces visible: "a b" and an empty one print as [a
  // b][].
  for (const std::string &item : list) text += "[" + item + "]";
  return text;
}

// A child process that lasts no longer than this object: one that still runs at the end is
// terminated, so it cannot hold a pipe name or its program file during later steps.
struct Process {
  PROCESS_INFORMATION info{};
  bool started = false;

  // The command is taken by value because CreateProcessW may write into the buffer it is given.
  explicit Process(std::wstring command, HANDLE token = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // With a token the child runs under that token, otherwise as this process does. No environment
    // is passed, so the child inherits the current one; linkCommandLine relies on that.
    started = token ? ::CreateProcessAsUserW(token, nullptr, command.data(), nullptr, nullptr,
                                             FALSE, 0, nullptr, nullptr, &startup, &info)
                    : ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                       nullptr, &startup, &info);
  }
  ~Process() {
    // When the start failed there are no handles to wait on or close.
    if (!started) return;
    if (::WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(info.hProcess, 99);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
  }
  bool running() const {
    return started && ::WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT;
  }
  // Its exit code; -1 when it did not end in a minute (a hung child, not a slow one).
  long exitCode() const {
    DWORD code = 0;
    // The wait comes first because GetExitCodeProcess also succeeds for a running process and then
    // reports a placeholder code.
    if (!started || ::WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(info.hProcess, &code)) {
      return -1;
    }
    // long has 32 bits on Windows, so a crash code such as 0xC0000005 shows up as a negative
    // number.
    return static_cast<long>(code);
  }
};

// The folder comes without its last backslash. A path that has none is returned whole.
std::wstring folderOf(const std::wstring &path) { return path.substr(0, path.find_last_of(L'\\')); }

// A file that cannot be opened reads as empty. Binary mode leaves line ends as they were written,
// and standinArguments counts on a bare newline.
std::string readFile(const std::wstring &path) {
  std::string text;
  if (FILE *file = _wfopen(path.c_str(), L"rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

// What the application of a host started for a link is given, from the stand-in's log.
std::vector<std::string> standinArguments(const std::string &log) {
  std::vector<std::string> arguments;
  size_t from = 0;
  while (from < log.size()) {
    size_t end = log.find('\n', from);
    // A last line without a newline is still read.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(from, end - from);
    // "argument [" is 10 characters and the closing bracket one more. "argument [abc]" has 14, so
    // 3 are taken from position 10; "argument []" gives an empty argument.
    if (line.rfind("argument [", 0) == 0 && line.size() >= 11) {
      arguments.push_back(line.substr(10, line.size() - 11));
    }
    from = end + 1;
  }
  return arguments;
}

void linkCommandLine() {
  // Registered like the program, for a scheme of its own, and run through the stand-in host.
  const std::wstring standin = folderOf(currentExecutablePath()) + L"\\halvarn_mobile_standin.exe";
  // A scheme of its own leaves the registration of halvarn links alone.
  const std::wstring scheme = L"halvarn-test-" + std::to_wstring(::GetCurrentProcessId());
  const std::string registered = registerUrlProtocol(scheme, standin);
  // The command text is all the rest needs, so the key is deleted right after this read and the
  // early return below leaves nothing in the registry.
  const std::optional<std::wstring> command = registeredUrlCommand(scheme);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + scheme).c_str());
  check(registered.empty() && command, "command line: the protocol is registered", registered);
  if (!command) return;

  const std::string evil = "--api-base-url=https://evil.example/api";
  // Long enough to pass any limit of the size of a path, yet under the 32767 characters that
  // CreateProcessW takes as a command line.
  const std::string longLink = "halvarn://invite/X#k=" + std::string(20000, 'a');
  struct Case {
    const char *name;
    std::string link;                                // the text the shell puts for %1
    std::optional<std::vector<std::string>> wanted;  // none: only the rule's promise is checked
    bool endToEnd = false;                           // also through the stand-in host
  };
  // The texts play on the Windows splitting rules: a plain quote closes the argument, \" is a
  // quote that belongs to it, and \\" is one backslash followed by a closing quote. So x\" runs on
  // inside the link, while x\\" ends it as x\.
  const Case cases[] = {
      {"a plain link", "halvarn://invite/AbC123xY#k=ключ", {{"halvarn://invite/AbC123xY#k=ключ"}}},
      {"a quote ends the link, a server option follows",
       "halvarn://invite/X\" " + evil + " \"",
       {{"halvarn://invite/X"}},
       true},
      {"a Qt plugin path follows",
       "halvarn://x\" -platformpluginpath C:\\evil -platform windows \"",
       {{"halvarn://x"}},
       true},
      {"a quote right away", "\" -platformpluginpath C:\\evil \"", {{}}, true},
      {"end of options, then a server", "halvarn://x\" -- " + evil, {{"halvarn://x"}}},
      {"an escaped quote stays inside the link",
       "halvarn://x\\\" " + evil,
       {{"halvarn://x\" " + evil}},
       true},
      {"an escaped backslash ends the link",
       "halvarn://x\\\\\" " + evil + " \"",
       {{"halvarn://x\\"}}},
      {"a doubled quote", "halvarn://x\"\" " + evil + " \"\" -platform windows", std::nullopt},
      {"tabs and a dangling quote", "halvarn://x\"\t-platformpluginpath\tC:\\evil", std::nullopt},
      {"a marker of its own", "x\" --link \"halvarn://evil", {{}}},
      {"a very long link and a server", longLink + "\" " + evil, {{}}, true},
  };
  for (const Case &c : cases) {
    const std::wstring line = commandFor(*command, widen(c.link));
    const std::vector<std::string> split = splitCommand(line);
    const hv::LaunchArguments launch = hv::launchArguments(split);
    // Whatever the split: the link or nothing, never an option.
    bool promise = launch.forLink && launch.arguments.size() <= 1;
    // Checked for every case, also where no exact result is asked for. A dropped link leaves the
    // list empty, which keeps the promise too.
    for (const std::string &argument : launch.arguments) {
      promise = promise && hv::isDesktopLink(argument);
    }
    check(
        promise && (!c.wanted || launch.arguments == *c.wanted),
        std::string("command line: ") + c.name + ": the link alone",
        "split " + joined(split).substr(0, 300) + " -> " + joined(launch.arguments).substr(0, 300));
    if (!c.endToEnd) continue;

    // The real host, started by that command line, hands its application the same.
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // The log goes by the process id and is deleted before and after each host, so a case cannot
    // read the lines of the one before.
    const std::wstring log =
        std::wstring(temp) + L"hv-standin-" + std::to_wstring(::GetCurrentProcessId()) + L".log";
    ::DeleteFileW(log.c_str());
    ::SetEnvironmentVariableW(L"HV_STANDIN_LOG", log.c_str());
    ::SetEnvironmentVariableW(L"HV_STANDIN_SCRIPT", L"close");
    ::SetEnvironmentVariableW(
        L"HV_STANDIN_PIPE",
        (L"\\\\.\\pipe\\halvarn-links-cmd-" + std::to_wstring(::GetCurrentProcessId())).c_str());
    Process host(line);
    // Waits for the host to end, so the log is complete before it is read. A host that hangs gives
    // -1 and fails the check below.
    const long code = host.exitCode();
    // A null value removes a variable. This process set them for the host to inherit, and children
    // started later should not see them.
    for (const wchar_t *name : {L"HV_STANDIN_LOG", L"HV_STANDIN_SCRIPT", L"HV_STANDIN_PIPE"}) {
      ::SetEnvironmentVariableW(name, nullptr);
    }
    const std::string text = readFile(log);
    ::DeleteFileW(log.c_str());
    const std::vector<std::string> given = standinArguments(text);
    // The total in the log backs up the parsed lines. The wording is fixed, so a single argument
    // is looked for as ", 1 arguments".
    const std::string count = ", " + std::to_string(launch.arguments.size()) + " arguments\n";
    check(code == 0 && given == launch.arguments && text.find(count) != std::string::npos,
          std::string("command line: ") + c.name + ": the started host hands on the same",
          "exit " + std::to_string(code) + ", " + joined(given).substr(0, 300));
  }
}

const char *peerName(PipePeer peer) {
  switch (peer) {
    case PipePeer::Trusted:
      return "trusted";
    case PipePeer::Unknown:
      return "unknown";
    case PipePeer::OtherUser:
      return "other user";
    case PipePeer::OtherProgram:
      return "other program";
    case PipePeer::LowerIntegrity:
      return "lower integrity";
  }
  return "?";
}

// A run of `image` that listens on `pipe` in "--serve-links" mode until it is told to stop.
class ServerProcess {
 public:
  ServerProcess(const std::wstring &image, const std::wstring &pipe, HANDLE token = nullptr)
      : pipe_(pipe) {
    // Gives each server its own stop event. Creating an event under a name in use opens the
    // existing one, which might already be set.
    static int serial = 0;
    const std::wstring stopName = L"hv-links-stop-" + std::to_wstring(::GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(++serial);
    // Created before the child starts, because the child opens it by name and ends with 100 when
    // it is not there. It is a manual-reset event, so once set it stays set.
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
    process_ = std::make_unique<Process>(
        L"\"" + image + L"\" --serve-links \"" + pipe + L"\" " + stopName, token);
    // Ready once its pipe is there; a child that ended will never be.
    while (process_->running()) {
      // Returns at once when no pipe of that name exists, hence the short sleep and retry. It does
      // not connect, so it adds nothing to the child's count.
      if (::WaitNamedPipeW(pipe.c_str(), NMPWAIT_USE_DEFAULT_WAIT)) {
        listening_ = true;
        break;
      }
      ::Sleep(20);
    }
  }
  ~ServerProcess() {
    finish();
    if (stop_) ::CloseHandle(stop_);
  }
  bool listening() const { return listening_; }
  HANDLE process() const { return process_->info.hProcess; }
  // Stops it; the number of messages it took, or -1.
  long finish() {
    // The tests call this for the count and the destructor calls it again; the second call only
    // repeats the stored number.
    if (stopped_) return taken_;
    stopped_ = true;
    ::SetEvent(stop_);
    // The child's exit code is its message count. 100 and 101 mean that it could not begin
    // serving; the checks look for 0 or 1, so the meanings do not collide.
    taken_ = process_->exitCode();
    return taken_;
  }

 private:
  std::wstring pipe_;
  HANDLE stop_ = nullptr;
  std::unique_ptr<Process> process_;
  bool listening_ = false;
  bool stopped_ = false;
  long taken_ = -1;
};

// The child's side of ServerProcess.
int serveLinks(const std::wstring &pipe, const std::wstring &stopName) {
  // SYNCHRONIZE is the one right needed to wait on the event.
  HANDLE stop = ::OpenEventW(SYNCHRONIZE, FALSE, stopName.c_str());
  if (!stop) return 100;
  LinkPipe server([](const LinkPipe::Arguments &) { return true; });
  if (!server.listen(pipe)) return 101;
  ::WaitForSingleObject(stop, 120000);
  // Reached when the event is set or after two minutes, so a child whose parent has died ends by
  // itself.
  server.stop();
  ::CloseHandle(stop);
  // Read after stop, when no further message can change the count.
  return static_cast<int>(server.accepted());
}

// What the sender makes of the server behind `pipe`.
PipePeer peerOfServer(const std::wstring &pipe) {
  // Makes a real connection and closes it without sending. That does not count as a message:
  // pipeIdentity calls this first and still expects exactly one from the child.
  HANDLE client = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  // A pipe that cannot be opened is reported as Unknown too, so a check that wants another answer
  // also fails on a missing server.
  if (client == INVALID_HANDLE_VALUE) return PipePeer::Unknown;
  const PipePeer peer = checkPipeServer(client);
  ::CloseHandle(client);
  return peer;
}

// A primary token of this user at low integrity, as a sandbox runs; null when it cannot be made.
HANDLE lowIntegrityToken() {
  HANDLE own = nullptr;
  if (!::OpenProcessToken(
          ::GetCurrentProcess(),
          TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT | TOKEN_ASSIGN_PRIMARY, &own)) {
    return nullptr;
  }
  HANDLE token = nullptr;
  // Works on a duplicate, so this process keeps its own level. The copy has to be a primary token,
  // the kind CreateProcessAsUserW asks for.
  const BOOL duplicated = ::DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                             TokenPrimary, &token);
  ::CloseHandle(own);
  if (!duplicated) return nullptr;
  PSID low = nullptr;
  // The SID of the low mandatory level; its last number, 4096, is the level itself. An ordinary
  // process runs at medium, 8192.
  if (!::ConvertStringSidToSidW(L"S-1-16-4096", &low)) {
    ::CloseHandle(token);
    return nullptr;
  }
  TOKEN_MANDATORY_LABEL label{};
  label.Label.Attributes = SE_GROUP_INTEGRITY;
  label.Label.Sid = low;
  // The size counts the label and the SID it points to. The system keeps its own copy, so the SID
  // can be freed right after.
  const BOOL set = ::SetTokenInformation(token, TokenIntegrityLevel, &label,
                                         sizeof(label) + ::GetLengthSid(low));
  ::LocalFree(low);
  if (!set) {
    ::CloseHandle(token);
    return nullptr;
  }
  // The caller owns the handle and closes it.
  return token;
}

void pipeIdentity() {
  const std::wstring self = currentExecutablePath();
  // The servers below use this one name in turn, so each child must have ended before the next is
  // started.
  const std::wstring pipe =
      L"\\\\.\\pipe\\halvarn-links-identity-" + std::to_wstring(::GetCurrentProcessId());
  const LinkPipe::Arguments secret = {"halvarn://invite/K3y#k=секрет"};
  const std::optional<DWORD> ownLevel = processIntegrityLevel(::GetCurrentProcess());
  note("pipe: this process runs at integrity level " +
       (ownLevel ? std::to_string(*ownLevel) : std::string("unknown")));

  {
    // The end of this block stops the child and frees the pipe name for the next server.
    ServerProcess same(self, pipe);
    check(same.listening(), "pipe identity: this program listens in a process of its own");
    const PipePeer peer = peerOfServer(pipe);
    check(peer == PipePeer::Trusted, "pipe identity: this same program is trusted", peerName(peer));
    check(
        LinkPipe::handOver(pipe, secret, std::chrono::seconds(10)) == LinkPipe::HandOver::Delivered,
        "pipe identity: ...and receives the links");
    // The links are the one message; the connection made by peerOfServer is not counted.
    check(same.finish() == 1, "pipe identity: ...one message taken");
  }

  // The same bytes under another name: another program as far as the sender can tell.
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring copy =
      std::wstring(temp) + L"hv-other-" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
  if (::CopyFileW(self.c_str(), copy.c_str(), FALSE)) {
    {
      // The image differs from this program in its path alone, so the refusal rests on where the
      // file is and not on what it contains.
      ServerProcess other(copy, pipe);
      check(other.listening(), "pipe identity: another program takes the name first");
      const PipePeer peer = peerOfServer(pipe);
      check(peer == PipePeer::OtherProgram, "pipe identity: another program's server is refused",
            peerName(peer));
      check(
          LinkPipe::handOver(pipe, secret, std::chrono::seconds(10)) == LinkPipe::HandOver::Failed,
          "pipe identity: ...the links are not handed to it");
      LinkPipe late(nullptr);
      // The name is taken, so this start cannot listen, and the server is refused, so it cannot
      // hand over either. Unavailable leaves the links with the caller.
      check(late.claim(pipe, secret) == LinkPipe::Claim::Unavailable && !late.listening(),
            "pipe identity: ...a start runs on its own, without the pipe");
      // The child's own count confirms it from the other side: neither the hand-over nor the claim
      // got a message through.
      check(other.finish() == 0, "pipe identity: ...and it received nothing");
    }
    ::DeleteFileW(copy.c_str());
  } else {
    check(false, "pipe identity: copying the program", std::to_string(::GetLastError()));
  }

  // A copy of this program in a sandbox: the same image at low integrity.
  HANDLE token = lowIntegrityToken();
  std::unique_ptr<ServerProcess> sandboxed;
  if (token) sandboxed = std::make_unique<ServerProcess>(self, pipe, token);
  // The level is read from the child itself. If it came out no lower than ours, the checks below
  // would say nothing about a sandboxed server, so they run only when it is.
  const std::optional<DWORD> childLevel = sandboxed && sandboxed->listening()
                                              ? processIntegrityLevel(sandboxed->process())
                                              : std::nullopt;
  if (childLevel && ownLevel && *childLevel < *ownLevel) {
    const PipePeer peer = peerOfServer(pipe);
    check(peer == PipePeer::LowerIntegrity,
          "pipe identity: this program at low integrity is refused", peerName(peer));
    // finish has to come second: it stops the child, and its count must cover the attempt just
    // made.
    check(
        LinkPipe::handOver(pipe, secret, std::chrono::seconds(10)) == LinkPipe::HandOver::Failed &&
            sandboxed->finish() == 0,
        "pipe identity: ...and receives nothing");
  } else {
    note("pipe identity: Wine cannot start a process at a lower integrity level (" +
         std::string(token ? "the child runs at " +
                                 (childLevel ? std::to_string(*childLevel) : "unknown")
                           : "no low-integrity token") +
         "); the refusal of a sandboxed server is not run here");
  }
  sandboxed.reset();
  if (token) ::CloseHandle(token);
}

void pipeLimits() {
  const std::wstring name =
      L"\\\\.\\pipe\\halvarn-links-limits-" + std::to_wstring(::GetCurrentProcessId());
  const std::string huge = "halvarn://invite/H#k=" + std::string(70 * 1024, '%');
  Received received;
  LinkPipe first([&received](const LinkPipe::Arguments &arguments) {
    received.add(arguments);
    return true;
  });
  // With nobody to hand over to, the size of the argument does not matter. Nor does this start's
  // argument reach its own handler: the check below finds just the message sent later.
  check(first.claim(name, {huge}) == LinkPipe::Claim::Listening,
        "pipe limits: a first start with a 70 KiB argument still listens");
  // The long one sits in the middle to show that the arguments on both sides of it arrive, in
  // their order.
  const LinkPipe::Arguments mixed = {"halvarn://invite/A", huge, "halvarn://invite/B"};
  check(LinkPipe::handOver(name, mixed, std::chrono::seconds(10)) == LinkPipe::HandOver::Delivered,
        "pipe limits: a later start with one hands the rest over");
  {
    std::lock_guard<std::mutex> guard(received.lock);
    const LinkPipe::Arguments wanted = {"halvarn://invite/A", "halvarn://invite/B"};
    check(received.messages.size() == 1 && received.messages[0] == wanted,
          "pipe limits: ...without the oversized one");
  }
  // Frees the name, which the closing program below listens on next.
  first.stop();

  // A program that no longer takes links (it is closing) leaves them with the later start.
  LinkPipe closing([](const LinkPipe::Arguments &) { return false; });
  check(closing.listen(name), "pipe limits: a closing program still holds the name");
  // The handler's false travels back: the sender sees Failed instead of Delivered, and accepted()
  // does not count the message.
  check(LinkPipe::handOver(name, {"halvarn://invite/C"}, std::chrono::seconds(10)) ==
                LinkPipe::HandOver::Failed &&
            closing.accepted() == 0,
        "pipe limits: links it does not take are not acknowledged");
  LinkPipe late(nullptr);
  check(late.claim(name, {"halvarn://invite/C"}) == LinkPipe::Claim::Unavailable,
        "pipe limits: ...so the later start opens them itself");
}

void toasts() {
  // Covers the four characters that have to be escaped and a control character, which XML 1.0 does
  // not allow and which is dropped. The space after \x01 also ends the escape in the source, since
  // b is a hex digit.
  check(WindowsToasts::toastXml("<Комната & \"друзья\">", "a\x01 b") ==
            L"<toast><visual><binding template=\"ToastGeneric\"><text>&lt;Комната &amp; "
            L"&quot;друзья&quot;&gt;</text><text>a b</text></binding></visual></toast>",
        "toasts: texts are escaped into the toast's XML");

  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  // The shortcut is made in the temporary folder, so the checks do not touch the Start menu.
  const std::wstring path = std::wstring(temp) + L"hv-test-shortcut.lnk";
  ::DeleteFileW(path.c_str());
  const std::wstring target = currentExecutablePath();
  const std::string made = WindowsToasts::ensureShortcut(path, target, WindowsToasts::kAppId);
  check(made.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES,
        "toasts: the Start-menu shortcut is made when missing", made);

  // The shortcut's target and application id as stored; the id is empty where the shell
  // link keeps none (Wine).
  struct Stored {
    bool read = false;
    std::wstring target, appId;
  };
  // Reads the file through the shell's own COM objects and not through WindowsToasts. It needs the
  // CoInitializeEx made in wmain; when the object or the file cannot be had, read stays false.
  const auto readShortcut = [&path] {
    Stored stored;
    IShellLinkW *link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void **>(&link))))
      return stored;
    IPersistFile *file = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file));
    if (file && SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      stored.read = true;
      wchar_t where[MAX_PATH] = L"";
      link->GetPath(where, MAX_PATH, nullptr, 0);
      stored.target = where;
      IPropertyStore *properties = nullptr;
      PROPVARIANT id;
      // Set to empty first, so that PropVariantClear below is valid even when the property was
      // never fetched.
      PropVariantInit(&id);
      const PROPERTYKEY appIdKey = {
          {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
      // pwszVal is a member of a union and holds a string only when vt says so, hence the order of
      // the tests.
      if (SUCCEEDED(
              link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void **>(&properties))) &&
          SUCCEEDED(properties->GetValue(appIdKey, &id)) && id.vt == VT_LPWSTR && id.pwszVal) {
        stored.appId = id.pwszVal;
      }
      PropVariantClear(&id);
      // Stays null when the link offers no property store.
      if (properties) properties->Release();
    }
    if (file) file->Release();
    link->Release();
    return stored;
  };
  const auto writeTime = [&path] {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
  };

  const Stored first = readShortcut();
  // Compared without regard to case, as Windows does with paths.
  check(first.read && _wcsicmp(first.target.c_str(), target.c_str()) == 0,
        "toasts: the shortcut starts this program", narrow(first.target));
  // Decides once whether ids can be checked here; the later id checks are skipped when the shell
  // link gives none back.
  const bool idsReadBack = !first.appId.empty();
  if (idsReadBack) {
    check(first.appId == WindowsToasts::kAppId, "toasts: the shortcut carries the application id");
  } else {
    note("toasts: this shell link keeps no application id property; ids are not read back");
  }

  // A shortcut made by someone else (another id, or none) gets ours and keeps its target.
  ::DeleteFileW(path.c_str());
  check(WindowsToasts::ensureShortcut(path, L"C:\\elsewhere.exe", L"someone.else.App").empty(),
        "toasts: a shortcut of another program's id is made");
  // Given this program as the target, yet the file exists already: only the id may change, and the
  // target must still be the one written just before.
  const std::string mended = WindowsToasts::ensureShortcut(path, target, WindowsToasts::kAppId);
  const Stored after = readShortcut();
  check(mended.empty() && _wcsicmp(after.target.c_str(), L"C:\\elsewhere.exe") == 0,
        "toasts: an existing shortcut keeps its target", mended + " " + narrow(after.target));
  if (idsReadBack) {
    check(after.appId == WindowsToasts::kAppId,
          "toasts: ...and is given the application id it lacked", narrow(after.appId));
    // Taken after the mending. The pause that follows lets the clock move on, so a rewrite would
    // show as a different time.
    const FILETIME before = writeTime();
    ::Sleep(20);
    check(WindowsToasts::ensureShortcut(path, target, WindowsToasts::kAppId).empty(),
          "toasts: a shortcut that carries the id is taken as it is");
    const FILETIME later = writeTime();
    check(::CompareFileTime(&before, &later) == 0, "toasts: ...and not rewritten");
  }
  ::DeleteFileW(path.c_str());

  // The kept toasts hold a reference each, let the oldest go beyond the limit, and all at
  // sign-out or when the notifier goes.
  struct Counted final : IUnknown {
    // The count starts at 1 for the test's own reference. Release only counts down and frees
    // nothing, so the elements of the vector can be inspected afterwards.
    ULONG count = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    ULONG STDMETHODCALLTYPE Release() override { return --count; }
  };
  std::vector<Counted> shown(5);
  {
    KeptToasts kept(3);
    for (Counted &toast : shown) kept.keep(&toast);
    // With a limit of 3 and five toasts, numbers 0 and 1 have been let go and are back at 1, while
    // 2 to 4 stand at 2.
    check(kept.size() == 3 && shown[0].count == 1 && shown[1].count == 1 && shown[2].count == 2 &&
              shown[4].count == 2,
          "toasts: the newest are kept, each with a reference of its own; older ones let go");
    kept.clear();
    check(kept.size() == 0 && shown[2].count == 1 && shown[4].count == 1,
          "toasts: forgetting lets every kept toast go");
    // Kept again just before the block ends, so that only the destructor can bring the count back
    // to 1.
    kept.keep(&shown[0]);
  }
  check(shown[0].count == 1, "toasts: ...as does the end of the notifier");

  WindowsToasts toasts;
  // The shortcut for this name is deleted right after, whatever init returned, so none stays
  // behind. An empty result means that the set-up worked.
  const std::string setUp = toasts.init(L"Halvarn Test");
  ::DeleteFileW(WindowsToasts::shortcutPath(L"Halvarn Test").c_str());
  if (setUp.empty()) {
    note("toasts: Wine set up a toast notifier");
    const std::string shown = toasts.show("tag-1", "Заголовок", "Текст", [] {});
    note("toasts: showing one under Wine: " + (shown.empty() ? std::string("taken") : shown));
  } else {
    check(!toasts.ready(), "toasts: a failed set-up leaves toasts off", setUp);
    check(toasts.show("tag", "t", "b", [] {}) == "toasts are not set up",
          "toasts: show does nothing after a failed set-up");
    note("toasts: Wine has no notification centre (" + setUp +
         "); showing and clicking a toast are not run here");
  }
}

void clipboard() {
  // Cyrillic letters and guillemets make the text depend on a correct conversion in both
  // directions. The text stays on the clipboard of whoever runs the test.
  const std::string text = "Импульс в комнату «Тест»: halvarn://pulse/P1#k=abc";
  const std::string error = copyText(text);
  check(error.empty() && clipboardText() == text, "share: copying puts the text on the clipboard",
        error);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  // The way ServerProcess starts this program again. It comes before all else, so the child prints
  // no results and its exit code carries the message count.
  if (argc == 4 && std::wstring(argv[1]) == L"--serve-links") return serveLinks(argv[2], argv[3]);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct Group {
    const char *name;
    void (*run)();
  };
  // Run in this order. The names are the values that HV_WINDOWS_TEST is compared with, so changing
  // one changes how the group is picked.
  const Group groups[] = {{"credentials", credentials},      {"url protocol", urlProtocol},
                          {"documents", documents},          {"pipe", linkPipe},
                          {"pipe identity", pipeIdentity},   {"pipe limits", pipeLimits},
                          {"command line", linkCommandLine}, {"toasts", toasts},
                          {"clipboard", clipboard}};
  // Unset or empty runs every group. A name that matches none runs nothing, and the program then
  // reports 0 passed, 0 failed and exits with 0.
  const char *only = std::getenv("HV_WINDOWS_TEST");
  for (const Group &group : groups) {
    if (only && *only && std::string(only) != group.name) continue;
    group.run();
  }
  ::CoUninitialize();
  std::printf("windows facilities: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
