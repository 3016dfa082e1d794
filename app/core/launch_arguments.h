#pragma once

// What a start of the program may take from its command line. The desktop starts the program
// for a "halvarn:" link as `halvarn_mobile --link <link>`, and whoever made the link chose
// that text: on Windows a quote in it ends the registered "%1" and the rest splits into
// arguments of their own. So a start for a link reads nothing but the link: no option of the
// application (a server address would receive the stored token), none of the UI toolkit (a
// plugin path would load code from a folder of the link maker's choosing).
//
// Without Qt: the Windows host applies it before any Qt code runs, and the Qt-free pieces are
// tested under Wine.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// The marker the desktop puts before the link it hands over.
inline constexpr std::string_view kLinkOption = "--link";
// Far above any invitation (a code and a room key); keeps a hand-over message small.
inline constexpr std::size_t kMaxLinkBytes = 8 * 1024;

// A "halvarn:" link, the scheme in any letter case, white space before it allowed.
inline bool isDesktopLink(std::string_view argument) {
  constexpr std::string_view scheme = "halvarn:";
  const std::size_t start = argument.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || argument.size() - start < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = argument[start + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

struct LaunchArguments {
  // Started for a link: the UI toolkit is given the program name alone, and the application
  // the link alone.
  bool forLink = false;
  // What the application reads, without the program path: when `forLink`, the link (nothing
  // when it is not a usable "halvarn:" link); otherwise the command line as it came.
  std::vector<std::string> arguments;
  // Arguments left unread beside a link.
  std::size_t ignored = 0;
};

// `commandLine` is the process's arguments without the program path. The first argument that
// is either the marker or a link decides: after the marker only the next argument can be the
// link; a link without the marker (an older registration, a hand-typed start) is taken as it
// is. Everything else is ignored, before and after it.
inline LaunchArguments launchArguments(const std::vector<std::string> &commandLine) {
  LaunchArguments launch;
  for (std::size_t i = 0; i < commandLine.size(); ++i) {
    const bool marker = commandLine[i] == kLinkOption;
    if (!marker && !isDesktopLink(commandLine[i])) continue;
    launch.forLink = true;
    const std::size_t at = marker ? i + 1 : i;
    if (at < commandLine.size() && isDesktopLink(commandLine[at]) &&
        commandLine[at].size() <= kMaxLinkBytes) {
      launch.arguments.push_back(commandLine[at]);
    }
    launch.ignored = commandLine.size() - launch.arguments.size() - (marker ? 1 : 0);
    return launch;
  }
  launch.arguments = commandLine;
  return launch;
}

}  // namespace hv
