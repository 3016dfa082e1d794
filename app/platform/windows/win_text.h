#pragma once

// UTF-8 and UTF-16 for the Windows facilities; the rest of the program speaks UTF-8.

#include <string>
#include <string_view>

namespace hv::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's text for a Windows error code, as UTF-8 without the trailing line break.
std::string errorText(unsigned long code);
// "what failed: 0x80070005 Access is denied." for an HRESULT.
std::string failure(const char *what, long hresult);

}  // namespace hv::win
