#include "features/auth/login_actions.h"

#include "state/auth_controller.h"

namespace hv {

LoginActions::LoginActions(QObject *parent) : ScreenActions(parent) {
  // A stored sign-in is offered only while no sign-in runs.
  connect(this, &ScreenActions::busyChanged, this, &LoginActions::uncheckedSignInChanged);
}

LoginActions::~LoginActions() = default;

QString LoginActions::emailProblem(const QString &email) {
  const QString trimmed = email.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("Введите e-mail");
  if (!trimmed.contains(QLatin1Char('@'))) return QStringLiteral("Похоже, e-mail неверный");
  return {};
}

QString LoginActions::passwordProblem(const QString &password) {
  // Spaces are a password like any other; only nothing at all is refused.
  if (password.isEmpty()) return QStringLiteral("Введите пароль");
  return {};
}

void LoginActions::setAuth(AuthController *auth) {
  if (auth_ == auth) return;
  if (authWatch_) disconnect(authWatch_);
  auth_ = auth;
  if (auth_) {
    authWatch_ =
        connect(auth_, &NotifierBase::stateChanged, this, &LoginActions::uncheckedSignInChanged);
  }
  emit authChanged();
  emit uncheckedSignInChanged();
}

void LoginActions::setEmail(const QString &email) {
  if (email_ == email) return;
  email_ = email;
  emit emailChanged();
}

void LoginActions::setPassword(const QString &password) {
  if (password_ == password) return;
  password_ = password;
  emit passwordChanged();
}

void LoginActions::setObscure(bool obscure) {
  if (obscure_ == obscure) return;
  obscure_ = obscure;
  emit obscureChanged();
}

QString LoginActions::uncheckedSignIn() const {
  if (!auth_ || busy()) return {};
  return auth_->uncheckedSignIn();
}

bool LoginActions::rechecking() const { return auth_ && !busy() && auth_->isLoading(); }

bool LoginActions::submit() {
  // While a sign-in runs, neither the button nor Enter does anything, checks included.
  if (busy() || !auth_) return false;
  const QString emailError = emailProblem(email_);
  const QString passwordError = passwordProblem(password_);
  if (emailError != emailError_ || passwordError != passwordError_) {
    emailError_ = emailError;
    passwordError_ = passwordError;
    emit fieldErrorsChanged();
  }
  if (!emailError.isEmpty() || !passwordError.isEmpty()) return false;
  setBusy(true);
  setError({});
  auto signingIn = signIn(email_, password_);
  return true;
}

QCoro::Task<> LoginActions::signIn(QString email, QString password) {
  QPointer<LoginActions> self(this);
  QPointer<AuthController> auth = auth_;
  QString failure;
  try {
    auto loggingIn = auth->login(email, password);
    co_await std::move(loggingIn);
  } catch (...) {
    // A failure always says something, even when the service's text is empty.
    failure = textOf(std::current_exception(), kFailed);
  }
  // The screen may have gone meanwhile (a successful sign-in replaces it).
  if (!self) co_return;
  if (!failure.isEmpty()) setError(failure);
  setBusy(false);
}

void LoginActions::recheckStoredSignIn() {
  if (!auth_ || busy() || auth_->isLoading()) return;
  auth_->recheckStoredSignIn();
}

}  // namespace hv
