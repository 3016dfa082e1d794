#pragma once

// The start of the Windows program up to its message loop: console, COM, arguments, the main
// window and the exit code.

#include "host/windows/content_view.h"
#include "host/windows/win32_window.h"

#include <functional>
#include <string>
#include <vector>

namespace hv::win {

// UTF-16 to UTF-8, reading at most 32,767 units; invalid UTF-16 gives the empty string.
std::string utf8FromUtf16(const wchar_t *text);

// The process's arguments split the Windows way, without the program path, as UTF-8. The
// host hands the application what launchArguments (core/launch_arguments.h) keeps of them.
std::vector<std::string> commandLineArguments();

// Attaches to the parent's console; under a debugger without one, creates a console.
void attachOrCreateConsole(Engine &engine);

struct HostOptions {
  // Before any window: true when a running instance took the arguments (exit with 0).
  std::function<bool(const std::vector<std::string> &arguments)> handOver;
  // The message loop; the default gets, translates and dispatches until the quit message.
  std::function<int()> messageLoop;
  // How the dark title bar is set; the default asks the desktop window manager.
  DarkTitleBarSetter darkTitleBar;
};

// The whole run: 0 after the window closed (or the hand-over), 1 when the window or the view
// could not be made.
int runHost(Engine &engine, const HostOptions &options = {});

int runMessageLoop();

}  // namespace hv::win
