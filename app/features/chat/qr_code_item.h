#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

namespace hv {

// A QR code of `text` (automatic version, error correction level L) drawn in dark modules
// on a white box with a quiet margin, scaled to the item.
class QrCodeItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QColor darkColor READ darkColor WRITE setDarkColor NOTIFY darkColorChanged)
  Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)
  Q_PROPERTY(int modules READ modules NOTIFY textChanged)

 public:
  explicit QrCodeItem(QQuickItem *parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString &text);
  QColor darkColor() const { return dark_; }
  void setDarkColor(const QColor &color);
  qreal margin() const { return margin_; }
  void setMargin(qreal margin);
  int modules() const { return matrix_.width(); }

  // The code's modules as a one-bit-per-pixel image (dark = black); empty when the text
  // does not fit in a QR code.
  static QImage encode(const QString &text);

  void paint(QPainter *painter) override;

 signals:
  void textChanged();
  void darkColorChanged();
  void marginChanged();

 private:
  QString text_;
  QColor dark_{0x0B, 0x07, 0x14};
  qreal margin_ = 10;
  QImage matrix_;
};

}  // namespace hv
