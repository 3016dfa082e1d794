// The Windows host with a stand-in for the Qt view: a plain child window that "draws" a frame
// when asked to redraw, like an engine rendering off screen. It writes what it sees to the log
// named by HV_STANDIN_LOG and runs the steps of HV_STANDIN_SCRIPT once shown:
//   theme=N | theme=none   set or remove AppsUseLightTheme
//   settingchange          broadcast-style WM_SETTINGCHANGE "ImmersiveColorSet"
//   colorization           WM_DWMCOLORIZATIONCOLORCHANGED
//   fontchange             WM_FONTCHANGE
//   visible                log whether the main window is visible
//   resize=WxH             resize the main window; log the child's size
//   title=TEXT             the view sets its title through the host; log the main window's
//   minimise               minimise the main window as its button does; log its state
//   raise                  the view asks the host to raise; log the main window's state
//   links=N                wait until N hand-over messages arrived
//   close                  close the main window
// HV_STANDIN_VIEW=fail makes the view fail; HV_STANDIN_FRAMES=0 never draws a frame.
#include "host/windows/host_entry.h"
#include "host/windows/win32_window.h"
#include "platform/windows/link_pipe.h"
#include "platform/windows/win_text.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sstream>

namespace {

using hv::win::narrow;
using hv::win::widen;

// Both numbers lie in the WM_APP range, which Windows leaves to applications, so they cannot clash
// with a system message reaching proc().
constexpr UINT kRender = WM_APP + 1;
constexpr UINT kStep = WM_APP + 2;

// Not recursive: a thread that holds it must not call log().
std::mutex logLock;

// An unset variable and an empty one both give an empty string, so callers test only for empty().
std::string env(const char *name) {
  const wchar_t *value = _wgetenv(widen(name).c_str());
  return value ? narrow(value) : std::string();
}

// The file is opened and closed for each line, so what was logged stays readable while the program
// runs or after it dies. Binary append keeps "\n" as one byte. With no path, or a file that won't
// open, the line is dropped.
void log(const std::string &line) {
  const std::lock_guard<std::mutex> guard(logLock);
  const std::string path = env("HV_STANDIN_LOG");
  if (path.empty()) return;
  if (FILE *file = _wfopen(widen(path).c_str(), L"ab")) {
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
  }
}

// Looked up afresh on each call, as the window may not exist yet. The result is then null, and the
// visibility logs print 0.
HWND mainWindow() { return ::FindWindowW(hv::win::Win32Window::ClassName(), nullptr); }

// Counted in the pipe's callback and read by the links= step; atomic, so the two may run on
// different threads.
std::atomic<int> linksReceived{0};
HWND gView = nullptr;

class StandinView final : public hv::win::ContentView {
 public:
  StandinView(int width, int height) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &StandinView::proc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"HvStandinView";
    ::RegisterClassW(&windowClass);
    // Made as a hidden top-level window, as a toolkit makes its own; the host reparents it.
    window_ = ::CreateWindowExW(0, L"HvStandinView", L"view", WS_POPUP, 0, 0, width, height,
                                nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    gView = window_;
    std::stringstream steps(env("HV_STANDIN_SCRIPT"));
    for (std::string step; std::getline(steps, step, ',');) {
      if (!step.empty()) script_.push_back(step);
    }
  }
  // The global is cleared before the window goes, so a link arriving later finds null instead of a
  // dead handle.
  ~StandinView() override {
    gView = nullptr;
    ::DestroyWindow(window_);
  }

