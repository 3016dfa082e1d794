#include "state/auth_controller.h"

#include "core/api_exception.h"
#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "data/repositories/auth_repository.h"
#include "state/providers.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcAuth, "hv.auth", QtWarningMsg)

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

QString AuthController::displayName() const {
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
  ++signIns_;
  publishLoading();
  std::exception_ptr failure;
  try {
    auto signingIn = auth.login(email.trimmed(), password);
    const LoginResult result = co_await std::move(signingIn);
    auto keeping = store.write(SecureKeys::kAuthToken, result.token);
    co_await std::move(keeping);
    auto checking = auth.me();
    const MeSnapshot snapshot = co_await std::move(checking);
    if (!self) co_return;
    publish(AuthState::fromSnapshot(snapshot));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed sign-in leaves no token behind, not even one from an earlier start.
  try {
    auto reading = store.read(SecureKeys::kAuthToken);
    const auto stored = co_await std::move(reading);
    if (stored) {
      auto forgetting = store.remove(SecureKeys::kAuthToken);
      co_await std::move(forgetting);
    }
  } catch (...) {
  }
  if (self) publish(AuthState::signedOut());
  std::rethrow_exception(failure);
}

QCoro::Task<> AuthController::logout() {
  QPointer<AuthController> self(this);
  auto &store = providers_.secureStore();
  auto &database = providers_.database();
  // Answers to requests made while signed in are not published any more, nor cached.
  ++signIns_;
  database.endGeneration();
  // A running call is left while the service still knows the member.
  auto leaving = providers_.leaveLiveCalls();
  co_await std::move(leaving);
  if (!self) co_return;
  try {
    auto signingOut = providers_.authRepository().logout();
    co_await std::move(signingOut);
  } catch (...) {
    // Signing out works offline too.
  }
  if (!self) co_return;
  // Every step runs whatever an earlier one did: a member who asked to sign out is signed
  // out, and only the first failure is reported afterwards.
  std::exception_ptr failure;
  try {
    auto forgetting = store.remove(SecureKeys::kAuthToken);
    co_await std::move(forgetting);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  try {
    auto clearing = database.clearAll();
    co_await std::move(clearing);
  } catch (const std::exception &e) {
    qCWarning(lcAuth) << "the message cache was not cleared on sign-out:" << e.what();
    if (!failure) failure = std::make_exception_ptr(ApiException(auth_texts::kCacheNotCleared));
  } catch (...) {
    if (!failure) failure = std::make_exception_ptr(ApiException(auth_texts::kCacheNotCleared));
  }
  if (!self) co_return;
  publish(AuthState::signedOut());
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> AuthController::refresh() {
  if (!value()) co_return;
  QPointer<AuthController> self(this);
  const Origin from = origin();
  std::optional<int> rejectedStatus;
  try {
    auto checking = providers_.authRepository().me();
    const MeSnapshot snapshot = co_await std::move(checking);
    if (!self || from != origin()) co_return;
    publish(AuthState::fromSnapshot(snapshot));
    co_return;
  } catch (const ApiException &e) {
    rejectedStatus = e.statusCode().value_or(0);
  }
  // A refusal of a token that is no longer the current sign-in signs nobody out.
  if (!self || from != origin() || rejectedStatus != 401) co_return;
  auto signingOut = logout();
  co_await std::move(signingOut);
}

QCoro::Task<> AuthController::requestAccess(QString message) {
  QPointer<AuthController> self(this);
  const Origin from = origin();
  auto requesting = providers_.authRepository().requestAccess(message);
  const MeSnapshot snapshot = co_await std::move(requesting);
  if (self && from == origin()) publish(AuthState::fromSnapshot(snapshot));
}

QCoro::Task<> AuthController::setDnd(bool dnd) {
  if (!value()) co_return;
  QPointer<AuthController> self(this);
  const Origin from = origin();
  // The value taken before the request is the one updated: a change published while the
  // request ran is overwritten, as the service's answer is the newer truth.
  const AuthState before = *value();
  auto setting = providers_.authRepository().setDnd(dnd);
  const bool now = co_await std::move(setting);
  if (self && from == origin()) publish(before.copyWith(now, std::nullopt));
}

QCoro::Task<> AuthController::setUnread(qint64 count) {
  if (value()) publish(value()->copyWith(std::nullopt, count));
  co_return;
}

}  // namespace hv
