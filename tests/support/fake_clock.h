#pragma once

#include "core/async/clock.h"

#include <chrono>
#include <vector>

namespace hv::test {

// A clock whose time moves only when the test says so. Timers fire in due order inside
// advance(), and every start of a timer is recorded, so schedules can be asserted exactly.
class FakeClock final : public Clock {
 public:
  FakeClock();
  ~FakeClock() override;

  QDateTime now() const override;
  std::unique_ptr<HvTimer> createTimer() override;

  void advance(std::chrono::milliseconds by);
  // Moves to the next due timer and fires it; false when none is active.
  bool fireNext();
  std::chrono::milliseconds elapsed() const { return std::chrono::milliseconds(elapsedMs_); }
  int activeTimers() const;

  // Intervals of every timer start, in order.
  std::vector<std::chrono::milliseconds> starts;

  class FakeTimer;

 private:
  friend class FakeTimer;
  QDateTime origin_;
  qint64 elapsedMs_ = 0;
  quint64 sequence_ = 0;
  std::vector<FakeTimer *> timers_;
};

}  // namespace hv::test
