#pragma once

#include <QCoroTask>
#include <QString>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace hv::test {

// An authoriser answer the test hands out when it chooses.
struct PendingAuth {
  std::optional<QString> answer;
  bool done = false;
  std::coroutine_handle<> waiter;

  void release(std::optional<QString> value) {
    answer = std::move(value);
    done = true;
    if (waiter) std::exchange(waiter, {}).resume();
  }
  // An awaiter that refers back here (awaitables are copied when awaited).
  auto released() {
    struct Awaiter {
      PendingAuth *p;
      bool await_ready() const noexcept { return p->done; }
      void await_suspend(std::coroutine_handle<> h) noexcept { p->waiter = h; }
      std::optional<QString> await_resume() const { return p->answer; }
    };
    return Awaiter{this};
  }
};

inline QCoro::Task<std::optional<QString>> answerWhenReleased(
    std::shared_ptr<PendingAuth> pending) {
  co_return co_await pending->released();
}

inline QCoro::Task<std::optional<QString>> answerNow(std::optional<QString> value) {
  co_return value;
}

}  // namespace hv::test
