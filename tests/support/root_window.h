#pragma once
// The program's window (AppRoot.qml) loaded as the entry point loads it, shown offscreen. The
// HvApp it shows must exist before open() and outlive close(): a fixture that owns both calls
// close() first in its destructor.
#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace hv::test {

class RootWindow {
 public:
  bool open(QSize size = {1280, 800}) {
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Shell/AppRoot.qml")));
    if (engine->rootObjects().isEmpty()) return false;
    window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    if (!window) return false;
    window->resize(size);
    window->show();
    window->requestActivate();
    // Keys go to the active window only: waited for, not inherited from an earlier test.
    return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
  }
  void close() {
    window = nullptr;
    engine.reset();
  }

  // The screen at the bottom of the navigator (sign-in, access or the shell).
  QQuickItem *home() const {
    auto *loader = window->findChild<QObject *>(QStringLiteral("home"));
    return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
  }
  QObject *navigator() const { return window->property("navigator").value<QObject *>(); }
  int depth() const { return navigator()->property("depth").toInt(); }
  QQuickItem *top() const { return navigator()->property("currentItem").value<QQuickItem *>(); }
  template <typename T = QQuickItem>
  T *find(const QString &name) const {
    return window->findChild<T *>(name);
  }
  // Types `text` into whatever has the keyboard focus.
  void type(const QString &text) {
    for (const QChar ch : text) {
      QTest::sendKeyEvent(QTest::Press, window, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, window, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
  }
  void resize(int width, int height = 800) {
    window->resize(width, height);
    QCoreApplication::processEvents();
  }

  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow *window = nullptr;
};

}  // namespace hv::test
