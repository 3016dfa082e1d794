// The desktop host: makes the window system ready, hands the arguments to the
// application library and runs the event loop.
#include "main.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[]) {
  QGuiApplication::setApplicationName(QStringLiteral("Halvarn"));
  QGuiApplication::setOrganizationName(QStringLiteral("Halvarn"));
  QGuiApplication app(argc, argv);
  QStringList arguments = QGuiApplication::arguments();
  if (!arguments.isEmpty()) arguments.removeFirst();
  if (!hv::main(arguments)) return 1;
  return QGuiApplication::exec();
}
