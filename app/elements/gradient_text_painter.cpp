#include "elements/gradient_text_painter.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

namespace hv {

GradientTextPainter::GradientTextPainter(QQuickItem *parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  relayout();
}

GradientTextPainter::~GradientTextPainter() = default;

int GradientTextPainter::lineCount() const {
  int count = 0;
  for (const auto &paragraph : paragraphs_) count += paragraph->lineCount();
  return count;
}

QSizeF GradientTextPainter::layOut(qreal width) {
  paragraphs_.clear();
  const qreal lineWidth = width > 0 ? width : std::numeric_limits<qreal>::max() / 4;
  const qreal step = QFontMetricsF(font_).lineSpacing() * lineHeight_;
  QTextOption option(alignment_ & Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  qreal y = 0;
  qreal widest = 0;
  for (const QString &part : text_.split(QLatin1Char('\n'))) {
    auto layout = std::make_unique<QTextLayout>(part, font_);
    layout->setTextOption(option);
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
      line.setLineWidth(lineWidth);
      line.setPosition(QPointF(0, y));
      y += step;
      widest = std::max(widest, line.naturalTextWidth());
    }
    layout->endLayout();
    paragraphs_.push_back(std::move(layout));
  }
  return {std::ceil(widest), std::ceil(y)};
}

void GradientTextPainter::relayout() {
  // The natural size first (widest line unbroken), then the lines within the actual width.
  const QSizeF natural = layOut(0);
  setImplicitWidth(natural.width());
  const QSizeF laidOut = layOut(width() > 0 ? width() : natural.width());
  setImplicitHeight(laidOut.height());
  inked_ = {};
  for (const auto &paragraph : paragraphs_) {
    for (int i = 0; i < paragraph->lineCount(); ++i) {
      const QTextLine line = paragraph->lineAt(i);
      const QRectF rect = line.naturalTextRect();
      inked_ = inked_.isNull() ? rect : inked_.united(rect);
    }
  }
  update();
  emit layoutChanged();
}

void GradientTextPainter::paint(QPainter *painter) {
  if (paragraphs_.empty() || inked_.isEmpty()) return;
  QLinearGradient gradient(inked_.left(), 0, inked_.right(), 0);
  gradient.setColorAt(0, startColor_);
  gradient.setColorAt(1, endColor_);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::TextAntialiasing);
  painter->setPen(QPen(QBrush(gradient), 0));
  for (const auto &paragraph : paragraphs_) paragraph->draw(painter, QPointF(0, 0));
}

void GradientTextPainter::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.width() != oldGeometry.width()) relayout();
}

void GradientTextPainter::setText(const QString &text) {
  if (text == text_) return;
  text_ = text;
  relayout();
  emit textChanged();
}

void GradientTextPainter::setFont(const QFont &font) {
  if (font == font_) return;
  font_ = font;
  relayout();
  emit fontChanged();
}

void GradientTextPainter::setStartColor(const QColor &color) {
  if (color == startColor_) return;
  startColor_ = color;
  update();
  emit colorsChanged();
}

void GradientTextPainter::setEndColor(const QColor &color) {
  if (color == endColor_) return;
  endColor_ = color;
  update();
  emit colorsChanged();
}

void GradientTextPainter::setHorizontalAlignment(Qt::Alignment alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  relayout();
  emit horizontalAlignmentChanged();
}

void GradientTextPainter::setLineHeight(qreal lineHeight) {
  if (lineHeight == lineHeight_) return;
  lineHeight_ = lineHeight;
  relayout();
  emit lineHeightChanged();
}

}  // namespace hv
