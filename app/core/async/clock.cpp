#include "core/async/clock.h"

#include <QTimer>

namespace hv {
namespace {

class QtTimer final : public HvTimer {
 public:
  QtTimer() {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &HvTimer::timeout);
  }
  void start(std::chrono::milliseconds interval, bool singleShot) override {
    timer_.setSingleShot(singleShot);
    timer_.start(interval);
  }
  void stop() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

SystemClock &systemClock() {
  static SystemClock clock;
  return clock;
}

Clock *current = nullptr;

}  // namespace

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

std::unique_ptr<HvTimer> SystemClock::createTimer() { return std::make_unique<QtTimer>(); }

Clock &Clock::instance() { return current ? *current : systemClock(); }

void Clock::setInstance(Clock *clock) { current = clock; }

void SleepAwaitable::await_suspend(std::coroutine_handle<> h) {
  timer_ = clock_.createTimer();
  // The resumed coroutine may end and take this awaitable with it while the timer is still
  // inside its own signal: the timer is handed to the event loop to delete afterwards.
  QObject::connect(
      timer_.get(), &HvTimer::timeout, timer_.get(),
      [this, h]() {
        if (timer_) timer_.release()->deleteLater();
        h.resume();
      },
      Qt::SingleShotConnection);
  timer_->start(delay_, true);
}

}  // namespace hv
