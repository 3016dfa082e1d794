#include "screen_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QTest>

#include <gtest/gtest.h>

namespace hv::test {

namespace {

const char *const kImports =
    "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\n"
    "import Halvarn.Theme\nimport Halvarn.Elements\n";

// As the application's own window sets them up.
const char *const kWindow = R"(
ApplicationWindow {
    width: %1
    height: %2
    visible: true
    color: HvTheme.background
    font.family: HvTheme.bodyFamily
    Material.theme: Material.Dark
    Material.primary: HvTheme.primary
    Material.accent: HvTheme.primary
    Material.background: HvTheme.background
    Material.foreground: HvTheme.text

    Item {
        objectName: "screenHolder"
        anchors.fill: parent
        %3
    }
}
)";

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

ScreenWindow::ScreenWindow(QQmlEngine &engine, QSize size) : engine_(engine), size_(size) {
  // The modules live in the resources under qt/qml; Qt 6.4 looks there only for files that
  // are themselves in the resources.
  engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

ScreenWindow::~ScreenWindow() { delete window_.data(); }

QQuickItem *ScreenWindow::show(const QString &content, const QString &imports) {
  delete window_.data();
  QQmlComponent component(&engine_);
  const QString source =
      QString::fromLatin1(kImports) + imports + QLatin1Char('\n') +
      QString::fromLatin1(kWindow).arg(size_.width()).arg(size_.height()).arg(content);
  component.setData(source.toUtf8(), QUrl(QStringLiteral("file:///screens/Shot.qml")));
  QObject *object = component.create();
  if (!object) {
    ADD_FAILURE() << component.errorString().toStdString();
    return nullptr;
  }
  window_ = qobject_cast<QQuickWindow *>(object);
  if (!window_) {
    delete object;
    ADD_FAILURE() << "not a window";
    return nullptr;
  }
  // Keys go to the focused item of the active window, as when a member types.
  if (!activate()) ADD_FAILURE() << "the window did not become active";
  settle();
  QQuickItem *holder = findItem(window_->contentItem(), QStringLiteral("screenHolder"));
  if (!holder || holder->childItems().isEmpty()) {
    ADD_FAILURE() << "no screen";
    return nullptr;
  }
  return holder->childItems().constFirst();
}

bool ScreenWindow::activate() {
  if (!window_) return false;
  window_->requestActivate();
  return QTest::qWaitForWindowActive(window_);
}

void ScreenWindow::resize(QSize size) {
  size_ = size;
  if (window_) window_->resize(size);
  settle();
}

QImage ScreenWindow::grab() {
  settle();
  return window_ ? window_->grabWindow() : QImage();
}

QString ScreenWindow::shotsDir() {
  const QString dir = qEnvironmentVariable("HV_SHOTS_DIR");
  return dir.isEmpty() ? QStringLiteral("/tmp/hv-shots") : dir;
}

QString ScreenWindow::save(const QString &name) {
  const QImage image = grab();
  QDir().mkpath(shotsDir());
  const QString path = shotsDir() + QLatin1Char('/') + name + QStringLiteral(".png");
  if (image.isNull() || !image.save(path)) {
    ADD_FAILURE() << "could not save " << path.toStdString();
    return {};
  }
  return path;
}

QQuickItem *findItem(QObject *root, const QString &name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return qobject_cast<QQuickItem *>(root);
  if (auto *item = qobject_cast<QQuickItem *>(root)) {
    const auto children = item->childItems();
    for (QQuickItem *child : children) {
      if (QQuickItem *found = findItem(child, name)) return found;
    }
  }
  const auto children = root->children();
  for (QObject *child : children) {
    if (QQuickItem *found = findItem(child, name)) return found;
  }
  return nullptr;
}

bool shown(const QQuickItem *item) {
  for (const QQuickItem *at = item; at; at = at->parentItem()) {
    if (!at->isVisible() || at->opacity() <= 0) return false;
  }
  return item != nullptr;
}

bool present(const QQuickItem *item) {
  for (const QQuickItem *at = item; at; at = at->parentItem()) {
    if (!at->isVisible()) return false;
  }
  return item != nullptr;
}

bool opaque(const QQuickItem *item) {
  if (!shown(item)) return false;
  for (const QQuickItem *at = item; at; at = at->parentItem()) {
    if (at->opacity() < 0.99) return false;
  }
  return true;
}

QList<QQuickItem *> shownTexts(QQuickItem *root, const QString &text, bool evenTransparent) {
  QList<QQuickItem *> found;
  if (!root) return found;
  if (root->inherits("QQuickText") && root->property("text").toString() == text &&
      (evenTransparent ? present(root) : shown(root))) {
    found.push_back(root);
  }
  const auto children = root->childItems();
  for (QQuickItem *child : children) found += shownTexts(child, text, evenTransparent);
  return found;
}

void click(QQuickItem *item) {
  ASSERT_TRUE(item && item->window());
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
  settle();
}

}  // namespace hv::test