  HWND nativeHandle() const override { return window_; }
  // Steps run once, in the order they were added, at the end of the next render(). With
  // HV_STANDIN_FRAMES=0 they stay queued and never run.
  void runAfterNextFrame(std::function<void()> step) override {
    afterFrame_.push_back(std::move(step));
  }
  // Posted, not drawn at once, so a step registered just after this call on the window's thread
  // still belongs to that frame. Unlike WM_PAINT, a posted message also reaches a hidden window.
  void redraw() override { ::PostMessageW(window_, kRender, 0, 0); }
  std::optional<LRESULT> offerMessage(HWND, UINT, WPARAM, LPARAM) override { return std::nullopt; }
  void reloadFonts() override { log("fonts reloaded"); }
  void registerPlugins() override { log("plugins registered"); }
  void attach(hv::win::HostWindow &host) override {
    host_ = &host;
    log("attached, view parent is main=" + std::to_string(::GetParent(window_) == mainWindow()));
  }
  // Hidden while minimised, as the Qt view hides its window.
  void minimisedChanged(bool minimised) override {
    // SW_SHOWNA brings the view back without activating it.
    log("view told minimised=" + std::to_string(minimised ? 1 : 0));
    ::ShowWindow(window_, minimised ? SW_HIDE : SW_SHOWNA);
  }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null for messages sent during CreateWindowExW, since the pointer is stored only after it
    // returns; those go to DefWindowProcW.
    auto *self = reinterpret_cast<StandinView *>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kRender) {
      self->render();
      return 0;
    }
    if (self && message == kStep) {
      self->step();
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  void render() {
    if (!started_) {
      started_ = true;
      // Without frames, the first request still starts the script, so a test can watch a host
      // whose view never draws. Later requests return silently.
      if (env("HV_STANDIN_FRAMES") == "0") {
        log("no frame drawn");
        ::PostMessageW(window_, kStep, 0, 0);
        return;
      }
    } else if (env("HV_STANDIN_FRAMES") == "0") {
      return;
    }
    // The frame: drawn into memory whether or not anything is on screen.
    HDC screen = ::GetDC(window_);
    HDC memory = ::CreateCompatibleDC(screen);
    // Made from the screen DC, because a new memory DC holds a monochrome bitmap and a bitmap
    // compatible with it would be monochrome too. It must be deselected before DeleteObject, which
    // fails on a bitmap still selected into a DC.
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 64, 64);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::PatBlt(memory, 0, 0, 64, 64, BLACKNESS);
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(window_, screen);
    ++frames_;
    log("frame " + std::to_string(frames_) +
        " drawn, main window visible=" + std::to_string(::IsWindowVisible(mainWindow()) ? 1 : 0));
    // Moved out first, so a step that calls runAfterNextFrame() queues for the next frame and
    // doesn't alter the vector being walked. The clear() puts the moved-from vector in a known
    // state.
    auto steps = std::move(afterFrame_);
    afterFrame_.clear();
    for (auto &step : steps) step();
    // Only the first frame starts the script. Each step posts the next one itself, so a second
    // start would run two chains at once.
    if (frames_ == 1) {
      log("after first frame, main window visible=" +
          std::to_string(::IsWindowVisible(mainWindow()) ? 1 : 0));
      ::PostMessageW(window_, kStep, 0, 0);
    }
  }

