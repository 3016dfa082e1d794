#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>

namespace hv::test {

// Runs the UI loop until the task ends and hands back its result or rethrows its failure
// (QCoro::waitFor loses failures). Gives up after `limitMs` so a hang fails the test.
template <typename T>
T wait(QCoro::Task<T> task, int limitMs = 60000) {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  auto runner = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result.emplace(true);
      } else {
        result.emplace(co_await std::move(task));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    loop.quit();
  }();
  if (!done) {
    QTimer::singleShot(limitMs, &loop, [&loop]() { loop.exit(1); });
    if (loop.exec() != 0 && !done) throw std::runtime_error("task did not finish in time");
  }
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace hv::test
