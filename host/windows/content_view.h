#pragma once

// What the host needs of the UI engine: a view it parents into the main window. The real
// program puts the Qt Quick window there; the tests put a plain child window.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv::win {

// Built once at start. Paths are relative to the executable's folder.
struct EngineSettings {
  std::wstring assetsPath;
  std::wstring icuDataPath;
  std::wstring appLibraryPath;
  std::vector<std::string> arguments;  // UTF-8, in order, without the program path
};

class ContentView {
 public:
  virtual ~ContentView() = default;
  // The view's own window; the host makes it the child content of the main window.
  virtual HWND nativeHandle() const = 0;
  // Runs `step` once, after the next frame has been drawn.
  virtual void runAfterNextFrame(std::function<void()> step) = 0;
  virtual void redraw() = 0;
  // A top-level window message offered first to the view; a value means it was handled.
  virtual std::optional<LRESULT> offerMessage(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) = 0;
  virtual void reloadFonts() = 0;
  // The platform services the application reaches; failures are the view's to report.
  virtual void registerPlugins() {}
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Null when the view (or the engine behind it) cannot be made.
  virtual std::unique_ptr<ContentView> createView(int width, int height,
                                                  const EngineSettings &settings) = 0;
  // The effective DPI of a monitor (96 where it cannot be told).
  virtual UINT monitorDpi(HMONITOR monitor);
  // Called after a console was attached or created, so the engine's streams follow it.
  virtual void resyncOutput() {}
};

}  // namespace hv::win
