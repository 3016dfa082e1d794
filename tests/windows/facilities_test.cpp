// The Windows facilities against Wine's real credential store, registry, pipes, shell and
// clipboard. Prints one line per check and ends with "N passed, N failed".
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
#include <shlobj.h>
#include <shobjidl.h>
#include <wincred.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using namespace hv::win;

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const std::string &what, const std::string &detail = {}) {
  (ok ? passed : failed)++;
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
              detail.c_str());
  std::fflush(stdout);
}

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
  return "?";
}

void credentials() {
  const std::string token = "hv.auth_token";
  const std::string roomA = "hv.e2e.room-A";
  const std::string roomB = "hv.e2e.room-B";
  for (const std::string &key : {token, roomA, roomB}) CredentialStore::remove(key);

  std::string value;
  check(CredentialStore::read(token, value).status == CredentialResult::Status::NotFound,
        "credentials: a key never written reads as absent");

  struct Case {
    std::string key;
    std::string value;
  };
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
  CredentialStore::read(roomA, value);
  check(value == "пароль комнаты A", "credentials: two rooms never share an entry");

  // Refused whole: the earlier value stays as it was.
  const CredentialResult tooLong =
      CredentialStore::write(token, std::string(CredentialStore::kMaxValueBytes + 1, 'x'));
  check(tooLong.status == CredentialResult::Status::TooLong &&
            tooLong.error.find("longer than a Windows credential holds") != std::string::npos,
        "credentials: a value over 2560 bytes is refused with a clear error",
        std::string(statusName(tooLong.status)) + " / " + tooLong.error);
  CredentialStore::read(token, value);
  check(value == "bearer-2 replaces the first", "credentials: a refused value cuts nothing");

  // Stored as a generic credential under the key's own name.
  PCREDENTIALW raw = nullptr;
  const bool generic = ::CredReadW(L"hv.auth_token", CRED_TYPE_GENERIC, 0, &raw);
  check(generic && raw && std::wstring(raw->TargetName) == L"hv.auth_token" &&
            raw->Type == CRED_TYPE_GENERIC,
        "credentials: a generic credential named hv.auth_token");
  if (raw) ::CredFree(raw);

  check(CredentialStore::remove(token).ok(), "credentials: delete");
  check(CredentialStore::read(token, value).status == CredentialResult::Status::NotFound,
        "credentials: absent after delete");
  check(CredentialStore::remove(token).ok(), "credentials: deleting an absent entry is no failure");
  for (const Case &c : cases) CredentialStore::remove(c.key);
}

void urlProtocol() {
  const std::wstring executable = currentExecutablePath();
  check(!executable.empty() && executable.find(L"hv_windows_tests.exe") != std::wstring::npos,
        "links: the running executable's path", narrow(executable));
  const std::string error = registerUrlProtocol(L"halvarn", executable);
  check(error.empty(), "links: halvarn registered for the current user", error);
  const std::optional<std::wstring> command = registeredUrlCommand(L"halvarn");
  check(command && *command == L"\"" + executable + L"\" \"%1\"",
        "links: the command opens this executable with the link",
        command ? narrow(*command) : "none");
  DWORD size = 0;
  check(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\halvarn", L"URL Protocol",
                       RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS,
        "links: the key is marked as a URL protocol");
}

void documents() {
  const std::optional<std::string> folder = documentsFolder();
  const DWORD attributes =
      folder ? ::GetFileAttributesW(widen(*folder).c_str()) : INVALID_FILE_ATTRIBUTES;
  check(folder && folder->size() > 3 && (*folder)[1] == ':' &&
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY),
        "documents: the user's documents folder exists", folder.value_or("none"));
  const wchar_t *profile = _wgetenv(L"USERPROFILE");
  if (folder && profile) {
    check(folder->rfind(narrow(profile), 0) == 0, "documents: inside the user's profile",
          narrow(profile));
  }
}

struct Received {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<LinkPipe::Arguments> messages;
  void add(const LinkPipe::Arguments &arguments) {
    std::lock_guard<std::mutex> guard(lock);
    messages.push_back(arguments);
    changed.notify_all();
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return messages.size();
  }
};

// Sends raw bytes as a peer that does not follow the protocol, then hangs up.
void sendRaw(const std::wstring &name, const std::string &bytes) {
  HANDLE pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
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
    if (!::WriteFile(pipe, bytes.data() + offset, part, &written, nullptr)) break;
    offset += written;
  }
  ::CloseHandle(pipe);
}

