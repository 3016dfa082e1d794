#include "elements/pull_to_refresh.h"

#include <QQuickItem>
#include <QWheelEvent>

#include <algorithm>

namespace hv {

PullToRefresh::PullToRefresh(QObject *parent) : QObject(parent) {
  idle_.setSingleShot(true);
  idle_.setInterval(350);
  connect(&idle_, &QTimer::timeout, this, &PullToRefresh::reset);
}

void PullToRefresh::setTarget(QQuickItem *target) {
  if (target_ == target) return;
  if (target_) target_->removeEventFilter(this);
  target_ = target;
  if (target_) target_->installEventFilter(this);
  reset();
  emit targetChanged();
}

void PullToRefresh::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!enabled_) reset();
  emit enabledChanged();
}

void PullToRefresh::setThreshold(qreal threshold) {
  threshold = std::max<qreal>(threshold, 1);
  if (qFuzzyCompare(threshold_, threshold)) return;
  threshold_ = threshold;
  emit thresholdChanged();
  emit pulledChanged();
}

qreal PullToRefresh::progress() const { return std::min<qreal>(pulled_ / threshold_, 1); }

bool PullToRefresh::wheel(qreal pixelDy, qreal angleDy, bool atTop, bool momentum) {
  const qreal dy = pixelDy != 0 ? pixelDy : angleDy / 120 * kPixelsPerNotch;
  if (!enabled_ || !atTop || dy <= 0) {
    // Any movement away from the top abandons the pull.
    if (dy < 0) reset();
    return false;
  }
  if (momentum) return true;  // coasting at the top: swallow it, but it is no pull
  setPulled(pulled_ + dy);
  if (pulled_ >= threshold_) {
    reset();
    emit triggered();
  } else {
    idle_.start();
  }
  return true;
}

bool PullToRefresh::releaseDrag(qreal overshoot) {
  if (!enabled_ || overshoot < threshold_) return false;
  reset();
  emit triggered();
  return true;
}

void PullToRefresh::reset() {
  idle_.stop();
  setPulled(0);
}

void PullToRefresh::setPulled(qreal pulled) {
  if (qFuzzyCompare(pulled_ + 1, pulled + 1)) return;
  pulled_ = pulled;
  emit pulledChanged();
}

bool PullToRefresh::eventFilter(QObject *watched, QEvent *event) {
  if (watched != target_ || event->type() != QEvent::Wheel) return false;
  auto *wheelEvent = static_cast<QWheelEvent *>(event);
  if (wheelEvent->modifiers() != Qt::NoModifier) return false;
  const bool atTop = target_->property("atYBeginning").toBool();
  const bool momentum = wheelEvent->phase() == Qt::ScrollMomentum;
  if (wheelEvent->phase() == Qt::ScrollEnd && pulled_ > 0) {
    reset();  // fingers left the touchpad short of the threshold
    return true;
  }
  if (wheel(wheelEvent->pixelDelta().y(), wheelEvent->angleDelta().y(), atTop, momentum)) {
    wheelEvent->accept();
    return true;
  }
  return false;
}

}  // namespace hv
