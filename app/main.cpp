#include "main.h"

#include "core/config.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtDebug>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Halvarn_ShellPlugin)

namespace hv {

QQmlApplicationEngine *main(const QStringList &arguments) {
  const auto commandLine = AppConfig::applyCommandLine(arguments);
  if (!commandLine.error.isEmpty()) qWarning().noquote() << commandLine.error;

  QQuickStyle::setStyle(QStringLiteral("Material"));
  auto *engine = new QQmlApplicationEngine(qApp);
  engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Shell/AppWindow.qml")));
  if (engine->rootObjects().isEmpty()) {
    delete engine;
    return nullptr;
  }
  return engine;
}

}  // namespace hv
