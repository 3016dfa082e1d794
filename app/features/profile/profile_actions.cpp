#include "features/profile/profile_actions.h"

#include "state/auth_controller.h"
#include "state/failure_text.h"

namespace hv {

AuthController *ProfileActions::auth() const { return auth_; }

void ProfileActions::setAuth(AuthController *next) {
  if (auth_ == next) return;
  auth_ = next;
  emit authChanged();
}

void ProfileActions::setDnd(bool on) {
  if (dndBusy_) return;
  runDnd(on);
}

QCoro::Task<> ProfileActions::runDnd(bool on) {
  if (!auth_) co_return;
  QPointer<ProfileActions> self(this);
  dndBusy_ = true;
  emit dndBusyChanged();
  std::exception_ptr failure;
  try {
    co_await auth_->setDnd(on);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  dndBusy_ = false;
  emit dndBusyChanged();
  if (failure) emit failed(failureText(failure));
}

void ProfileActions::logout() { runLogout(); }

QCoro::Task<> ProfileActions::runLogout() {
  if (!auth_) co_return;
  QPointer<ProfileActions> self(this);
  try {
    co_await auth_->logout();
  } catch (...) {
    if (self) emit failed(failureText(std::current_exception()));
  }
}

}  // namespace hv
