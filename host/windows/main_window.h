#pragma once

#include "host/windows/content_view.h"
#include "host/windows/win32_window.h"

#include <memory>

namespace hv::win {

// The program's window: hosts the engine's view as its child content and shows itself once
// the view has drawn its first frame.
class MainWindow : public Win32Window, public HostWindow {
 public:
  MainWindow(Engine &engine, EngineSettings settings);
  ~MainWindow() override;

  ContentView *view() const { return view_.get(); }

  void setTitle(const std::wstring &title) override;
  void raise() override;

 protected:
  bool OnWindowCreated() override;
  void OnWindowDestroyed() override;
  LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                              LPARAM lparam) noexcept override;

 private:
  EngineSettings settings_;
  std::unique_ptr<ContentView> view_;
  bool minimised_ = false;
};

}  // namespace hv::win
