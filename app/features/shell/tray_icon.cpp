#include "features/shell/tray_icon.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace hv {
namespace {

// The palette of the theme, for the one picture that is not drawn by QML.
const QColor kPrimary(0x8B, 0x5C, 0xF6);
const QColor kAccent(0xEC, 0x48, 0x99);
const QColor kBackground(0x0B, 0x07, 0x14);

}  // namespace

TrayIcon::TrayIcon(QObject *parent) : QObject(parent) {
  // The tray of Qt Widgets needs a widget application; a plain GUI one goes without.
  if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = std::make_unique<QSystemTrayIcon>();
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Context) emit activated();
          });
  redraw();
  tray_->show();
}

TrayIcon::~TrayIcon() = default;

QString TrayIcon::toolTipFor(int unread) {
  if (unread <= 0) return QStringLiteral("Halvarn");
  return QStringLiteral("Halvarn — непрочитанных: %1").arg(unread);
}

QString TrayIcon::badgeFor(int unread) {
  if (unread <= 0) return {};
  if (unread >= 100) return QStringLiteral("99+");
  return QString::number(unread);
}

QImage TrayIcon::imageFor(int unread, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const qreal s = size;

  // The brand tile: the diagonal gradient and a white "H".
  QLinearGradient fill(QPointF(0, 0), QPointF(s, s));
  fill.setColorAt(0, kPrimary);
  fill.setColorAt(1, kAccent);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(0, 0, s, s), 0.28 * s, 0.28 * s);
  QFont letter(QStringLiteral("Unbounded"));
  letter.setBold(true);
  letter.setPixelSize(qMax(1, qRound(0.56 * s)));
  p.setFont(letter);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QStringLiteral("H"));

  const QString badge = badgeFor(unread);
  if (badge.isEmpty()) return image;
  // The count in a pink pill at the upper right, ringed so it stands off the tile.
  QFont digits(QStringLiteral("Inter"));
  digits.setBold(true);
  digits.setPixelSize(qMax(1, qRound(0.36 * s)));
  const QFontMetricsF metrics(digits);
  const qreal height = 0.52 * s;
  const qreal width = qMin(s, qMax(height, metrics.horizontalAdvance(badge) + 0.18 * s));
  const QRectF pill(s - width, 0, width, height);
  const qreal ring = qMax<qreal>(1, 0.06 * s);
  p.setPen(QPen(kBackground, ring));
  p.setBrush(kAccent);
  p.drawRoundedRect(pill.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2), height / 2,
                    height / 2);
  p.setFont(digits);
  p.setPen(Qt::white);
  p.drawText(pill, Qt::AlignCenter, badge);
  return image;
}

void TrayIcon::setUnread(int unread) {
  if (unread_ == unread) return;
  unread_ = unread;
  emit unreadChanged();
  redraw();
}

void TrayIcon::redraw() {
  if (!tray_) return;
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64}) {
    icon.addPixmap(QPixmap::fromImage(imageFor(unread_, size)));
  }
  tray_->setIcon(icon);
  tray_->setToolTip(toolTipFor(unread_));
}

}  // namespace hv
