#pragma once

#include <QImage>
#include <QList>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace hv::test {

// Runs the event loop until `done` holds; false when it still does not after `limitMs`.
bool waitUntil(const std::function<bool()> &done, int limitMs = 20000);

// A QML engine with the application's modules and a window to show items in.
class QmlFixture : public ::testing::Test {
 protected:
  QmlFixture();
  ~QmlFixture() override;

  // Creates the QML object (imports of QtQuick, the theme and the elements are added) and
  // shows it in the window; fails the test on any QML error.
  QQuickItem *show(const QString &qml);
  // Creates a non-visual QML object, owned by the caller.
  std::unique_ptr<QObject> create(const QString &qml);
  // What the window shows now.
  QImage grab();

  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
};

// Every Text item under `root`, `root` included.
QList<QQuickItem *> textItems(QQuickItem *root);
// The visible Text items under `root` whose text is `text`.
QList<QQuickItem *> visibleTextsShowing(QQuickItem *root, const QString &text);

}  // namespace hv::test
