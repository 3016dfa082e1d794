#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QPointF>
#include <QQuickPaintedItem>

namespace hv {

// A rounded box filled with a linear gradient in any direction. Qt Quick's Rectangle only
// knows vertical and horizontal gradients; this one paints the diagonal brand fills with
// QPainter, so it looks the same on every scene graph backend.
class GradientBox : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY appearanceChanged)
  Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY appearanceChanged)
  // Where the gradient starts and ends, as fractions of the box (0,0 is the upper left).
  Q_PROPERTY(QPointF start READ start WRITE setStart NOTIFY appearanceChanged)
  Q_PROPERTY(QPointF end READ end WRITE setEnd NOTIFY appearanceChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)

 public:
  explicit GradientBox(QQuickItem *parent = nullptr);
  void paint(QPainter *painter) override;

  QColor startColor() const { return startColor_; }
  QColor endColor() const { return endColor_; }
  QPointF start() const { return start_; }
  QPointF end() const { return end_; }
  qreal radius() const { return radius_; }
  void setStartColor(const QColor &color);
  void setEndColor(const QColor &color);
  void setStart(QPointF point);
  void setEnd(QPointF point);
  void setRadius(qreal radius);

 signals:
  void appearanceChanged();

 private:
  void changed();

  QColor startColor_;
  QColor endColor_;
  QPointF start_{0, 0};
  QPointF end_{1, 1};
  qreal radius_ = 0;
};

}  // namespace hv
