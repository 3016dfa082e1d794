#pragma once

// Shows one screen the way the application does (an ApplicationWindow in the Material
// style, dark, with the theme's colours and fonts), renders it offscreen and saves PNGs for
// people to look at. Any test program that links the screens' QML modules can use it;
// the modules' plugins must be imported by that program.

#include <QImage>
#include <QList>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>

#include <memory>

namespace hv::test {

class ScreenWindow {
 public:
  // `engine` must outlive the window; the application's module path is added to it.
  explicit ScreenWindow(QQmlEngine &engine, QSize size = QSize(1280, 800));
  ~ScreenWindow();
  ScreenWindow(const ScreenWindow &) = delete;
  ScreenWindow &operator=(const ScreenWindow &) = delete;

  // Creates the window with `content` (one QML object declaration, which fills the
  // window) and returns that object's item; null, with the QML errors as a test failure,
  // when it cannot be made. `imports` are added to QtQuick, QtQuick.Controls,
  // QtQuick.Controls.Material, Halvarn.Theme and Halvarn.Elements.
  QQuickItem *show(const QString &content, const QString &imports = {});
  QQuickWindow *window() const { return window_.data(); }
  // Makes the window the active one and waits for it: keys go to the active window only, and
  // which one the platform holds active must not depend on what ran before.
  bool activate();
  void resize(QSize size);

  // What the window shows once pending events (layout, image loads that finished) ran.
  QImage grab();
  // Saves grab() as <shotsDir>/<name>.png and returns the file's path ("" on failure).
  QString save(const QString &name);
  // $HV_SHOTS_DIR, else /tmp/hv-shots.
  static QString shotsDir();

 private:
  QQmlEngine &engine_;
  QSize size_;
  QPointer<QQuickWindow> window_;
};

// The first object named `name` under `root` (QObject children and visual children).
QQuickItem *findItem(QObject *root, const QString &name);
// Whether the item and all of its visual parents are visible and not transparent.
bool shown(const QQuickItem *item);
// Whether the item and all of its visual parents are visible, transparent or not (a popup
// fading out is still there and still takes the input).
bool present(const QQuickItem *item);
// Whether the item is shown at full opacity (a popup's opening transition has ended).
bool opaque(const QQuickItem *item);
// The shown Text items under `root` whose text is exactly `text`; with `evenTransparent`
// also those that are present but faded out.
QList<QQuickItem *> shownTexts(QQuickItem *root, const QString &text, bool evenTransparent = false);
// Clicks the centre of `item` in its window.
void click(QQuickItem *item);

}  // namespace hv::test
