#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <vector>

namespace hv {

// Plain text painted with a horizontal gradient across the lines it occupies. Lines break
// at "\n" and, when the item is narrower than the text, between words. The text is never
// read as markup.
class GradientTextPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
  Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY colorsChanged)
  Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY colorsChanged)
  Q_PROPERTY(Qt::Alignment horizontalAlignment READ horizontalAlignment WRITE setHorizontalAlignment
                 NOTIFY horizontalAlignmentChanged)
  // Multiple of the font's natural line distance.
  Q_PROPERTY(qreal lineHeight READ lineHeight WRITE setLineHeight NOTIFY lineHeightChanged)
  Q_PROPERTY(int lineCount READ lineCount NOTIFY layoutChanged)

 public:
  explicit GradientTextPainter(QQuickItem *parent = nullptr);
  ~GradientTextPainter() override;
  void paint(QPainter *painter) override;

  QString text() const { return text_; }
  QFont font() const { return font_; }
  QColor startColor() const { return startColor_; }
  QColor endColor() const { return endColor_; }
  Qt::Alignment horizontalAlignment() const { return alignment_; }
  qreal lineHeight() const { return lineHeight_; }
  int lineCount() const;
  void setText(const QString &text);
  void setFont(const QFont &font);
  void setStartColor(const QColor &color);
  void setEndColor(const QColor &color);
  void setHorizontalAlignment(Qt::Alignment alignment);
  void setLineHeight(qreal lineHeight);

 signals:
  void textChanged();
  void fontChanged();
  void colorsChanged();
  void horizontalAlignmentChanged();
  void lineHeightChanged();
  void layoutChanged();

 protected:
  void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

 private:
  // Lays out every paragraph within `width` (no limit when width <= 0) and returns the
  // size the lines take.
  QSizeF layOut(qreal width);
  void relayout();

  QString text_;
  QFont font_;
  QColor startColor_;
  QColor endColor_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  qreal lineHeight_ = 1.0;
  std::vector<std::unique_ptr<QTextLayout>> paragraphs_;
  QRectF inked_;
};

}  // namespace hv
