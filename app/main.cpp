#include "main.h"

#include "core/config.h"
#include "core/notifications.h"
#include "features/shell/tray_icon.h"
#include "platform/livekit/livekit_media.h"
#include "root/hv_app.h"
#include "state/providers.h"
#include "theme/fonts.h"
#include "theme/toolkit_translations.h"

#include <QCoroQml>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtDebug>

namespace hv {

namespace {
constexpr int kLeaveCallsAtExitMs = 3000;
}

RunningApp::~RunningApp() {
  if (!providers || !providers->liveCall()) return;
  // The event loop has ended: run a short one of our own so the leave reaches the service.
  // What the leave writes to outlives this scope: after a time-out it may still finish.
  auto done = std::make_shared<bool>(false);
  QEventLoop loop;
  QPointer<QEventLoop> waiting(&loop);
  auto leaving = [](Providers &p, std::shared_ptr<bool> finished,
                    QPointer<QEventLoop> waiter) -> QCoro::Task<> {
    auto all = p.leaveLiveCalls();
    co_await std::move(all);
    *finished = true;
    if (waiter) waiter->quit();
  }(*providers, done, waiting);
  if (!*done) {
    QTimer::singleShot(kLeaveCallsAtExitMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

std::unique_ptr<RunningApp> main(const QStringList &arguments, const PlatformServices &platform) {
  const auto commandLine = AppConfig::applyCommandLine(arguments);
  if (!commandLine.error.isEmpty()) qWarning().noquote() << commandLine.error;

  auto running = std::make_unique<RunningApp>();
  ProvidersOptions options;
  options.toasts = platform.toasts;
  options.secureStore = platform.secureStore;
  if (platform.databasePath) options.databasePath = platform.databasePath;
  running->voiceMedia = std::make_unique<livekit::LiveKitMedia>();
  options.voiceMedia = running->voiceMedia.get();
  running->providers = std::make_unique<Providers>(std::move(options));
  // The toasts set themselves up in the background; nothing waits for them.
  auto toastsSetUp = running->providers->toasts().init();
  running->app = std::make_unique<HvApp>(*running->providers,
                                         initialInviteFrom(commandLine.arguments), platform.links);

  registerFonts();
  installToolkitTranslations(qApp);
  // Room actions hand QML their running requests as QmlTask values.
  QCoro::Qml::registerTypes();
  QQuickStyle::setStyle(QStringLiteral("Material"));
  running->engine = std::make_unique<QQmlApplicationEngine>();
  // Where the program's own QML modules live (not a default import path in Qt 6.4).
  running->engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  running->engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Shell/AppRoot.qml")));
  const QList<QObject *> roots = running->engine->rootObjects();
  running->window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
  if (!running->window) return nullptr;
  QObject::connect(running->window, &QQuickWindow::frameSwapped, running->app.get(),
                   &HvApp::firstFrameDrawn, Qt::SingleShotConnection);
  // The brand mark (drawn with the fonts above) as the window's icon and the toasts' image:
  // drawn once the first frame is up, which it would otherwise delay by a few milliseconds.
  QObject::connect(
      running->window, &QQuickWindow::frameSwapped, running->app.get(),
      [] { QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(TrayIcon::imageFor(0, 256)))); },
      Qt::SingleShotConnection);
  return running;
}

}  // namespace hv