void linkPipe() {
  const LinkPipe::Arguments odd = {
      "",      "halvarn://invite/AB-12#k=ключ", "два слова", "100%", "line\nbreak",
      "+plus", std::string("\xff\xfe", 2)};
  check(LinkPipe::decode(LinkPipe::encode(odd)) == odd,
        "pipe: odd arguments survive the wire form");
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

  const std::wstring name =
      L"\\\\.\\pipe\\halvarn-links-test-" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring defaultName = LinkPipe::defaultName();
  check(defaultName.rfind(L"\\\\.\\pipe\\halvarn-links-S-1-5-", 0) == 0,
        "pipe: the default name carries the user's SID", narrow(defaultName));

  Received received;
  LinkPipeLimits limits;
  limits.readTimeout = std::chrono::milliseconds(500);
  LinkPipe server([&received](const LinkPipe::Arguments &arguments) { received.add(arguments); },
                  limits);
  check(server.listen(name), "pipe: the first run listens");
  LinkPipe second(nullptr);
  check(!second.listen(name), "pipe: a second listener on the same name is refused");

  // Only this user may open it.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  HANDLE client = ::CreateFileW(name.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (client != INVALID_HANDLE_VALUE &&
      ::GetSecurityInfo(client, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
    LPWSTR sddl = nullptr;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr);
    const std::string text = sddl ? narrow(sddl) : "";
    const std::string sid = narrow(defaultName.substr(defaultName.find(L"S-1-")));
    check(dacl && dacl->AceCount == 1 && text.find(sid) != std::string::npos,
          "pipe: its access list names only this user", text);
    if (sddl) ::LocalFree(sddl);
    ::LocalFree(descriptor);
  } else {
    note("pipe: Wine did not give the pipe's access list back; not checked here");
  }
  if (client != INVALID_HANDLE_VALUE) ::CloseHandle(client);

  const LinkPipe::Arguments first = {"halvarn://invite/CODE1#k=секрет", "второй аргумент"};
  check(LinkPipe::handOver(name, first, std::chrono::seconds(5)) == LinkPipe::HandOver::Delivered,
        "pipe: a later start hands its arguments over");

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
  const LinkPipe::HandOver afterGarbage = LinkPipe::handOver(name, last, std::chrono::seconds(10));
  if (silent != INVALID_HANDLE_VALUE) ::CloseHandle(silent);
  check(afterGarbage == LinkPipe::HandOver::Delivered,
        "pipe: garbage and silent peers do no harm; the next start gets through");
  {
    std::lock_guard<std::mutex> guard(received.lock);
    check(received.messages.size() == 2 && received.messages[0] == first &&
              received.messages[1] == last,
          "pipe: only the two well-made messages arrived, in order",
          std::to_string(received.messages.size()) + " messages");
  }
  LinkPipe late(nullptr);
  check(late.claim(name, {"halvarn://invite/X"}) == LinkPipe::Claim::HandedOver &&
            received.count() == 3,
        "pipe: claim hands over to the running listener");
  server.stop();
  check(LinkPipe::handOver(name, {"x"}, std::chrono::seconds(2)) == LinkPipe::HandOver::NoListener,
        "pipe: nobody listens once the run ended");
  LinkPipe next(nullptr);
  check(next.claim(name, {}) == LinkPipe::Claim::Listening,
        "pipe: the next start takes over the name");
}

void toasts() {
  check(WindowsToasts::toastXml("<Комната & \"друзья\">", "a\x01 b") ==
            L"<toast><visual><binding template=\"ToastGeneric\"><text>&lt;Комната &amp; "
            L"&quot;друзья&quot;&gt;</text><text>a b</text></binding></visual></toast>",
        "toasts: texts are escaped into the toast's XML");

  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"hv-test-shortcut.lnk";
  ::DeleteFileW(path.c_str());
  const std::wstring target = currentExecutablePath();
  const std::string made = WindowsToasts::ensureShortcut(path, target, WindowsToasts::kAppId);
  check(made.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES,
        "toasts: the Start-menu shortcut is made when missing", made);

  IShellLinkW *link = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void **>(&link)))) {
    IPersistFile *file = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file));
    if (file && SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      wchar_t stored[MAX_PATH] = L"";
      link->GetPath(stored, MAX_PATH, nullptr, 0);
      check(_wcsicmp(stored, target.c_str()) == 0, "toasts: the shortcut starts this program",
            narrow(stored));
      IPropertyStore *properties = nullptr;
      PROPVARIANT id;
      PropVariantInit(&id);
      const PROPERTYKEY appIdKey = {
          {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
      if (SUCCEEDED(
              link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void **>(&properties))) &&
          SUCCEEDED(properties->GetValue(appIdKey, &id)) && id.vt == VT_LPWSTR) {
        check(std::wstring(id.pwszVal) == WindowsToasts::kAppId,
              "toasts: the shortcut carries the application id");
      } else {
        note("toasts: Wine's shell link keeps no application id property; not checked here");
      }
      PropVariantClear(&id);
      if (properties) properties->Release();
    } else {
      check(false, "toasts: the shortcut can be read back");
    }
    if (file) file->Release();
    link->Release();
  }
  const FILETIME before = [&] {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
  }();
  check(WindowsToasts::ensureShortcut(path, L"C:\\elsewhere.exe", WindowsToasts::kAppId).empty(),
        "toasts: an existing shortcut is left as it is");
  WIN32_FILE_ATTRIBUTE_DATA after{};
  ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &after);
  check(::CompareFileTime(&before, &after.ftLastWriteTime) == 0, "toasts: ...not rewritten");
  ::DeleteFileW(path.c_str());

  WindowsToasts toasts;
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
  const std::string text = "Импульс в комнату «Тест»: halvarn://pulse/P1#k=abc";
  const std::string error = copyText(text);
  check(error.empty() && clipboardText() == text, "share: copying puts the text on the clipboard",
        error);
}

}  // namespace

int wmain() {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct Group {
    const char *name;
    void (*run)();
  };
  const Group groups[] = {{"credentials", credentials}, {"url protocol", urlProtocol},
                          {"documents", documents},     {"pipe", linkPipe},
                          {"toasts", toasts},           {"clipboard", clipboard}};
  const char *only = std::getenv("HV_WINDOWS_TEST");
  for (const Group &group : groups) {
    if (only && *only && std::string(only) != group.name) continue;
    group.run();
  }
  ::CoUninitialize();
  std::printf("windows facilities: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
