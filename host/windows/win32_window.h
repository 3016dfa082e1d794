#pragma once

// The host's top-level window: a DPI-scaled overlapped window of its own class that holds one
// child content window and follows the system's dark title-bar setting.

#include "host/windows/content_view.h"

#include <windows.h>

#include <functional>
#include <string>

namespace hv::win {

// Sets the window's immersive-dark-mode attribute; replaceable so tests can watch it.
using DarkTitleBarSetter = std::function<HRESULT(HWND window, BOOL dark)>;
HRESULT setDarkTitleBarAttribute(HWND window, BOOL dark);

class Win32Window {
 public:
  struct Point {
    int x;
    int y;
  };
  struct Size {
    int width;
    int height;
  };

  explicit Win32Window(Engine &engine);
  virtual ~Win32Window();
  Win32Window(const Win32Window &) = delete;
  Win32Window &operator=(const Win32Window &) = delete;

  // Creates the window hidden, with origin and size in logical units scaled by the DPI of the
  // monitor nearest the origin. False when the window cannot be made or OnWindowCreated fails.
  bool Create(const std::wstring &title, Point origin, Size size);
  void Destroy();

  HWND GetHandle() const { return window_; }
  void SetQuitOnClose(bool quit) { quitOnClose_ = quit; }
  RECT GetClientArea() const;
  void SetDarkTitleBarSetter(DarkTitleBarSetter setter) { setDark_ = std::move(setter); }

  static const wchar_t *ClassName();

 protected:
  virtual LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept;
  virtual bool OnWindowCreated() { return true; }
  virtual void OnWindowDestroyed() {}

  // Makes `content` the child filling the client area, with the focus.
  void SetChildContent(HWND content);
  Engine &engine() { return engine_; }

 private:
  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  static Win32Window *FromHandle(HWND window);
  void ApplyTitleBarTheme();
  static void RegisterWindowClass();

  Engine &engine_;
  bool quitOnClose_ = false;
  HWND window_ = nullptr;
  HWND child_ = nullptr;
  DarkTitleBarSetter setDark_ = setDarkTitleBarAttribute;

  static inline int liveWindows_ = 0;
  static inline bool classRegistered_ = false;
};

// The value of "AppsUseLightTheme" for the current user; none when it cannot be read.
std::optional<DWORD> appsUseLightTheme();

}  // namespace hv::win
