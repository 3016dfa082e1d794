/*
 * Keeps virtual time as a millisecond offset from a fixed origin and fires timers synchronously,
 * inside the call to advance() or fireNext(). Timers enter themselves in the clock's list of raw
 * pointers when built and leave it when destroyed. If the clock goes first, it clears their back
 * pointers, so either side can end before the other.
 */
#include "fake_clock.h"

#include <algorithm>

namespace hv::test {

class FakeClock::FakeTimer final : public HvTimer {
 public:
  explicit FakeTimer(FakeClock &clock) : clock_(&clock) { clock.timers_.push_back(this); }
  ~FakeTimer() override {
    if (!clock_) return;
    auto &timers = clock_->timers_;
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
  }
  void start(std::chrono::milliseconds interval, bool singleShot) override {
    interval_ = interval.count();
    singleShot_ = singleShot;
    due_ = clock_->elapsedMs_ + interval_;
    sequence_ = ++clock_->sequence_;
    active_ = true;
    clock_->starts.push_back(interval);
  }
  void stop() override { active_ = false; }
  bool isActive() const override { return active_; }

  void fire() {
    if (singleShot_) {
      active_ = false;
    } else {
      // At least 1 ms, or a repeating timer with interval 0 would keep advance() looping forever.
      // Due at 5 with a target of 7, it fires at 5, 6 and 7 and stops at 8.
      due_ += std::max<qint64>(interval_, 1);
      sequence_ = ++clock_->sequence_;
    }
    emit timeout();
  }

  FakeClock *clock_;
  qint64 interval_ = 0;
  qint64 due_ = 0;
  quint64 sequence_ = 0;
  bool singleShot_ = true;
  bool active_ = false;
};

FakeClock::FakeClock()
    : origin_(QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00"), Qt::ISODate)) {}

FakeClock::~FakeClock() {
  for (auto *timer : timers_) timer->clock_ = nullptr;
}

QDateTime FakeClock::now() const { return origin_.addMSecs(elapsedMs_); }

std::unique_ptr<HvTimer> FakeClock::createTimer() { return std::make_unique<FakeTimer>(*this); }

int FakeClock::activeTimers() const {
  return int(std::count_if(timers_.begin(), timers_.end(), [](auto *t) { return t->active_; }));
}

// Equal due times go to the timer started or rearmed first.
static FakeClock::FakeTimer *nextDue(const std::vector<FakeClock::FakeTimer *> &timers) {
  FakeClock::FakeTimer *next = nullptr;
  for (auto *t : timers) {
    if (!t->active_) continue;
    if (!next || t->due_ < next->due_ || (t->due_ == next->due_ && t->sequence_ < next->sequence_))
      next = t;
  }
  return next;
}

void FakeClock::advance(std::chrono::milliseconds by) {
  const qint64 target = elapsedMs_ + by.count();
  // Looked up afresh each round, because a timeout handler may start, stop or destroy timers.
  while (auto *next = nextDue(timers_)) {
    if (next->due_ > target) break;
    elapsedMs_ = std::max(elapsedMs_, next->due_);
    next->fire();
  }
  elapsedMs_ = target;
}

bool FakeClock::fireNext() {
  auto *next = nextDue(timers_);
  if (!next) return false;
  elapsedMs_ = std::max(elapsedMs_, next->due_);
  next->fire();
  return true;
}

}  // namespace hv::test
