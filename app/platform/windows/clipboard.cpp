/*
 * Moves text between UTF-8 strings and the system clipboard; both directions first take the
 * clipboard through the same retrying open and close it before they return.
 */
#include "platform/windows/clipboard.h"

#include "platform/windows/win_text.h"

#include <windows.h>

#include <cstring>

namespace hv::win {
namespace {

// The clipboard may be held by another program for a moment; a few tries get through.
bool openClipboard() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (::OpenClipboard(nullptr)) return true;
    ::Sleep(20);
  }
  return false;
}

}  // namespace

std::string copyText(const std::string &text) {
  const std::wstring wide = widen(text);
  // Room for the terminating zero as well, counted in bytes: "hi" needs (2 + 1) * 2 = 6.
  const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) return "clipboard: " + errorText(::GetLastError());
  std::memcpy(::GlobalLock(memory), wide.c_str(), bytes);
  ::GlobalUnlock(memory);
  if (!openClipboard()) {
    ::GlobalFree(memory);
    return "clipboard: " + errorText(::GetLastError());
  }
  ::EmptyClipboard();
  const bool placed = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  // Read before CloseClipboard, which may change it. Ownership turns on the same result: once
  // placed, the memory belongs to the system and must not be freed here.
  const DWORD error = ::GetLastError();
  ::CloseClipboard();
  if (!placed) {
    ::GlobalFree(memory);
    return "clipboard: " + errorText(error);
  }
  return {};
}

std::optional<std::string> clipboardText() {
  if (!openClipboard()) return std::nullopt;
  std::optional<std::string> text;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (auto *chars = static_cast<const wchar_t *>(::GlobalLock(data))) {
      text = narrow(chars);
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

}  // namespace hv::win
