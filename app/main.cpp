#include "main.h"

#include "core/config.h"
#include "core/notifications.h"
#include "root/hv_app.h"
#include "state/providers.h"
#include "theme/fonts.h"
#include "theme/toolkit_translations.h"

#include <QCoroQml>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtDebug>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Halvarn_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_ElementsPlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_AccessPlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_RoomsPlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_ProfilePlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_AppPlugin)

namespace hv {

RunningApp::~RunningApp() = default;

std::unique_ptr<RunningApp> main(const QStringList &arguments, const PlatformServices &platform) {
  const auto commandLine = AppConfig::applyCommandLine(arguments);
  if (!commandLine.error.isEmpty()) qWarning().noquote() << commandLine.error;

  auto running = std::make_unique<RunningApp>();
  ProvidersOptions options;
  options.toasts = platform.toasts;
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
  return running;
}

}  // namespace hv
