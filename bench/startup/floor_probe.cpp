// The floor of the engine on this machine: one ApplicationWindow of the same style with a
// label, nothing of the application. Reports when its first frame is drawn and its
// resident memory once settled.
#include "probe_support.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

int main(int argc, char *argv[]) {
  QGuiApplication app(argc, argv);
  hv::bench::report("main_start_ms", hv::bench::msSinceProcessStart());
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QQmlApplicationEngine engine;
  engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
ApplicationWindow {
    width: 1280; height: 800; visible: true; title: "floor"
    Material.theme: Material.Dark
    Label { anchors.centerIn: parent; text: "Halvarn" }
})");
  if (engine.rootObjects().isEmpty()) return 1;
  auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
  if (!window) return 1;
  hv::bench::report("ui_made_ms", hv::bench::msSinceProcessStart());
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [] {
        hv::bench::report("first_frame_ms", hv::bench::msSinceProcessStart());
        QTimer::singleShot(1500, [] {
          hv::bench::report("rss_kb", double(hv::bench::residentKb()));
          QCoreApplication::quit();
        });
      },
      Qt::SingleShotConnection);
  return QGuiApplication::exec();
}
