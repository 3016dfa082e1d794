/*
 * Starts the host, runs it and turns the outcome into an exit code. runHost first sets up console
 * output and COM, then reduces the command line to the arguments the application gets and offers
 * them to a running instance before a window exists. If they are not taken, it creates the main
 * window, which builds its view from the same settings, and stays in a message loop until that
 * ends.
 */
#include "host/windows/host_entry.h"

#include "host/windows/main_window.h"

#include "core/launch_arguments.h"

#include <objbase.h>
#include <shellapi.h>

#include <io.h>
#include <cstdio>
#include <cwchar>
#include <iostream>

namespace hv::win {
namespace {

constexpr int kMaxUnits = 32767;

// Points a standard stream at the console unless it already leads somewhere (a redirection).
void reopenToConsole(FILE *stream, DWORD which, int descriptor) {
  HANDLE current = ::GetStdHandle(which);
  if (current && current != INVALID_HANDLE_VALUE && _fileno(stream) >= 0) return;
  FILE *unused = nullptr;
  if (::freopen_s(&unused, "CONOUT$", "w", stream) != 0) {
    ::_dup2(_fileno(stdout), descriptor);
  }
}

}  // namespace

std::string utf8FromUtf16(const wchar_t *text) {
  if (!text) return {};
  const int units = static_cast<int>(::wcsnlen(text, kMaxUnits));
  if (units == 0) return {};
  // The length leaves out the terminator, so the first call returns the exact byte count for the
  // buffer and the second fills it: L"é" is 1 unit and 2 bytes. An unpaired surrogate makes the
  // first call return 0, which ends in the empty string.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0,
                                          nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string result(static_cast<size_t>(bytes), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, result.data(), bytes,
                            nullptr, nullptr) != bytes) {
    return {};
  }
  return result;
}

std::vector<std::string> commandLineArguments() {
  int count = 0;
  wchar_t **arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> result;
  if (!arguments) return result;
  // An argument that cannot be converted stays in the list as an empty string, so the others keep
  // their positions.
  for (int i = 1; i < count; ++i) result.push_back(utf8FromUtf16(arguments[i]));
  ::LocalFree(arguments);
  return result;
}

void attachOrCreateConsole(Engine &engine) {
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    // A GUI program inherits no standard streams from a console: point them at it, so a start
    // from a console shows the diagnostics there.
    reopenToConsole(stdout, STD_OUTPUT_HANDLE, 1);
    reopenToConsole(stderr, STD_ERROR_HANDLE, 2);
  } else if (::IsDebuggerPresent()) {
    if (!::AllocConsole()) return;
    FILE *unused = nullptr;
    if (::freopen_s(&unused, "CONOUT$", "w", stdout) != 0) ::_dup2(_fileno(stdout), 1);
    if (::freopen_s(&unused, "CONOUT$", "w", stderr) != 0) ::_dup2(_fileno(stdout), 2);
  } else {
    return;
  }
  std::ios::sync_with_stdio();
  engine.resyncOutput();
}

int runMessageLoop() {
  MSG message;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}

int runHost(Engine &engine, const HostOptions &options) {
  attachOrCreateConsole(engine);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  EngineSettings settings;
  settings.assetsPath = L"data\\qml";
  settings.icuDataPath = L"data\\icudtl.dat";
  settings.appLibraryPath = L"data\\app";
  // Started for a link, the application is handed the link alone.
  settings.arguments = launchArguments(commandLineArguments()).arguments;

  if (options.handOver && options.handOver(settings.arguments)) {
    ::CoUninitialize();
    return 0;
  }

  auto window = std::make_unique<MainWindow>(engine, std::move(settings));
  // Create applies the title-bar theme, so the setter has to be in place before it.
  if (options.darkTitleBar) window->SetDarkTitleBarSetter(options.darkTitleBar);
  if (!window->Create(L"Halvarn", {10, 10}, {1280, 800})) {
    window.reset();
    return 1;
  }
  // Set only after Create succeeded, so discarding a window that failed posts no quit message.
  window->SetQuitOnClose(true);
  if (options.messageLoop) {
    options.messageLoop();
  } else {
    runMessageLoop();
  }
  ::CoUninitialize();
  window.reset();
  return 0;
}

}  // namespace hv::win
