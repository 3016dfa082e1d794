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

// The top-level window that holds a view. What the view's own window would be asked (its title,
// being brought to the front) is done here: the taskbar and the user see this window.
class HostWindow {
 public:
  virtual void setTitle(const std::wstring &title) = 0;
  // Restores a minimised window and brings it to the front; one not shown yet stays hidden
  // until the first frame.
  virtual void raise() = 0;

 protected:
  ~HostWindow() = default;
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
  // Once the view is the window's content, before its first frame.
  virtual void attach(HostWindow &) {}
  // The top-level window was minimised, or restored from that; nothing of it can be seen.
  virtual void minimisedChanged(bool) {}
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
