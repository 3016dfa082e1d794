#include "elements/box_glow.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace hv {

namespace {

qreal sigmaOf(qreal blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0; }

// Widths of three successive box blurs whose result approximates a Gaussian of sigma.
std::array<int, 3> boxWidths(qreal sigma) {
  const qreal ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const qreal m =
      (12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4);
  const int useLower = static_cast<int>(std::lround(m));
  std::array<int, 3> widths{};
  for (int i = 0; i < 3; ++i) widths[i] = i < useLower ? lower : upper;
  return widths;
}

// One running-sum box blur of the alpha mask along rows (step 1) or columns.
void boxBlur(QImage &mask, int radius, bool alongRows) {
  if (radius <= 0) return;
  const int w = mask.width();
  const int h = mask.height();
  const int lines = alongRows ? h : w;
  const int length = alongRows ? w : h;
  std::vector<int> line(length);
  const int window = 2 * radius + 1;
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> uchar & {
      return alongRows ? mask.scanLine(l)[i] : mask.scanLine(i)[l];
    };
    for (int i = 0; i < length; ++i) line[i] = at(i);
    int sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < length) ? line[i] : 0;
    for (int i = 0; i < length; ++i) {
      at(i) = static_cast<uchar>(sum / window);
      const int out = i - radius;
      const int in = i + radius + 1;
      if (out >= 0) sum -= line[out];
      if (in < length) sum += line[in];
    }
  }
}

}  // namespace

BoxGlow::BoxGlow(QQuickItem *parent) : QQuickPaintedItem(parent) {}

qreal BoxGlow::reach() const {
  return std::max(0.0, std::ceil(3 * sigmaOf(blurRadius_) + spread_));
}

QImage BoxGlow::render() const {
  const QSize size(static_cast<int>(std::ceil(width())), static_cast<int>(std::ceil(height())));
  if (size.isEmpty() || color_.alpha() == 0) return {};
  const qreal inset = reach() - spread_;
  const QRectF box = QRectF(0, 0, width(), height()).adjusted(inset, inset, -inset, -inset);
  QImage mask(size, QImage::Format_Alpha8);
  mask.fill(0);
  if (box.width() > 0 && box.height() > 0) {
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const qreal r = std::clamp(radius_ + spread_, 0.0, std::min(box.width(), box.height()) / 2);
    painter.drawRoundedRect(box, r, r);
  }
  for (int width : boxWidths(sigmaOf(blurRadius_))) {
    boxBlur(mask, (width - 1) / 2, true);
    boxBlur(mask, (width - 1) / 2, false);
  }
  QImage glow(size, QImage::Format_ARGB32_Premultiplied);
  glow.fill(color_);
  QPainter painter(&glow);
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.drawImage(0, 0, mask);
  return glow;
}

void BoxGlow::paint(QPainter *painter) {
  if (cache_.isNull()) cache_ = render();
  if (!cache_.isNull()) painter->drawImage(QPointF(0, 0), cache_);
}

void BoxGlow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) cache_ = {};
}

void BoxGlow::changed() {
  cache_ = {};
  update();
  emit appearanceChanged();
}

void BoxGlow::setColor(const QColor &color) {
  if (color == color_) return;
  color_ = color;
  changed();
}

void BoxGlow::setBlurRadius(qreal blurRadius) {
  if (blurRadius == blurRadius_) return;
  blurRadius_ = blurRadius;
  changed();
}

void BoxGlow::setSpread(qreal spread) {
  if (spread == spread_) return;
  spread_ = spread;
  changed();
}

void BoxGlow::setRadius(qreal radius) {
  if (radius == radius_) return;
  radius_ = radius;
  changed();
}

}  // namespace hv
