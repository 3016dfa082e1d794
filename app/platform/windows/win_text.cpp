/*
 * Converts strings in two passes, the first call measuring the output and the second filling a
 * string of exactly that size. Error texts build on this: failure() prefixes errorText(), which
 * passes the system's message through narrow().
 */
#include "platform/windows/win_text.h"

#include <windows.h>

#include <cstdio>

namespace hv::win {

std::wstring widen(std::string_view utf8) {
  // The conversion call treats a length of zero as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  const int units =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(),
                        units);
  return result;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                          nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), result.data(),
                        bytes, nullptr, nullptr);
  return result;
}

std::string errorText(unsigned long code) {
  wchar_t *buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
  std::string text = length ? narrow(std::wstring_view(buffer, length)) : std::string();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  // "0x", eight digits and the terminator take 11 characters, which fits the buffer.
  char code_text[16];
  std::snprintf(code_text, sizeof(code_text), "0x%08lX", code);
  return text.empty() ? std::string(code_text) : std::string(code_text) + " " + text;
}

// A failed HRESULT is negative as a long; the cast keeps its bits, so it prints as 0x80070005 and
// not as a signed number.
std::string failure(const char *what, long hresult) {
  return std::string(what) + ": " + errorText(static_cast<unsigned long>(hresult));
}

}  // namespace hv::win