  // Runs the front entry of script_, removes it and posts kStep for the next. The message loop
  // runs between steps, so messages queued earlier are handled first.
  void step() {
    if (script_.empty()) return;
    const std::string step = script_.front();
    HWND main = mainWindow();
    const auto next = [this] { ::PostMessageW(window_, kStep, 0, 0); };
    // rfind with position 0 is a prefix test. The early return below leaves the step at the front,
    // so the same step runs again; the sleep keeps that from spinning.
    if (step.rfind("links=", 0) == 0) {
      // Re-checked after every message until enough links arrived.
      if (linksReceived.load() < std::atoi(step.c_str() + 6)) {
        ::PostMessageW(window_, kStep, 0, 0);
        ::Sleep(20);
        return;
      }
      log("links arrived");
    } else if (step.rfind("theme=", 0) == 0) {
      const std::string value = step.substr(6);
      // This is the current user's real setting, and it is not put back at the end. The step
      // changes only the registry; a following settingchange step sends the message, as in
      // "theme=0,settingchange".
      const wchar_t *key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
      if (value == "none") {
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
      } else {
        const DWORD number = static_cast<DWORD>(std::atoi(value.c_str()));
        ::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &number,
                          sizeof(number));
      }
      log("step " + step);
    } else if (step == "settingchange") {
      // Logged before sending, because SendMessageW returns only after the window has handled it;
      // whatever the host logs in response comes after this line.
      log("step settingchange");
      ::SendMessageW(main, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    } else if (step == "colorization") {
      log("step colorization");
      ::SendMessageW(main, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    } else if (step == "fontchange") {
      ::SendMessageW(main, WM_FONTCHANGE, 0, 0);
    } else if (step == "visible") {
      log("main window visible=" + std::to_string(::IsWindowVisible(main) ? 1 : 0));
    } else if (step.rfind("resize=", 0) == 0) {
      const int width = std::atoi(step.c_str() + 7);
      // For "resize=800x600" the width is read from offset 7 and stops at the x; the height starts
      // after the first x, at offset 11. Without an x, npos + 1 wraps to 0 and the height parses
      // as 0.
      const int height = std::atoi(step.c_str() + step.find('x') + 1);
      ::SetWindowPos(main, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
      // Client rectangles start at 0,0, so right and bottom are the width and height.
      RECT client{};
      RECT child{};
      ::GetClientRect(main, &client);
      ::GetClientRect(window_, &child);
      log("client " + std::to_string(client.right) + "x" + std::to_string(client.bottom) +
          ", view " + std::to_string(child.right) + "x" + std::to_string(child.bottom) +
          ", view parent is main=" + std::to_string(::GetParent(window_) == main ? 1 : 0));
    } else if (step.rfind("title=", 0) == 0) {
      // Everything after "title=" is used, further equals signs included, but no comma, since
      // commas separate steps. The log shows at most 255 characters.
      host_->setTitle(widen(step.substr(6)));
      wchar_t title[256] = {};
      ::GetWindowTextW(main, title, 256);
      log("main title [" + narrow(title) + "]");
    } else if (step == "minimise" || step == "raise") {
      // Stays null for minimise, which also leaves the foreground and focus fields out of the log
      // line.
      HWND other = nullptr;
      if (step == "minimise") {
        // As the caption's button does it.
        ::SendMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      } else {
        // Another program's window in front, as when the user starts a link elsewhere.
        other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  200, 200, nullptr, nullptr, nullptr, nullptr);
        ::SetForegroundWindow(other);
        log("another window in front=" + std::to_string(::GetForegroundWindow() == other));
        host_->raise();
      }
      RECT child{};
      ::GetClientRect(window_, &child);
      // A minimised window still counts as visible to Windows, so iconic=1 with visible=1 is no
      // contradiction. The other window is destroyed only after this line, so that its closing
      // can't change which window is in front.
      log("after " + step + ": iconic=" + std::to_string(::IsIconic(main) ? 1 : 0) +
          " visible=" + std::to_string(::IsWindowVisible(main) ? 1 : 0) +
          (other ? " in front=" + std::to_string(::GetForegroundWindow() == main ? 1 : 0) +
                       " view has focus=" + std::to_string(::GetFocus() == window_ ? 1 : 0)
                 : "") +
          ", view " + std::to_string(child.right) + "x" + std::to_string(child.bottom));
      if (other) ::DestroyWindow(other);
    } else if (step == "close") {
      log("step close");
      ::PostMessageW(main, WM_CLOSE, 0, 0);
    } else {
      log("unknown step " + step);
    }
    script_.pop_front();
    next();
  }

  HWND window_ = nullptr;
  hv::win::HostWindow *host_ = nullptr;
  std::vector<std::function<void()>> afterFrame_;
  std::deque<std::string> script_;
  bool started_ = false;
  int frames_ = 0;
};

class StandinEngine final : public hv::win::Engine {
 public:
  std::unique_ptr<hv::win::ContentView> createView(
      int width, int height, const hv::win::EngineSettings &settings) override {
    log("view " + std::to_string(width) + "x" + std::to_string(height) + ", " +
        std::to_string(settings.arguments.size()) + " arguments");
    // Logged before the failure switch, so the arguments are on record even when no view is made.
    for (const std::string &argument : settings.arguments) log("argument [" + argument + "]");
    if (env("HV_STANDIN_VIEW") == "fail") return nullptr;
    return std::make_unique<StandinView>(width, height);
  }
};

// What the host asks CreateWindowExW for its own window class.
LRESULT CALLBACK watchCreation(int code, WPARAM wparam, LPARAM lparam) {
  // Called before the window exists, so the values are those asked for, not what Windows made of
  // them. The class may be an atom instead of a string, hence the IS_INTRESOURCE test before
  // comparing. WS_OVERLAPPEDWINDOW is several bits, so the whole mask is compared.
  if (code == HCBT_CREATEWND) {
    const CREATESTRUCTW *create = reinterpret_cast<CBT_CREATEWNDW *>(lparam)->lpcs;
    if (!IS_INTRESOURCE(create->lpszClass) &&
        std::wstring(create->lpszClass) == hv::win::Win32Window::ClassName()) {
      log("create \"" + narrow(create->lpszName ? create->lpszName : L"") + "\" at (" +
          std::to_string(create->x) + ", " + std::to_string(create->y) + ") size " +
          std::to_string(create->cx) + "x" + std::to_string(create->cy) +
          " visible=" + std::to_string((create->style & WS_VISIBLE) ? 1 : 0) + " overlapped=" +
          std::to_string((create->style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW ? 1 : 0));
    }
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Installed before runHost() so that the main window's creation is seen; limited to this thread.
  HHOOK hook = ::SetWindowsHookExW(WH_CBT, watchCreation, nullptr, ::GetCurrentThreadId());
  StandinEngine engine;
  // Kept outside the handOver lambda so the pipe lives on after that call returns.
  std::unique_ptr<hv::win::LinkPipe> links;

  hv::win::HostOptions options;
  options.darkTitleBar = [](HWND window, BOOL dark) {
    const HRESULT result = hv::win::setDarkTitleBarAttribute(window, dark);
    // Logs the value asked for, whether or not the call succeeded; the host gets the result
    // unchanged.
    log("dark title bar=" + std::to_string(dark ? 1 : 0));
    return result;
  };
  options.handOver = [&links](const std::vector<std::string> &arguments) {
    std::wstring name = widen(env("HV_STANDIN_PIPE"));
    if (name.empty()) name = hv::win::LinkPipe::defaultName();
    links = std::make_unique<hv::win::LinkPipe>([](const hv::win::LinkPipe::Arguments &received) {
      for (const std::string &link : received) log("link [" + link + "]");
      ++linksReceived;
      // proc() does nothing with WM_NULL; it only puts a message in the view's queue.
      if (gView) ::PostMessageW(gView, WM_NULL, 0, 0);
      return true;
    });
    // True only when the arguments were handed over. Listening and Unavailable both return false,
    // so only the log tells them apart.
    switch (links->claim(name, arguments)) {
      case hv::win::LinkPipe::Claim::HandedOver:
        log("handed over");
        return true;
      case hv::win::LinkPipe::Claim::Listening:
        log("listening");
        return false;
      case hv::win::LinkPipe::Claim::Unavailable:
        log("links unavailable");
        return false;
    }
    return false;
  };
  const int code = hv::win::runHost(engine, options);
  // The pipe goes before the exit line is written, while the engine still exists.
  links.reset();
  if (hook) ::UnhookWindowsHookEx(hook);
  log("exit " + std::to_string(code));
  return code;
}
