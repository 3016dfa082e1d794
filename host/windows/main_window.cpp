/*
 * Connects the engine's view to the top-level window. Creation builds the view at the size of the
 * client area, makes it the child content and has the window shown after the view's next frame.
 * From then on messages are offered to the view before the base class, until the window's
 * destruction releases the view.
 */
#include "host/windows/main_window.h"

#include <cstdio>

namespace hv::win {

MainWindow::MainWindow(Engine &engine, EngineSettings settings)
    : Win32Window(engine), settings_(std::move(settings)) {}

// When the base destructor calls Destroy(), it no longer reaches OnWindowDestroyed of this class,
// so the view is released here, ahead of the window it is a child of.
MainWindow::~MainWindow() { view_.reset(); }

bool MainWindow::OnWindowCreated() {
  const RECT frame = GetClientArea();
  view_ = engine().createView(frame.right - frame.left, frame.bottom - frame.top, settings_);
  if (!view_) {
    std::fputs("Failed to create view controller.\n", stderr);
    std::fflush(stderr);
    return false;
  }
  if (!view_->nativeHandle()) return false;
  view_->registerPlugins();
  SetChildContent(view_->nativeHandle());
  view_->attach(*this);
  HWND window = GetHandle();
  // Registered before redraw(), so that the frame requested there triggers it.
  view_->runAfterNextFrame([window] { ::ShowWindow(window, SW_SHOWNORMAL); });
  view_->redraw();
  return true;
}

void MainWindow::OnWindowDestroyed() { view_.reset(); }

void MainWindow::setTitle(const std::wstring &title) {
  if (HWND window = GetHandle()) ::SetWindowTextW(window, title.c_str());
}

void MainWindow::raise() {
  HWND window = GetHandle();
  if (!window || !::IsWindowVisible(window)) return;
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::SetForegroundWindow(window);
}

LRESULT MainWindow::HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                                        LPARAM lparam) noexcept {
  if (view_) {
    if (std::optional<LRESULT> result = view_->offerMessage(window, message, wparam, lparam)) {
      return *result;
    }
  }
  if (message == WM_FONTCHANGE && view_) view_->reloadFonts();
  if (message == WM_SIZE && wparam != SIZE_MAXHIDE && wparam != SIZE_MAXSHOW) {
    const bool minimised = wparam == SIZE_MINIMIZED;
    // Only changes are passed on: going from restored to maximised compares false with false and
    // tells the view nothing.
    if (minimised != minimised_) {
      minimised_ = minimised;
      if (view_) view_->minimisedChanged(minimised);
      // The activation may have come while the view was hidden, and its focus went nowhere.
      if (view_ && !minimised && ::GetActiveWindow() == window) ::SetFocus(view_->nativeHandle());
    }
  }
  return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
}

}  // namespace hv::win
