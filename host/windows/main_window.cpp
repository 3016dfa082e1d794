#include "host/windows/main_window.h"

#include <cstdio>

namespace hv::win {

MainWindow::MainWindow(Engine &engine, EngineSettings settings)
    : Win32Window(engine), settings_(std::move(settings)) {}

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
  HWND window = GetHandle();
  view_->runAfterNextFrame([window] { ::ShowWindow(window, SW_SHOWNORMAL); });
  view_->redraw();
  return true;
}

void MainWindow::OnWindowDestroyed() { view_.reset(); }

LRESULT MainWindow::HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                                        LPARAM lparam) noexcept {
  if (view_) {
    if (std::optional<LRESULT> result = view_->offerMessage(window, message, wparam, lparam)) {
      return *result;
    }
  }
  if (message == WM_FONTCHANGE && view_) view_->reloadFonts();
  return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
}

}  // namespace hv::win
