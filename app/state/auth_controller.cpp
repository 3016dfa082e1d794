#include "state/auth_controller.h"

#include "core/api_exception.h"
#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "data/repositories/auth_repository.h"
#include "state/providers.h"

#include <QPointer>

namespace hv {

AuthState AuthState::fromSnapshot(const MeSnapshot &snapshot) {
  AuthState state;
  state.status = snapshot.communicationAccess ? AuthStatus::Authenticated : AuthStatus::NoAccess;
  state.user = snapshot.user;
  state.communicationAccess = snapshot.communicationAccess;
  state.pendingAccessRequest = snapshot.pendingAccessRequest;
  state.unreadNotifications = snapshot.unreadNotifications;
  state.dnd = snapshot.dnd;
  return state;
}

AuthState AuthState::copyWith(std::optional<bool> newDnd, std::optional<qint64> unread) const {
  AuthState copy = *this;
  if (newDnd) copy.dnd = *newDnd;
  if (unread) copy.unreadNotifications = *unread;
  return copy;
}

AuthController::AuthController(Providers &providers)
    : Notifier(providers.clock()), providers_(providers) {}

AuthController::~AuthController() { dispose(); }

int AuthController::statusValue() const { return value() ? int(value()->status) : -1; }

bool AuthController::signedIn() const {
  return value() && value()->status == AuthStatus::Authenticated;
}

QString AuthController::userName() const {
  return value() && value()->user ? value()->user->displayName() : QString();
}

QString AuthController::userEmail() const {
  return value() && value()->user ? value()->user->email.value_or(QString()) : QString();
}

QCoro::Task<AuthState> AuthController::build() {
  QPointer<AuthController> self(this);
  auto &store = providers_.secureStore();
  auto &auth = providers_.authRepository();
  const auto token = co_await store.read(SecureKeys::kAuthToken);
  if (!self) throw HolderDisposed();
  if (!token || token->isEmpty()) co_return AuthState::signedOut();

  std::optional<ApiException> failure;
  std::optional<MeSnapshot> snapshot;
  try {
    auto checking = auth.me();
    snapshot = co_await std::move(checking);
  } catch (const ApiException &e) {
    failure = e;
  }
  if (!self) throw HolderDisposed();
  if (snapshot) co_return AuthState::fromSnapshot(*snapshot);
  // Only the service's refusal of the token signs out for good. Other failures (no network,
  // a failing service) keep it, and the sign-in screen offers to check it again.
  if (failure->statusCode() == 401) {
    auto forgetting = store.remove(SecureKeys::kAuthToken);
    co_await std::move(forgetting);
    co_return AuthState::signedOut();
  }
  AuthState unchecked = AuthState::signedOut();
  unchecked.uncheckedSignIn = failure->message();
  co_return unchecked;
}

QCoro::Task<> AuthController::login(QString email, QString password) {
  QPointer<AuthController> self(this);
  auto &store = providers_.secureStore();
  auto &auth = providers_.authRepository();
  publishLoading();
  std::exception_ptr failure;
  try {
    const LoginResult result = co_await auth.login(email.trimmed(), password);
    co_await store.write(SecureKeys::kAuthToken, result.token);
    const MeSnapshot snapshot = co_await auth.me();
    if (!self) co_return;
    publish(AuthState::fromSnapshot(snapshot));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed sign-in leaves no token behind, not even one from an earlier start.
  try {
    const auto stored = co_await store.read(SecureKeys::kAuthToken);
    if (stored) co_await store.remove(SecureKeys::kAuthToken);
  } catch (...) {
  }
  if (self) publish(AuthState::signedOut());
  std::rethrow_exception(failure);
}

QCoro::Task<> AuthController::logout() {
  QPointer<AuthController> self(this);
  auto &store = providers_.secureStore();
  auto &database = providers_.database();
  // A running call is left while the service still knows the member.
  auto leaving = providers_.leaveLiveCalls();
  co_await std::move(leaving);
  if (!self) co_return;
  try {
    co_await providers_.authRepository().logout();
  } catch (...) {
    // Signing out works offline too.
  }
  co_await store.remove(SecureKeys::kAuthToken);
  co_await database.clearAll();
  if (self) publish(AuthState::signedOut());
}

QCoro::Task<> AuthController::refresh() {
  if (!value()) co_return;
  QPointer<AuthController> self(this);
  std::optional<int> rejectedStatus;
  try {
    const MeSnapshot snapshot = co_await providers_.authRepository().me();
    if (!self) co_return;
    publish(AuthState::fromSnapshot(snapshot));
    co_return;
  } catch (const ApiException &e) {
    rejectedStatus = e.statusCode().value_or(0);
  }
  if (self && rejectedStatus == 401) co_await logout();
}

QCoro::Task<> AuthController::requestAccess(QString message) {
  QPointer<AuthController> self(this);
  const MeSnapshot snapshot = co_await providers_.authRepository().requestAccess(message);
  if (self) publish(AuthState::fromSnapshot(snapshot));
}

QCoro::Task<> AuthController::setDnd(bool dnd) {
  if (!value()) co_return;
  QPointer<AuthController> self(this);
  // The value taken before the request is the one updated: a change published while the
  // request ran is overwritten, as the service's answer is the newer truth.
  const AuthState before = *value();
  const bool now = co_await providers_.authRepository().setDnd(dnd);
  if (self) publish(before.copyWith(now, std::nullopt));
}

QCoro::Task<> AuthController::setUnread(qint64 count) {
  if (value()) publish(value()->copyWith(std::nullopt, count));
  co_return;
}

}  // namespace hv
