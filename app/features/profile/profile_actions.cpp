#include "features/profile/profile_actions.h"

#include "state/auth_controller.h"

namespace hv {

AuthController *ProfileActions::auth() const { return auth_; }

void ProfileActions::setAuth(AuthController *next) {
  if (auth_ == next) return;
  auth_ = next;
  emit authChanged();
}

void ProfileActions::setDnd(bool on) {
  if (busy()) return;
  runDnd(on);
}

QCoro::Task<> ProfileActions::runDnd(bool on) {
  if (!auth_) co_return;
  QPointer<ProfileActions> self(this);
  setBusy(true);
  std::exception_ptr failure;
  try {
    co_await auth_->setDnd(on);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  setBusy(false);
  if (failure) noticeFailure(failure);
}

void ProfileActions::logout() { runLogout(); }

QCoro::Task<> ProfileActions::runLogout() {
  if (!auth_) co_return;
  QPointer<ProfileActions> self(this);
  try {
    co_await auth_->logout();
  } catch (...) {
    if (self) noticeFailure(std::current_exception());
  }
}

}  // namespace hv
