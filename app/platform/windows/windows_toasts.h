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

// The toast objects whose click must still reach the program: a toast's click arrives only
// while its object lives. The notification centre keeps at most 20 toasts per program, so
// keeping the newest `limit` (more than that) keeps every toast a member can still click.
class KeptToasts {
 public:
  static constexpr size_t kLimit = 64;
  explicit KeptToasts(size_t limit = kLimit) : limit_(limit) {}
  ~KeptToasts() { clear(); }
  KeptToasts(const KeptToasts &) = delete;
  KeptToasts &operator=(const KeptToasts &) = delete;

  // Takes a reference of its own to `toast`; the oldest beyond the limit is let go.
  void keep(IUnknown *toast);
  // Lets every kept toast go (sign-out: no earlier toast acts any more).
  void clear();
  size_t size() const { return kept_.size(); }

 private:
  size_t limit_;
  std::deque<IUnknown *> kept_;
};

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

  // Lets go of every toast shown so far: their clicks no longer reach the program.
  void forgetAll() { recent_.clear(); }

  // The shortcut that carries the application id: made when missing, and given the id when
  // an existing one carries another or none (the notification centre shows no toast of a
  // program whose shortcut lacks it). An existing shortcut keeps its target. Empty on success.
  static std::string ensureShortcut(const std::wstring &path, const std::wstring &target,
                                    const std::wstring &appId);
  // Where the Start-menu shortcut of `appName` lies for the current user.
  static std::wstring shortcutPath(const std::wstring &appName);
  // The toast's XML, with the texts escaped.
  static std::wstring toastXml(const std::string &title, const std::string &body);

 private:
  IUnknown *notifier_ = nullptr;
  KeptToasts recent_;
};

}  // namespace hv::win
