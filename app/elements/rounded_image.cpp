#include "elements/rounded_image.h"

#include "elements/avatar_rules.h"
#include "elements/remote_image_loader.h"

#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTransform>
#include <QUrl>

#include <algorithm>

namespace hv {

RoundedImage::RoundedImage(QQuickItem *parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void RoundedImage::componentComplete() {
  QQuickPaintedItem::componentComplete();
  load();
}

void RoundedImage::setSource(const QString &source) {
  if (source == source_) return;
  source_ = source;
  emit sourceChanged();
  if (isComponentComplete()) load();
}

void RoundedImage::setRadius(qreal radius) {
  if (radius == radius_) return;
  radius_ = radius;
  update();
  emit radiusChanged();
}

void RoundedImage::setStatus(Status status) {
  if (status == status_) return;
  status_ = status;
  emit statusChanged();
}

void RoundedImage::load() {
  // Answers for an earlier source are ignored.
  const quint64 generation = ++generation_;
  image_ = {};
  scaled_ = {};
  update();
  if (!AvatarRules::isLoadableImageUrl(source_)) {
    setStatus(Null);
    return;
  }
  setStatus(Loading);
  QQmlEngine *engine = qmlEngine(this);
  RemoteImageLoader::instance().load(engine ? engine->networkAccessManager() : nullptr,
                                     QUrl(source_), this, [this, generation](const QImage &image) {
                                       if (generation != generation_) return;
                                       image_ = image;
                                       scaled_ = {};
                                       update();
                                       setStatus(image.isNull() ? Error : Ready);
                                     });
}

void RoundedImage::paint(QPainter *painter) {
  const QRectF box(0, 0, width(), height());
  if (image_.isNull() || box.isEmpty()) return;
  // Cover the box: scale until both sides are filled and centre the overflow.
  const qreal scale = std::max(box.width() / image_.width(), box.height() / image_.height());
  const QSizeF drawn(image_.width() * scale, image_.height() * scale);
  const QPointF origin(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2);
  // Scale once with a good filter; painting then maps texels one to one.
  const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  const QSize pixels = (drawn * dpr).toSize().expandedTo(QSize(1, 1));
  if (scaled_.size() != pixels) {
    scaled_ = image_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  QBrush brush(scaled_);
  brush.setTransform(QTransform::fromTranslate(origin.x(), origin.y()).scale(1 / dpr, 1 / dpr));
  const qreal r = std::clamp(radius_, 0.0, std::min(box.width(), box.height()) / 2);
  // A brush-filled rounded rectangle keeps the corners antialiased, which a clip would not.
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setPen(Qt::NoPen);
  painter->setBrush(brush);
  painter->drawRoundedRect(box, r, r);
}

}  // namespace hv
