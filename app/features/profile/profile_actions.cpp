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
  auto setting = attempt(auth_->setDnd(on));
  co_await std::move(setting);
  if (self) setBusy(false);
}

void ProfileActions::logout() { runLogout(); }

QCoro::Task<> ProfileActions::runLogout() {
  if (!auth_) co_return;
  auto leaving = attempt(auth_->logout());
  co_await std::move(leaving);
}

}  // namespace hv
