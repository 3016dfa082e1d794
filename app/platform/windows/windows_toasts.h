#pragma once

// Toasts of the Windows notification centre, through the Windows Runtime's toast API. A
// desktop program needs an application id and a Start-menu shortcut that carries it; both
// are made at set-up.

#include <windows.h>

#include <deque>
#include <functional>
#include <string>

struct IUnknown;

namespace hv::win {

class WindowsToasts {
 public:
  static constexpr wchar_t kAppId[] = L"ru.halvarn.Halvarn";

  WindowsToasts();
  ~WindowsToasts();
  WindowsToasts(const WindowsToasts &) = delete;
  WindowsToasts &operator=(const WindowsToasts &) = delete;

  // Sets the process's application id, makes the Start-menu shortcut "<appName>.lnk" when it
  // is missing, and opens the notifier. Empty on success, else what failed. Needs COM.
  std::string init(const std::wstring &appName);
  bool ready() const { return notifier_ != nullptr; }

  // Shows a toast; `clicked` runs on a thread of the system's pool when the user clicks it.
  // Empty on success, else what failed.
  std::string show(const std::string &tag, const std::string &title, const std::string &body,
                   std::function<void()> clicked);

  // The shortcut that carries the application id, made when missing. Empty on success.
  static std::string ensureShortcut(const std::wstring &path, const std::wstring &target,
                                    const std::wstring &appId);
  // Where the Start-menu shortcut of `appName` lies for the current user.
  static std::wstring shortcutPath(const std::wstring &appName);
  // The toast's XML, with the texts escaped.
  static std::wstring toastXml(const std::string &title, const std::string &body);

 private:
  IUnknown *notifier_ = nullptr;
  // A toast's click reaches its handler only while the toast object lives: the newest are kept.
  std::deque<IUnknown *> recent_;
};

}  // namespace hv::win
