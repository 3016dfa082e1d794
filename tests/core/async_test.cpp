#include "core/api_exception.h"
#include "core/async/notifier.h"
#include "fake_clock.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using hv::test::FakeClock;

namespace {

// A holder whose builds follow a script: each build waits `delay` on the clock, then fails
// while `failuresLeft` is positive, else yields the build number.
class ScriptedHolder : public hv::Notifier<int> {
 public:
  explicit ScriptedHolder(FakeClock &clock) : Notifier(clock), clock_(clock) {}
  ~ScriptedHolder() override { dispose(); }
  int failuresLeft = 0;
  std::chrono::milliseconds delay = 0ms;
  int builds = 0;
  std::vector<std::string> log;

 protected:
  QCoro::Task<int> build() override {
    const int number = ++builds;
    log.push_back("build " + std::to_string(number));
    onDispose([this, number]() { log.push_back("dispose " + std::to_string(number)); });
    if (delay > 0ms) {
      QPointer<ScriptedHolder> guard(this);
      co_await hv::sleep(clock_, delay);
      if (!guard) throw hv::HolderDisposed();
    }
    if (failuresLeft > 0) {
      --failuresLeft;
      throw hv::ApiException("Сбой сборки", 500);
    }
    co_return number;
  }

 private:
  FakeClock &clock_;
};

TEST(Notifier, RetriesFailedBuildTenTimesWithDoublingDelays) {
  FakeClock clock;
  ScriptedHolder holder(clock);
  holder.failuresLeft = 100;
  holder.ensureStarted();
  while (clock.fireNext()) {
  }
  EXPECT_EQ(holder.builds, 11);  // the first build and ten retries
  const std::vector<std::chrono::milliseconds> expected{200ms,  400ms,  800ms,  1600ms, 3200ms,
                                                        6400ms, 6400ms, 6400ms, 6400ms, 6400ms};
  EXPECT_EQ(clock.starts, expected);
  EXPECT_TRUE(holder.state().hasError());
  EXPECT_EQ(holder.errorMessage(), "Сбой сборки");
}

TEST(Notifier, RetrySucceedsAndCountStartsOverOnRebuild) {
  FakeClock clock;
  ScriptedHolder holder(clock);
  holder.failuresLeft = 2;
  holder.ensureStarted();
  clock.advance(200ms);
  EXPECT_TRUE(holder.hasError());
  clock.advance(400ms);
  ASSERT_TRUE(holder.value());
  EXPECT_EQ(*holder.value(), 3);
  EXPECT_EQ(clock.activeTimers(), 0);

  holder.failuresLeft = 1;
  clock.starts.clear();
  holder.rebuild();
  clock.advance(10s);
  EXPECT_EQ(clock.starts, (std::vector<std::chrono::milliseconds>{200ms}));
  EXPECT_EQ(*holder.value(), 5);
}

TEST(Notifier, DisposeRunsBeforeEveryRebuildAndAtTheEnd) {
  FakeClock clock;
  std::vector<std::string> log;
  bool ended = false;
  {
    ScriptedHolder holder(clock);
    holder.ensureStarted();
    holder.rebuild();
    holder.rebuild();
    holder.onDispose([&ended]() { ended = true; });
    holder.dispose();
    log = holder.log;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(log, (std::vector<std::string>{"build 1", "dispose 1", "build 2", "dispose 2",
                                           "build 3", "dispose 3"}));
}

TEST(Notifier, LoadingAndErrorAfterAValueKeepTheValue) {
  FakeClock clock;
  ScriptedHolder holder(clock);
  holder.delay = 100ms;
  holder.ensureStarted();
  EXPECT_TRUE(holder.isLoading());
  EXPECT_FALSE(holder.hasValue());
  clock.advance(100ms);
  ASSERT_EQ(*holder.value(), 1);

  holder.failuresLeft = 1;
  holder.rebuild();
  EXPECT_TRUE(holder.isLoading());
  EXPECT_EQ(*holder.value(), 1);
  clock.advance(100ms);
  EXPECT_TRUE(holder.hasError());
  EXPECT_EQ(*holder.value(), 1);
  EXPECT_EQ(holder.errorMessage(), "Сбой сборки");
}

TEST(Notifier, StaleBuildResultIsDropped) {
  FakeClock clock;
  ScriptedHolder holder(clock);
  holder.delay = 100ms;
  holder.ensureStarted();
  clock.advance(50ms);
  holder.rebuild();  // the first build is still waiting
  clock.advance(60ms);
  EXPECT_TRUE(holder.isLoading());  // build 1 finished, but it no longer counts
  clock.advance(50ms);
  EXPECT_EQ(*holder.value(), 2);
}

TEST(Notifier, HolderDestroyedDuringBuildIsNotTouched) {
  FakeClock clock;
  auto holder = std::make_unique<ScriptedHolder>(clock);
  holder->delay = 100ms;
  holder->ensureStarted();
  holder.reset();
  clock.advance(1s);  // the pending wait ends with its holder gone
  SUCCEED();
}

TEST(Family, MakesOnFirstUseAndKeepsByKey) {
  int made = 0;
  hv::Family<std::string> family([&made](const QString &key) {
    ++made;
    return std::make_unique<std::string>(key.toStdString());
  });
  EXPECT_EQ(family.get("a"), "a");
  family.get("a");
  family.get("b");
  EXPECT_EQ(made, 2);
  EXPECT_EQ(family.find("c"), nullptr);
  family.clear();
  EXPECT_EQ(family.size(), 0u);
}

TEST(FakeClock, SleepResumesAfterDelay) {
  FakeClock clock;
  bool done = false;
  auto task = [](FakeClock &c, bool &flag) -> QCoro::Task<> {
    co_await hv::sleep(c, 1500ms);
    flag = true;
  }(clock, done);
  clock.advance(1499ms);
  EXPECT_FALSE(done);
  clock.advance(1ms);
  EXPECT_TRUE(done);
}

// A clock whose timers note being deleted while they emit their own signal, which a real
// timer does not survive.
class WatchfulClock final : public hv::Clock {
 public:
  class Timer final : public hv::HvTimer {
   public:
    explicit Timer(WatchfulClock &clock) : clock_(clock) {}
    ~Timer() override {
      if (emitting_) ++clock_.deletedInsideSignal;
    }
    void start(std::chrono::milliseconds, bool) override { active_ = true; }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }
    void fire() {
      active_ = false;
      QPointer<Timer> self(this);
      emitting_ = true;
      emit timeout();
      if (self) emitting_ = false;
    }

   private:
    WatchfulClock &clock_;
    bool emitting_ = false;
    bool active_ = false;
  };

  QDateTime now() const override { return {}; }
  std::unique_ptr<hv::HvTimer> createTimer() override {
    auto timer = std::make_unique<Timer>(*this);
    last = timer.get();
    return timer;
  }
  QPointer<Timer> last;
  int deletedInsideSignal = 0;
};

TEST(Sleep, TimerOutlivesItsOwnSignalAlsoWhenTheSleeperEnds) {
  WatchfulClock clock;
  bool done = false;
  // The coroutine ends right after the sleep, taking its awaitable along.
  auto task = [](WatchfulClock &c, bool &flag) -> QCoro::Task<> {
    co_await hv::sleep(c, 10ms);
    flag = true;
  }(clock, done);
  ASSERT_TRUE(clock.last);
  QPointer<WatchfulClock::Timer> timer = clock.last;
  timer->fire();
  EXPECT_TRUE(done);
  EXPECT_EQ(clock.deletedInsideSignal, 0);
  // Deleted once the loop gets back, not leaked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(timer.isNull());
}

}  // namespace
