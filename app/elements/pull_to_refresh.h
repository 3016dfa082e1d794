#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QQuickItem;

namespace hv {

// The pull-to-refresh gesture of a list. A touch or mouse drag pulls through the list's own
// overshoot (releaseDrag); a mouse wheel or touchpad has none, so extra upward scrolling
// while the list already sits at its top is summed here instead, and refreshing starts once
// the sum passes the threshold. Set `target` to the list (a Flickable) to watch its wheel
// events; the rules are also callable directly.
class PullToRefresh : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
  Q_PROPERTY(qreal threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
  // How far the wheel has pulled so far, 0 when not pulling.
  Q_PROPERTY(qreal pulled READ pulled NOTIFY pulledChanged)
  // pulled / threshold, capped at 1.
  Q_PROPERTY(qreal progress READ progress NOTIFY pulledChanged)

 public:
  // One notch of a classic mouse wheel (120 eighths of a degree) pulls this many pixels.
  static constexpr qreal kPixelsPerNotch = 40;

  explicit PullToRefresh(QObject *parent = nullptr);

  QQuickItem *target() const { return target_; }
  void setTarget(QQuickItem *target);
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  qreal threshold() const { return threshold_; }
  void setThreshold(qreal threshold);
  qreal pulled() const { return pulled_; }
  qreal progress() const;

  // One wheel step. `pixelDy`/`angleDy` as in QWheelEvent (positive: towards the top);
  // `atTop` whether the list cannot scroll further up; `momentum` whether the step is the
  // platform's coasting after the fingers left the touchpad, which never pulls. Returns
  // true when the step was taken as a pull (the list must not also see it).
  Q_INVOKABLE bool wheel(qreal pixelDy, qreal angleDy, bool atTop, bool momentum = false);
  // The end of a drag that overshot the top by `overshoot` pixels (positive, 0 for none).
  Q_INVOKABLE bool releaseDrag(qreal overshoot);
  // Forgets a pull that did not reach the threshold.
  Q_INVOKABLE void reset();

 signals:
  void targetChanged();
  void enabledChanged();
  void thresholdChanged();
  void pulledChanged();
  void triggered();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void setPulled(qreal pulled);

  QPointer<QQuickItem> target_;
  bool enabled_ = true;
  qreal threshold_ = 80;
  qreal pulled_ = 0;
  // A wheel pull that stops short of the threshold springs back after a pause.
  QTimer idle_;
};

}  // namespace hv
