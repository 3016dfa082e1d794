#include "qml_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QThread>

namespace hv::test {

namespace {

const char *const imports =
    "import QtQuick\nimport QtQuick.Controls\nimport Halvarn.Theme\nimport Halvarn.Elements\n";

bool effectivelyVisible(QQuickItem *item) {
  for (QQuickItem *at = item; at; at = at->parentItem()) {
    if (!at->isVisible() || at->opacity() <= 0) return false;
  }
  return true;
}

}  // namespace

bool waitUntil(const std::function<bool()> &done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

QmlFixture::QmlFixture() : window(std::make_unique<QQuickWindow>()) {
  // The modules live in the resources under qt/qml; Qt 6.4 looks there only for files that
  // are themselves in the resources, and the test cases are not.
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  window->resize(480, 360);
  window->setColor(QColor(0x0B, 0x07, 0x14));
  window->show();
}

QmlFixture::~QmlFixture() {
  const auto children = window->contentItem()->childItems();
  for (QQuickItem *child : children) delete child;
}

std::unique_ptr<QObject> QmlFixture::create(const QString &qml) {
  QQmlComponent component(&engine);
  component.setData(QByteArray(imports) + qml.toUtf8(),
                    QUrl(QStringLiteral("file:///ui-test/Case.qml")));
  std::unique_ptr<QObject> object(component.create());
  EXPECT_TRUE(object) << component.errorString().toStdString();
  return object;
}

QQuickItem *QmlFixture::show(const QString &qml) {
  QObject *object = create(qml).release();
  auto *item = qobject_cast<QQuickItem *>(object);
  if (!item) {
    delete object;
    ADD_FAILURE() << "not an item";
    return nullptr;
  }
  item->setParentItem(window->contentItem());
  QCoreApplication::processEvents();
  return item;
}

QImage QmlFixture::grab() {
  QCoreApplication::processEvents();
  return window->grabWindow();
}

QList<QQuickItem *> textItems(QQuickItem *root) {
  QList<QQuickItem *> found;
  if (!root) return found;
  if (root->inherits("QQuickText")) found.push_back(root);
  const auto children = root->childItems();
  for (QQuickItem *child : children) found += textItems(child);
  return found;
}

QList<QQuickItem *> visibleTextsShowing(QQuickItem *root, const QString &text) {
  QList<QQuickItem *> found;
  const auto texts = textItems(root);
  for (QQuickItem *item : texts) {
    if (effectivelyVisible(item) && item->property("text").toString() == text)
      found.push_back(item);
  }
  return found;
}

}  // namespace hv::test
