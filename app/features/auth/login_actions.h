#pragma once

#include "features/common/screen_actions.h"
#include "state/auth_controller.h"

#include <QtQml/qqml.h>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

namespace hv {

// The rules of the sign-in form: the field checks (run on submit only), the busy flag, the
// failure text, the hidden password, and the notice of a stored sign-in that could not be
// checked at start.
class LoginActions : public hv::ScreenActions {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::AuthController *auth READ auth WRITE setAuth NOTIFY authChanged)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
  Q_PROPERTY(QString emailError READ emailError NOTIFY fieldErrorsChanged)
  Q_PROPERTY(QString passwordError READ passwordError NOTIFY fieldErrorsChanged)
  Q_PROPERTY(bool obscure READ obscure WRITE setObscure NOTIFY obscureChanged)
  Q_PROPERTY(QString uncheckedSignIn READ uncheckedSignIn NOTIFY uncheckedSignInChanged)
  Q_PROPERTY(bool rechecking READ rechecking NOTIFY uncheckedSignInChanged)

 public:
  static inline const QString kFailed = QStringLiteral("Не удалось войти. Проверьте соединение.");

  explicit LoginActions(QObject *parent = nullptr);
  ~LoginActions() override;

  // The message under each field for what was typed; empty when it passes.
  static QString emailProblem(const QString &email);
  static QString passwordProblem(const QString &password);

  AuthController *auth() const { return auth_; }
  void setAuth(AuthController *auth);
  const QString &email() const { return email_; }
  void setEmail(const QString &email);
  const QString &password() const { return password_; }
  void setPassword(const QString &password);
  const QString &emailError() const { return emailError_; }
  const QString &passwordError() const { return passwordError_; }
  bool obscure() const { return obscure_; }
  void setObscure(bool obscure);
  // Why the stored sign-in is unchecked (normally no connection), while no sign-in of this
  // form runs; empty otherwise.
  QString uncheckedSignIn() const;
  // The stored sign-in is being checked again.
  bool rechecking() const;

  // The button or Enter in the password field. Runs the field checks and, when they pass
  // and no sign-in runs, starts one; true when it started.
  Q_INVOKABLE bool submit();
  Q_INVOKABLE void toggleObscure() { setObscure(!obscure_); }
  // Checks the stored sign-in again; the token stays unless the service refuses it.
  Q_INVOKABLE void recheckStoredSignIn();

 signals:
  void authChanged();
  void emailChanged();
  void passwordChanged();
  void fieldErrorsChanged();
  void obscureChanged();
  void uncheckedSignInChanged();

 private:
  QCoro::Task<> signIn(QString email, QString password);

  QPointer<AuthController> auth_;
  QMetaObject::Connection authWatch_;
  QString email_;
  QString password_;
  QString emailError_;
  QString passwordError_;
  bool obscure_ = true;
};

}  // namespace hv
