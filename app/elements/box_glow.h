#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

namespace hv {

// The soft shadow of a rounded box, as a blur of the box grown (or shrunk) by `spread`.
// The item itself is larger than the box it lights: the box is the item inset by `reach`
// on every side, so place the item at -reach around the box. A Gaussian blur of the mask,
// made once per size, keeps the glow identical on every scene graph backend.
class BoxGlow : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
  // Blur radius as design tools state it; the Gaussian's sigma is about 0.58 of it.
  Q_PROPERTY(qreal blurRadius READ blurRadius WRITE setBlurRadius NOTIFY appearanceChanged)
  Q_PROPERTY(qreal spread READ spread WRITE setSpread NOTIFY appearanceChanged)
  // Corner radius of the box that casts the glow.
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)
  // How far past the box the glow can be seen.
  Q_PROPERTY(qreal reach READ reach NOTIFY appearanceChanged)

 public:
  explicit BoxGlow(QQuickItem *parent = nullptr);
  void paint(QPainter *painter) override;

  QColor color() const { return color_; }
  qreal blurRadius() const { return blurRadius_; }
  qreal spread() const { return spread_; }
  qreal radius() const { return radius_; }
  qreal reach() const;
  void setColor(const QColor &color);
  void setBlurRadius(qreal blurRadius);
  void setSpread(qreal spread);
  void setRadius(qreal radius);

 signals:
  void appearanceChanged();

 protected:
  void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

 private:
  void changed();
  QImage render() const;

  QColor color_;
  qreal blurRadius_ = 0;
  qreal spread_ = 0;
  qreal radius_ = 0;
  QImage cache_;
};

}  // namespace hv
