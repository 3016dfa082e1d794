#pragma once

#include <optional>
#include <string>

namespace hv::win {

// Puts UTF-8 text on the clipboard as Unicode text. Empty on success, else what failed.
std::string copyText(const std::string &text);
// The clipboard's Unicode text as UTF-8; none when it holds no text.
std::optional<std::string> clipboardText();

}  // namespace hv::win
