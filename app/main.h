#pragma once

#include <QStringList>

#include <memory>
#include <optional>

class QQmlApplicationEngine;
class QQuickWindow;

namespace hv {

class HvApp;
class HvLocalNotifications;
class LinkService;
class Providers;
class SecureStore;
class VoiceMedia;

// What the host registered for the application before starting it; each may be absent.
struct PlatformServices {
  LinkService *links = nullptr;            // invitation links from the desktop and later starts
  HvLocalNotifications *toasts = nullptr;  // none: no desktop toasts
  SecureStore *secureStore = nullptr;      // none: the store the application makes itself
  std::optional<QString> databasePath;     // none: "halvarn.sqlite" in the documents folder
};

// The running application. Members end in reverse order: the engine first, while the root
// and the container its screens bind to still live.
struct RunningApp {
  // Leaves a running call (telling the service) before anything ends.
  ~RunningApp();
  std::unique_ptr<VoiceMedia> voiceMedia;
  std::unique_ptr<Providers> providers;
  std::unique_ptr<HvApp> app;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow *window = nullptr;  // the main window, hidden until the host shows it
};

// The application library's entry point, called by the host with the command-line
// arguments (without the program path), in order. Returns once the UI is made; the host then
// shows the window after its first frame and runs the event loop. Null when the engine or
// the window could not be created.
std::unique_ptr<RunningApp> main(const QStringList &arguments,
                                 const PlatformServices &platform = {});

}  // namespace hv
