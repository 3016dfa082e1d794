#pragma once

#include <QtQml/qqml.h>
#include <QImage>
#include <QObject>

#include <memory>

class QSystemTrayIcon;

namespace hv {

// The icon in the desktop's tray: the brand mark with the unread count drawn on it, the
// count in its tooltip, and a click that asks for the window. Only where the desktop has a
// tray and the program runs as a widget application; elsewhere it shows nothing.
class TrayIcon : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int unread READ unread WRITE setUnread NOTIFY unreadChanged)
  Q_PROPERTY(QString toolTip READ toolTip NOTIFY unreadChanged)
  Q_PROPERTY(bool shown READ shown CONSTANT)

 public:
  explicit TrayIcon(QObject *parent = nullptr);
  ~TrayIcon() override;

  // "Halvarn", or with a count: "Halvarn — непрочитанных: N".
  static QString toolTipFor(int unread);
  // What the badge says: nothing for 0 or less, the count below 100, "99+" from 100 on.
  static QString badgeFor(int unread);
  // The icon at `size` × `size` pixels.
  static QImage imageFor(int unread, int size);

  int unread() const { return unread_; }
  void setUnread(int unread);
  QString toolTip() const { return toolTipFor(unread_); }
  bool shown() const { return tray_ != nullptr; }

 signals:
  void unreadChanged();
  // Clicked: the window should come to the front.
  void activated();

 private:
  void redraw();

  std::unique_ptr<QSystemTrayIcon> tray_;
  int unread_ = 0;
};

}  // namespace hv
