#pragma once

#include <QCoroFuture>
#include <QFuture>

namespace hv {

// The result of work run on a worker, moved out once it is done. Awaiting the future itself
// hands back a copy, and a result of megabytes would be copied on the UI loop.
template <typename T>
QCoro::Task<T> takeWhenDone(QFuture<T> future) {
  QFuture<void> done(future);
  co_await done;
  co_return future.takeResult();
}

}  // namespace hv
