#include "elements/gradient_box.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace hv {

GradientBox::GradientBox(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void GradientBox::paint(QPainter *painter) {
  const QRectF box(0, 0, width(), height());
  if (box.isEmpty()) return;
  QLinearGradient gradient(
      box.left() + start_.x() * box.width(), box.top() + start_.y() * box.height(),
      box.left() + end_.x() * box.width(), box.top() + end_.y() * box.height());
  gradient.setColorAt(0, startColor_);
  gradient.setColorAt(1, endColor_);
  const qreal r = std::clamp(radius_, 0.0, std::min(box.width(), box.height()) / 2);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(gradient);
  painter->drawRoundedRect(box, r, r);
}

void GradientBox::changed() {
  update();
  emit appearanceChanged();
}

void GradientBox::setStartColor(const QColor &color) {
  if (color == startColor_) return;
  startColor_ = color;
  changed();
}

void GradientBox::setEndColor(const QColor &color) {
  if (color == endColor_) return;
  endColor_ = color;
  changed();
}

void GradientBox::setStart(QPointF point) {
  if (point == start_) return;
  start_ = point;
  changed();
}

void GradientBox::setEnd(QPointF point) {
  if (point == end_) return;
  end_ = point;
  changed();
}

void GradientBox::setRadius(qreal radius) {
  if (radius == radius_) return;
  radius_ = radius;
  changed();
}

}  // namespace hv
