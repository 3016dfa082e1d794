#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace hv::test {

namespace detail {

template <typename T>
struct WaitState {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
};

// A plain function, not a capturing lambda: a coroutine's frame must not refer to a
// closure object that dies when the call expression ends. It owns the task and shares the
// state, so that a task still running when the wait gave up writes to nothing freed.
template <typename T>
QCoro::Task<> runToEnd(QCoro::Task<T> task, std::shared_ptr<WaitState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->result.emplace(true);
    } else {
      state->result.emplace(co_await std::move(task));
    }
  } catch (...) {
    state->failure = std::current_exception();
  }
  state->done = true;
  state->loop.quit();
}

}  // namespace detail

// Runs the UI loop until the task ends and hands back its result or rethrows its failure
// (QCoro::waitFor loses failures). Gives up after `limitMs` so a hang fails the test.
template <typename T>
T wait(QCoro::Task<T> task, int limitMs = 60000) {
  auto state = std::make_shared<detail::WaitState<T>>();
  auto runner = detail::runToEnd(std::move(task), state);
  if (!state->done) {
    QTimer::singleShot(limitMs, &state->loop, [loop = &state->loop]() { loop->exit(1); });
    if (state->loop.exec() != 0 && !state->done) {
      throw std::runtime_error("task did not finish in time");
    }
  }
  if (state->failure) std::rethrow_exception(state->failure);
  if constexpr (!std::is_void_v<T>) return std::move(*state->result);
}

}  // namespace hv::test

#include <QCoreApplication>
#include <QElapsedTimer>

namespace hv::test {

// Runs the UI loop until `condition` holds; false when it did not within `limitMs`.
template <typename Condition>
bool waitUntil(Condition &&condition, int limitMs = 20000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    if (elapsed.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace hv::test
