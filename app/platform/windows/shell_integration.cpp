/*
 * Reads the program's own path and the user's documents folder from Windows, and writes and reads
 * the link protocol's keys in the current user's registry. Registration and lookup build the same
 * command path under Software\Classes, so the lookup returns what registration last wrote there.
 * The functions share no state, and a failed system call comes back as an empty result or an error
 * text.
 */
#include "platform/windows/shell_integration.h"

#include "platform/windows/win_text.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace hv::win {
namespace {

// Sets the value `name` (empty: the key's default value) of HKCU\<path> to `data`.
LSTATUS setString(const std::wstring &path, const wchar_t *name, const std::wstring &data) {
  // The byte count of a REG_SZ value includes the terminating null, so empty data is still written
  // as one wchar_t, 2 bytes.
  return ::RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), name, REG_SZ, data.c_str(),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

std::wstring currentExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit is cut and the buffer size returned, so only a smaller length
    // proves the path whole. A first result of 260 leads to another try with 520.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string registerUrlProtocol(const std::wstring &scheme, const std::wstring &executable) {
  const std::wstring root = L"Software\\Classes\\" + scheme;
  const std::wstring quoted = L"\"" + executable + L"\"";
  struct Value {
    std::wstring path;
    const wchar_t *name;
    std::wstring data;
  };
  const Value values[] = {
      {root, nullptr, L"URL:Halvarn"},
      {root, L"URL Protocol", L""},
      {root + L"\\DefaultIcon", nullptr, quoted + L",0"},
      // The link maker chooses the text of %1 and may close its quotes: the marker before it
      // makes the program read everything from there on as the link or nothing
      // (core/launch_arguments.h).
      {root + L"\\shell\\open\\command", nullptr, quoted + L" --link \"%1\""},
  };
  for (const Value &value : values) {
    const LSTATUS status = setString(value.path, value.name, value.data);
    // The first failure ends the loop; values written before it stay in the registry.
    if (status != ERROR_SUCCESS) {
      return "registering the " + narrow(scheme) + " links: " + errorText(status);
    }
  }
  return {};
}

std::optional<std::wstring> registeredUrlCommand(const std::wstring &scheme) {
  const std::wstring path = L"Software\\Classes\\" + scheme + L"\\shell\\open\\command";
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size is in bytes and counts the terminator: a 4-character command reports 10 bytes, giving
  // 5 units, of which the last null is stripped below.
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

std::optional<std::string> documentsFolder() {
  PWSTR path = nullptr;
  const HRESULT result =
      ::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> folder;
  // The path is freed on success and failure alike; CoTaskMemFree accepts null.
  if (SUCCEEDED(result) && path && *path) folder = narrow(path);
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace hv::win
