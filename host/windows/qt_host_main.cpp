// The Windows program: the host of host/windows with the Qt Quick window of the application
// library as its content view, and the Windows services registered for the application.
#include "core/launch_arguments.h"
#include "host/windows/host_entry.h"
#include "main.h"
#include "platform/windows/shell_integration.h"
#include "platform/windows/windows_desktop_toasts.h"
#include "platform/windows/windows_link_service.h"
#include "platform/windows/windows_secure_store.h"
#include "root/hv_app.h"

#include <QApplication>
#include <QDir>
#include <QMetaMethod>
#include <QQuickWindow>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

QStringList toQt(const std::vector<std::string> &arguments) {
  QStringList list;
  for (const std::string &argument : arguments) list << QString::fromStdString(argument);
  return list;
}

// The services of Windows; they outlive the application that uses them.
struct WindowsServices {
  std::unique_ptr<hv::WindowsLinkService> links;
  hv::WindowsDesktopToasts toasts;
  hv::WindowsSecureStore secureStore;
};

class QtContentView final : public hv::win::ContentView {
 public:
  QtContentView(std::unique_ptr<hv::RunningApp> running, int width, int height)
      : running_(std::move(running)) {
    QQuickWindow *window = running_->window;
    window->setFlags(Qt::FramelessWindowHint);
    window->resize(QSize(width, height) / window->devicePixelRatio());
  }

  HWND nativeHandle() const override { return reinterpret_cast<HWND>(running_->window->winId()); }

  void runAfterNextFrame(std::function<void()> step) override {
    QQuickWindow *window = running_->window;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [this, step = std::move(step)] {
          revealParent();
          step();
        },
        Qt::SingleShotConnection);
  }

  // The first time: Qt learns of the native parent the host gave its window, and the hidden
  // parent is put on screen fully transparent, because Qt draws only windows that are exposed.
  // It turns opaque with the first frame, right before the host shows it.
  void redraw() override {
    QQuickWindow *window = running_->window;
    if (!embedded_) {
      embedded_ = true;
      HWND parent = ::GetParent(nativeHandle());
      foreignParent_.reset(QWindow::fromWinId(reinterpret_cast<WId>(parent)));
      window->setParent(foreignParent_.get());
      window->setPosition(0, 0);
      window->show();
      if (!::IsWindowVisible(parent)) {
        ::SetWindowLongPtrW(parent, GWL_EXSTYLE,
                            ::GetWindowLongPtrW(parent, GWL_EXSTYLE) | WS_EX_LAYERED);
        ::SetLayeredWindowAttributes(parent, 0, 0, LWA_ALPHA);
        ::ShowWindow(parent, SW_SHOWNOACTIVATE);
        transparentParent_ = parent;
      }
    }
    window->requestUpdate();
  }

  std::optional<LRESULT> offerMessage(HWND, UINT, WPARAM, LPARAM) override { return std::nullopt; }

  // The Qt window is a child: its title, raising and minimised state are the host's window's.
  void attach(hv::win::HostWindow &host) override {
    QQuickWindow *window = running_->window;
    host.setTitle(window->title().toStdWString());
    QObject::connect(window, &QWindow::windowTitleChanged, window,
                     [&host](const QString &title) { host.setTitle(title.toStdWString()); });
    // A hand-over or the tray icon asks the application to raise its window. The signal is
    // found by name: a connection through its address would need the library's meta-object,
    // data that the program cannot import without it being marked for export. The timer
    // runs the raise on the next turn of the loop, after the application's own handling.
    QObject *app = running_->app.get();
    const QMetaObject *meta = app->metaObject();
    const int signal = meta->indexOfSignal("raiseWindowRequested()");
    if (signal < 0) {
      qWarning("the application has no raiseWindowRequested() signal; the window is not raised");
      return;
    }
    auto *raising = new QTimer(window);
    raising->setSingleShot(true);
    raising->setInterval(0);
    QObject::connect(raising, &QTimer::timeout, window, [&host] { host.raise(); });
    QObject::connect(app, meta->method(signal), raising,
                     raising->metaObject()->method(raising->metaObject()->indexOfSlot("start()")));
  }

  // Hidden while minimised, the window says so to the application (whose level meters stop
  // reading statistics, among others); Qt would not learn of it otherwise, since only the
  // host's window is minimised.
  void minimisedChanged(bool minimised) override { running_->window->setVisible(!minimised); }

  // Qt rereads the system's fonts on its own; the application's fonts come from its resources.
  void reloadFonts() override {}

 private:
  void revealParent() {
    if (!transparentParent_) return;
    ::SetWindowLongPtrW(transparentParent_, GWL_EXSTYLE,
                        ::GetWindowLongPtrW(transparentParent_, GWL_EXSTYLE) & ~WS_EX_LAYERED);
    transparentParent_ = nullptr;
  }

  std::unique_ptr<hv::RunningApp> running_;
  std::unique_ptr<QWindow> foreignParent_;
  HWND transparentParent_ = nullptr;
  bool embedded_ = false;
};

class QtEngine final : public hv::win::Engine {
 public:
  explicit QtEngine(WindowsServices &services) : services_(services) {}

  std::unique_ptr<hv::win::ContentView> createView(
      int width, int height, const hv::win::EngineSettings &settings) override {
    hv::PlatformServices platform;
    if (services_.links) platform.links = services_.links.get();
    platform.toasts = &services_.toasts;
    platform.secureStore = &services_.secureStore;
    if (const auto documents = hv::win::documentsFolder()) {
      platform.databasePath =
          QDir(QString::fromStdString(*documents)).filePath(QStringLiteral("halvarn.sqlite"));
    }
    std::unique_ptr<hv::RunningApp> running = hv::main(toQt(settings.arguments), platform);
    if (!running || !running->window) return nullptr;
    return std::make_unique<QtContentView>(std::move(running), width, height);
  }

 private:
  WindowsServices &services_;
};

}  // namespace

int main(int argc, char *argv[]) {
  QApplication::setApplicationName(QStringLiteral("Halvarn"));
  QApplication::setOrganizationName(QStringLiteral("Halvarn"));
  // Qt reads its own options (a plugin path among them) from the arguments it is given: a
  // start for a link gives it the program name alone. Qt's entry point split `argv` from the
  // same command line with CommandLineToArgvW. The host hands its own UTF-8 list to the
  // application.
  int toolkitArgc =
      hv::launchArguments(hv::win::commandLineArguments()).forLink ? std::min(argc, 1) : argc;
  QApplication app(toolkitArgc, argv);
  WindowsServices services;
  QtEngine engine(services);

  hv::win::HostOptions options;
  options.handOver = [&services](const std::vector<std::string> &arguments) {
    services.links = std::make_unique<hv::WindowsLinkService>(toQt(arguments));
    switch (services.links->claim()) {
      case hv::WindowsLinkService::Claim::HandedOver:
        return true;
      case hv::WindowsLinkService::Claim::Unavailable:
        // Links still work through the command line of this start.
        services.links.reset();
        return false;
      case hv::WindowsLinkService::Claim::Listening:
        return false;
    }
    return false;
  };
  // Qt's event loop is the Windows message loop; it ends with the quit message.
  options.messageLoop = [] { return QApplication::exec(); };
  return hv::win::runHost(engine, options);
}
