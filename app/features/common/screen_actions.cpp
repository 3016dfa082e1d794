/*
 * Holds a screen's busy and error state, signalling only real changes, and sends failures out as
 * notice texts. attempt() awaits a step and turns an exception into such a notice, so its caller
 * sees just true or false.
 */
#include "features/common/screen_actions.h"

#include "state/failure_text.h"

namespace hv {

void ScreenActions::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit busyChanged();
}

void ScreenActions::setError(const QString &error) {
  if (error_ == error) return;
  error_ = error;
  emit errorChanged();
}

QString ScreenActions::textOf(std::exception_ptr failure, const QString &fallback) {
  return failureText(std::move(failure), fallback);
}

QString ScreenActions::textOf(std::exception_ptr failure) {
  return failureText(std::move(failure));
}

void ScreenActions::noticeFailure(std::exception_ptr failure, const QString &fallback) {
  emit notice(textOf(std::move(failure), fallback));
}

void ScreenActions::noticeFailure(std::exception_ptr failure) {
  emit notice(textOf(std::move(failure)));
}

void ScreenActions::noticeFailureOr(std::exception_ptr failure, const QString &fallback) {
  // An empty fallback counts as none given, so failureText() is called without one instead of with
  // a blank text.
  if (fallback.isEmpty()) {
    noticeFailure(std::move(failure));
  } else {
    noticeFailure(std::move(failure), fallback);
  }
}

QCoro::Task<bool> ScreenActions::attempt(QCoro::Task<> task, QString fallback) {
  // Taken before the await: if this object is destroyed meanwhile, the notice is skipped but the
  // caller still gets false.
  QPointer<ScreenActions> self(this);
  try {
    co_await std::move(task);
    co_return true;
  } catch (...) {
    if (self) self->noticeFailureOr(std::current_exception(), fallback);
  }
  co_return false;
}

}  // namespace hv
