#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace hv {

// A timer made by a Clock. Fires `timeout` once (single shot) or every interval.
class HvTimer : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual void start(std::chrono::milliseconds interval, bool singleShot) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
 signals:
  void timeout();
};

// Time as the application sees it. Everything that waits or asks for "now" goes through
// one of these so that tests can drive back-off schedules in an instant.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual QDateTime now() const = 0;
  virtual std::unique_ptr<HvTimer> createTimer() = 0;

  // The application clock (system time, Qt timers) unless a test installed another.
  static Clock &instance();
  static void setInstance(Clock *clock);  // nullptr restores the system clock
};

class SystemClock final : public Clock {
 public:
  QDateTime now() const override;
  std::unique_ptr<HvTimer> createTimer() override;
};

// co_await sleep(clock, 200ms): resumes on the UI loop after the delay.
class SleepAwaitable {
 public:
  SleepAwaitable(Clock &clock, std::chrono::milliseconds delay) : clock_(clock), delay_(delay) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() noexcept {}

 private:
  Clock &clock_;
  std::chrono::milliseconds delay_;
  std::unique_ptr<HvTimer> timer_;
};

inline SleepAwaitable sleep(Clock &clock, std::chrono::milliseconds delay) {
  return {clock, delay};
}
inline SleepAwaitable sleep(std::chrono::milliseconds delay) { return {Clock::instance(), delay}; }

}  // namespace hv
