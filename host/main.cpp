// The desktop host: prepares the platform, hands the arguments to the application library,
// shows the window once its first frame is drawn and runs the event loop.
#include "main.h"
#include "core/launch_arguments.h"
#include "platform_startup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QQuickWindow>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A window must be mapped to draw. On X11 it is mapped fully transparent and becomes visible
// with its first frame; a Wayland compositor shows a surface only once it has a frame anyway.
void showAfterFirstFrame(QQuickWindow &window) {
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    window.setOpacity(0);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&window] { window.setOpacity(1); },
        Qt::SingleShotConnection);
  }
  window.show();
}

// The exit code: 0 after the window closed or when a running instance took the arguments,
// 1 when the engine or the window could not be made.
int run(hv::host::PlatformStartup &platform, const QStringList &arguments) {
  hv::PlatformServices services;
  if (platform.registerServices(arguments, services) ==
      hv::host::PlatformStartup::Outcome::HandedOver) {
    return 0;
  }
  std::unique_ptr<hv::RunningApp> running = hv::main(arguments, services);
  if (!running) return 1;
  platform.windowCreated(*running->window);
  showAfterFirstFrame(*running->window);
  QGuiApplication::exec();
  return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
  auto platform = hv::host::makePlatformStartup();
  platform->prepareProcess();
  QGuiApplication::setApplicationName(QStringLiteral("Halvarn"));
  QGuiApplication::setOrganizationName(QStringLiteral("Halvarn"));
  // The window's class on X11 is the application's name ("Halvarn", the desktop entry's
  // StartupWMClass); on Wayland the compositor ties the window to its entry by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("halvarn"));
  // Started for a link (the desktop entry's "--link %u"), Qt is given the program name alone,
  // so that nothing beside the link becomes one of its options, and the application the link.
  const hv::LaunchArguments launch = hv::launchArguments(
      argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>());
  int toolkitArgc = launch.forLink ? std::min(argc, 1) : argc;
  // A widget application: the tray icon is one of Qt Widgets.
  QApplication app(toolkitArgc, argv);
  QStringList arguments;
  if (launch.forLink) {
    for (const std::string &link : launch.arguments) arguments << QString::fromLocal8Bit(link);
  } else {
    // What Qt left after taking its own options.
    arguments = QGuiApplication::arguments();
    if (!arguments.isEmpty()) arguments.removeFirst();
  }
  const int code = run(*platform, arguments);
  platform->finish();
  return code;
}
