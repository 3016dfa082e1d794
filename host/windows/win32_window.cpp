/*
 * Creates and runs a native top-level window that belongs to a C++ object. Create passes the
 * object's pointer to the system, WndProc stores it with the handle on WM_NCCREATE, and later
 * messages are routed through it to the virtual HandleWindowMessage until WM_DESTROY cuts the
 * link. Resizing, activation and DPI changes are carried over to one child window, and theme
 * changes to the title bar. The window class is shared by all instances through a static flag and
 * a count of live objects.
 */
#include "host/windows/win32_window.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <cstring>

namespace hv::win {
namespace {

constexpr wchar_t kWindowClass[] = L"HALVARN_MAIN_WINDOW";
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr wchar_t kThemeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kThemeValue[] = L"AppsUseLightTheme";

// The cast drops the fraction: 10 logical units at a scale of 1.25 give 12.5 and become 12.
int Scale(int logical, double scale) { return static_cast<int>(logical * scale); }

// Lets the frame and title bar scale with the DPI (on systems that offer it at all).
void EnableFullDpiSupportIfAvailable(HWND window) {
  HMODULE user32 = ::LoadLibraryW(L"User32.dll");
  if (!user32) return;
  using EnableNonClientDpiScaling = BOOL(WINAPI *)(HWND);
  // Looked up at run time, so the program still starts where user32 lacks the function; the
  // pointer is then null and the step is skipped.
  auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
      reinterpret_cast<void *>(::GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable) enable(window);
  ::FreeLibrary(user32);
}

}  // namespace

UINT Engine::monitorDpi(HMONITOR monitor) {
  UINT x = 96;
  UINT y = 96;
  if (monitor && SUCCEEDED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0) {
    return x;
  }
  return 96;
}

HRESULT setDarkTitleBarAttribute(HWND window, BOOL dark) {
  return ::DwmSetWindowAttribute(window, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
}

std::optional<DWORD> appsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // The type filter makes a value that is not a DWORD fail like a missing one, so the caller gets
  // none instead of a misread number.
  if (::RegGetValueW(HKEY_CURRENT_USER, kThemeKey, kThemeValue, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

Win32Window::Win32Window(Engine &engine) : engine_(engine) { ++liveWindows_; }

Win32Window::~Win32Window() {
  // Counted down first, because Destroy() tests the count for zero. The virtual call inside it
  // runs the base OnWindowDestroyed, since the derived part is already gone.
  --liveWindows_;
  Destroy();
}

const wchar_t *Win32Window::ClassName() { return kWindowClass; }

void Win32Window::RegisterWindowClass() {
  if (classRegistered_) return;
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WndProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hIcon = ::LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(101));
  windowClass.lpszClassName = kWindowClass;
  // The flag records success only, so the next Create tries again after a failed registration.
  classRegistered_ = ::RegisterClassW(&windowClass) != 0;
}

bool Win32Window::Create(const std::wstring &title, Point origin, Size size) {
  // Lets one object be created again: an earlier window and its content go first.
  Destroy();
  RegisterWindowClass();

  const POINT target{origin.x, origin.y};
  HMONITOR monitor = ::MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
  // A monitor at 144 DPI gives 144 / 96 = 1.5, so a logical size of 1280 by 800 becomes 1920 by
  // 1200 pixels.
  const double scale = engine_.monitorDpi(monitor) / 96.0;

  HWND window =
      ::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, scale),
                        Scale(origin.y, scale), Scale(size.width, scale), Scale(size.height, scale),
                        nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  if (!window) return false;
  ApplyTitleBarTheme();
  return OnWindowCreated();
}

// DestroyWindow sends WM_DESTROY before it returns, and that handler calls Destroy() again. The
// handle is therefore cleared first, so that the inner call finds none and does not destroy the
// window twice. OnWindowDestroyed can run more than once for a window, and also without one, so
// overrides must tolerate repeats.
void Win32Window::Destroy() {
  OnWindowDestroyed();
  child_ = nullptr;
  if (window_) {
    HWND window = window_;
    window_ = nullptr;
    ::DestroyWindow(window);
  }
  if (liveWindows_ == 0 && classRegistered_) {
    ::UnregisterClassW(kWindowClass, nullptr);
    classRegistered_ = false;
  }
}

RECT Win32Window::GetClientArea() const {
  RECT frame{};
  ::GetClientRect(window_, &frame);
  return frame;
}

void Win32Window::SetChildContent(HWND content) {
  child_ = content;
  ::SetParent(content, window_);
  // A view made as a top-level window becomes a plain child: no frame, no caption of its own.
  LONG_PTR style = ::GetWindowLongPtrW(content, GWL_STYLE);
  // SetParent leaves the styles alone, and WS_POPUP must not be combined with WS_CHILD, so the old
  // bits are cleared before the new ones are set.
  style &= ~static_cast<LONG_PTR>(WS_POPUP | WS_OVERLAPPEDWINDOW);
  style |= WS_CHILD | WS_VISIBLE;
  ::SetWindowLongPtrW(content, GWL_STYLE, style);
  const RECT frame = GetClientArea();
  ::MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
               TRUE);
  ::SetFocus(child_);
}

void Win32Window::ApplyTitleBarTheme() {
  const std::optional<DWORD> light = appsUseLightTheme();
  if (!light || !window_) return;
  // The setting says "light", the attribute "dark", so 0 turns the dark bar on and other values
  // turn it off. With no readable setting the title bar is left as it was.
  setDark_(window_, *light == 0 ? TRUE : FALSE);
}

Win32Window *Win32Window::FromHandle(HWND window) {
  return reinterpret_cast<Win32Window *>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK Win32Window::WndProc(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
    auto *self = static_cast<Win32Window *>(create->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    EnableFullDpiSupportIfAvailable(window);
    // Set here because CreateWindowExW sends further messages before it returns, and their
    // handlers already need the handle. Messages that come before WM_NCCREATE find no object and
    // get the default handling, as WM_NCCREATE itself does afterwards, which lets creation go on.
    self->window_ = window;
  } else if (Win32Window *self = FromHandle(window)) {
    return self->HandleWindowMessage(window, message, wparam, lparam);
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                                         LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      // Cleared before Destroy() below, which would otherwise call DestroyWindow on a window
      // already being destroyed.
      window_ = nullptr;
      // The window is going away: later messages must not reach this object.
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      Destroy();
      if (quitOnClose_) ::PostQuitMessage(0);
      return 0;

    case WM_DPICHANGED: {
      // The system suggests a rectangle already scaled for the new DPI; the resize brings a
      // WM_SIZE, which fits the child.
      auto *suggested = reinterpret_cast<RECT *>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE: {
      const RECT frame = GetClientArea();
      // Minimised, the client area is empty: the content keeps its size for the restore.
      if (child_ && wparam != SIZE_MINIMIZED) {
        ::MoveWindow(child_, frame.left, frame.top, frame.right - frame.left,
                     frame.bottom - frame.top, TRUE);
      }
      return 0;
    }
    case WM_ACTIVATE:
      if (child_) ::SetFocus(child_);
      return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplyTitleBarTheme();
      return 0;

    case WM_SETTINGCHANGE:
      // Switching between light and dark apps announces itself as "ImmersiveColorSet", not
      // as a colourisation change.
      if (lparam &&
          std::wcscmp(reinterpret_cast<const wchar_t *>(lparam), L"ImmersiveColorSet") == 0) {
        ApplyTitleBarTheme();
      }
      // Breaks instead of returning 0, so the default procedure sees the setting change too.
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace hv::win
