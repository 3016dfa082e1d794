/*
 * Encodes the text once, when it changes, into an image with one pixel per module, and paints that
 * image as a grid of squares. Changes of size, colour or margin therefore repaint without encoding
 * again. Without a code the image is null with width 0, and paint leaves just the white box.
 */
#include "features/chat/qr_code_item.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace hv {

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(false); }

QImage QrCodeItem::encode(const QString &text) {
  if (text.isEmpty()) return {};
  const QByteArray utf8 = text.toUtf8();
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_L), &QRcode_free);
  if (!code) return {};
  const int n = code->width;
  QImage image(n, n, QImage::Format_Mono);
  image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
  for (int y = 0; y < n; ++y) {
    // The lowest bit of each byte is the module's colour; libqrencode uses the higher bits for
    // other flags, so they are masked off.
    for (int x = 0; x < n; ++x) image.setPixel(x, y, code->data[y * n + x] & 1 ? 1 : 0);
  }
  return image;
}

void QrCodeItem::setText(const QString &text) {
  if (text_ == text) return;
  text_ = text;
  // Encoded before the signal, because modules is also notified by textChanged and reads this
  // image.
  matrix_ = encode(text_);
  emit textChanged();
  update();
}

void QrCodeItem::setDarkColor(const QColor &color) {
  if (dark_ == color) return;
  dark_ = color;
  emit darkColorChanged();
  update();
}

void QrCodeItem::setMargin(qreal margin) {
  if (qFuzzyCompare(margin_, margin)) return;
  margin_ = margin;
  emit marginChanged();
  update();
}

void QrCodeItem::paint(QPainter *painter) {
  painter->fillRect(boundingRect(), Qt::white);
  const int n = matrix_.width();
  if (n == 0) return;
  // The code stays square and centred: a 200 by 240 item with margin 10 gives side 180, x0 10 and
  // y0 30, and 25 modules are then 7.2 wide each.
  const qreal side = std::min(width(), height()) - 2 * margin_;
  if (side <= 0) return;
  const qreal cell = side / n;
  const qreal x0 = (width() - side) / 2;
  const qreal y0 = (height() - side) / 2;
  painter->setPen(Qt::NoPen);
  painter->setBrush(dark_);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (matrix_.pixelIndex(x, y) == 1) {
        // Edges rounded outward so neighbouring modules meet without seams.
        painter->drawRect(QRectF(x0 + x * cell, y0 + y * cell, cell + 0.5, cell + 0.5));
      }
    }
  }
}

}  // namespace hv
