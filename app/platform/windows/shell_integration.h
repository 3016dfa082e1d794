#pragma once

// Where this program meets the Windows shell: its own path, the "halvarn" link protocol of
// the current user and the user's documents folder.

#include <optional>
#include <string>

namespace hv::win {

// The full path of the running executable.
std::wstring currentExecutablePath();

// Registers `scheme` for the current user (HKCU\Software\Classes\<scheme>) so that links open
// `executable` as `"<executable>" --link "<link>"`. Empty on success, else what failed.
std::string registerUrlProtocol(const std::wstring &scheme, const std::wstring &executable);

// The command the shell runs for a link of `scheme`, as registered for the current user.
std::optional<std::wstring> registeredUrlCommand(const std::wstring &scheme);

// The current user's documents folder (FOLDERID_Documents), UTF-8; none when it is not known.
std::optional<std::string> documentsFolder();

}  // namespace hv::win
