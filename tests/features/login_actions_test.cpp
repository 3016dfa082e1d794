// The sign-in form's rules against the development service (through a proxy that counts
// the sign-in requests), with a real keyring.
#include "features/auth/login_actions.h"
#include "api_proxy.h"
#include "core/api_exception.h"
#include "features_fixture.h"

#include <QSignalSpy>

#include <memory>

namespace hv {
namespace {

using test::ApiProxy;
using test::Client;
using test::wait;
using test::waitUntil;

class LoginFormTest : public test::WithService {
 protected:
  LoginFormTest()
      : proxy(api()),
        logins(test::countAnswers(proxy, "/api/auth/login")),
        client(proxy.apiBaseUrl()) {
    EXPECT_TRUE(client.settled());
    form.setAuth(&client.auth());
  }
  int signInsSent() const { return *logins; }
  bool finished() {
    return waitUntil([&] { return !form.busy(); }) && client.settled();
  }
  void fill(const QString &email, const QString &password) {
    form.setEmail(email);
    form.setPassword(password);
  }

  ApiProxy proxy;
  std::shared_ptr<int> logins;
  Client client;
  LoginActions form;
};

TEST_F(LoginFormTest, FieldChecksRunOnSubmitAndStopTheSignIn) {
  struct Case {
    const char *name;
    QString email;
    QString password;
    QString emailError;
    QString passwordError;
  };
  const QString noEmail = QStringLiteral("Введите e-mail");
  const QString badEmail = QStringLiteral("Похоже, e-mail неверный");
  const QString noPassword = QStringLiteral("Введите пароль");
  const Case cases[] = {
      {"empty form", "", "", noEmail, noPassword},
      {"e-mail of spaces", "   ", "secret", noEmail, ""},
      {"e-mail without @", " anna.example.com ", "secret", badEmail, ""},
      {"no password", member.email, "", "", noPassword},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LoginActions fresh;
    fresh.setAuth(&client.auth());
    fresh.setEmail(c.email);
    fresh.setPassword(c.password);
    // Typing alone shows nothing.
    EXPECT_EQ(fresh.emailError(), QString());
    EXPECT_EQ(fresh.passwordError(), QString());

    EXPECT_FALSE(fresh.submit());
    EXPECT_EQ(fresh.emailError(), c.emailError);
    EXPECT_EQ(fresh.passwordError(), c.passwordError);
    EXPECT_FALSE(fresh.busy());
  }
  test::drain();
  EXPECT_EQ(signInsSent(), 0);
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Unauthenticated);
}

TEST_F(LoginFormTest, PasswordOfSpacesIsSentUnchanged) {
  // An account whose password is only spaces: signing in proves they reached the service.
  const QString spaces(10, QLatin1Char(' '));
  const auto created = service->admin("POST", "/users",
                                      Json{{"email", "spaces@test.halvarn"},
                                           {"name", "Пробел"},
                                           {"password", spaces.toStdString()},
                                           {"access", true}});
  ASSERT_EQ(created.status, 201);

  fill(QStringLiteral("  spaces@test.halvarn "), spaces);
  ASSERT_TRUE(form.submit());
  EXPECT_TRUE(form.busy());
  EXPECT_EQ(form.passwordError(), QString());
  ASSERT_TRUE(finished());
  EXPECT_EQ(form.error(), QString());
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Authenticated);
  EXPECT_EQ(signInsSent(), 1);
}

TEST_F(LoginFormTest, SecondSubmitWhileBusyDoesNothing) {
  fill(member.email, member.password);
  QSignalSpy busy(&form, &LoginActions::busyChanged);
  ASSERT_TRUE(form.submit());
  // The button and Enter both come here; neither starts a second sign-in, nor checks the
  // fields again while one runs.
  form.setEmail(QString());
  EXPECT_FALSE(form.submit());
  EXPECT_FALSE(form.submit());
  EXPECT_EQ(form.emailError(), QString());
  ASSERT_TRUE(finished());
  EXPECT_EQ(signInsSent(), 1);
  EXPECT_EQ(busy.count(), 2) << "busy once on, once off";
  EXPECT_EQ(form.error(), QString());
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Authenticated);
}

TEST_F(LoginFormTest, SuccessReachesTheSignInState) {
  struct Case {
    const char *name;
    test::DevServer::User user;
    AuthStatus status;
  };
  const Case cases[] = {
      {"member with access", member, AuthStatus::Authenticated},
      {"visitor without access", visitor, AuthStatus::NoAccess},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Client fresh(api());
    ASSERT_TRUE(fresh.settled());
    LoginActions login;
    login.setAuth(&fresh.auth());
    login.setEmail(c.user.email);
    login.setPassword(c.user.password);
    ASSERT_TRUE(login.submit());
    ASSERT_TRUE(waitUntil([&] { return !login.busy(); }));
    EXPECT_EQ(login.error(), QString());
    EXPECT_EQ(fresh.auth().value()->status, c.status);
    EXPECT_TRUE(fresh.storedToken().has_value());
  }
}

TEST_F(LoginFormTest, FailureShowsTheServiceTextOrTheFormsOwn) {
  const QString wrong = QStringLiteral("not-the-password");
  const test::DevServer::Answer refused =
      service->call("POST", "/auth/login", QString(),
                    Json{{"email", member.email.toStdString()}, {"password", wrong.toStdString()}});
  ASSERT_EQ(refused.status / 100, 4);
  const QString serviceText = QString::fromStdString(refused.body["message"].get<std::string>());
  ASSERT_FALSE(serviceText.isEmpty());

  struct Case {
    const char *name;
    QString password;
    bool storeRefuses;
    QString error;
  };
  const Case cases[] = {
      {"wrong password: the service's text", wrong, false, serviceText},
      // The token cannot be kept: the service answered, so the text names the OS's store.
      {"store fails", member.password, true,
       QStringLiteral("Не удалось сохранить вход в защищённом хранилище ОС.")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    client.refusing.refuseWrites = c.storeRefuses;
    fill(member.email, c.password);
    ASSERT_TRUE(form.submit());
    ASSERT_TRUE(finished());
    EXPECT_EQ(form.error(), c.error);
    EXPECT_FALSE(form.busy());
    // The fields stay as typed, so the member can correct them.
    EXPECT_EQ(form.email(), member.email);
    EXPECT_EQ(form.password(), c.password);
    EXPECT_EQ(client.auth().value()->status, AuthStatus::Unauthenticated);
  }

  // The next attempt starts without the old failure.
  client.refusing.refuseWrites = false;
  fill(member.email, member.password);
  ASSERT_TRUE(form.submit());
  EXPECT_EQ(form.error(), QString());
  ASSERT_TRUE(finished());
  EXPECT_EQ(form.error(), QString());
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Authenticated);
}

TEST_F(LoginFormTest, FormThatEndsDuringTheSignInIsLeftAlone) {
  auto gone = std::make_unique<LoginActions>();
  gone->setAuth(&client.auth());
  gone->setEmail(member.email);
  gone->setPassword(member.password);
  ASSERT_TRUE(gone->submit());
  // A successful sign-in replaces the screen, and its form with it, while the wait runs.
  gone.reset();
  ASSERT_TRUE(waitUntil([&] { return client.auth().value() && !client.auth().isLoading(); }));
  test::drain();
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Authenticated);
}

// A start without the service: the stored sign-in cannot be checked, the sign-in screen says
// why and offers to check again; the token stays until the service itself refuses it.
class UncheckedSignInTest : public test::WithService {};

TEST_F(UncheckedSignInTest, StartWithoutServiceOffersARecheck) {
  ApiProxy proxy(api());
  proxy.setFault("/api/me", ApiProxy::Fault::HangUp);
  Client client(proxy.apiBaseUrl());
  wait(client.keyring.write(SecureKeys::kAuthToken, member.token));
  ASSERT_TRUE(client.settled());

  LoginActions form;
  QSignalSpy notices(&form, &LoginActions::uncheckedSignInChanged);
  form.setAuth(&client.auth());
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Unauthenticated);
  EXPECT_EQ(form.uncheckedSignIn(), texts::kNoConnection);
  EXPECT_FALSE(form.rechecking());
  EXPECT_EQ(client.storedToken(), member.token);

  // Still no service: the same notice, the token kept.
  form.recheckStoredSignIn();
  EXPECT_TRUE(form.rechecking());
  ASSERT_TRUE(client.settled());
  EXPECT_FALSE(form.rechecking());
  EXPECT_EQ(form.uncheckedSignIn(), texts::kNoConnection);
  EXPECT_EQ(client.storedToken(), member.token);

  // The service is back: the stored sign-in holds.
  proxy.setFault("/api/me", ApiProxy::Fault::None);
  form.recheckStoredSignIn();
  ASSERT_TRUE(client.settled());
  EXPECT_EQ(client.auth().value()->status, AuthStatus::Authenticated);
  EXPECT_EQ(form.uncheckedSignIn(), QString());
  EXPECT_GE(notices.count(), 3);
}

TEST_F(UncheckedSignInTest, SignInOfTheFormHidesTheNotice) {
  ApiProxy proxy(api());
  proxy.setFault("/api/me", ApiProxy::Fault::HangUp);
  const std::shared_ptr<int> logins = test::countAnswers(proxy, "/api/auth/login");
  Client client(proxy.apiBaseUrl());
  wait(client.keyring.write(SecureKeys::kAuthToken, member.token));
  ASSERT_TRUE(client.settled());
  LoginActions form;
  form.setAuth(&client.auth());
  ASSERT_EQ(form.uncheckedSignIn(), texts::kNoConnection);

  // A sign-in of its own replaces the notice: while it runs, and after it failed (here
  // because the service is still unreachable for /me), only the form's failure shows.
  form.setEmail(member.email);
  form.setPassword(member.password);
  ASSERT_TRUE(form.submit());
  EXPECT_EQ(form.uncheckedSignIn(), QString());
  EXPECT_FALSE(form.rechecking());
  form.recheckStoredSignIn();  // no second check while the form signs in
  ASSERT_TRUE(waitUntil([&] { return !form.busy(); }));
  ASSERT_TRUE(client.settled());
  EXPECT_EQ(form.error(), texts::kNoConnection);
  EXPECT_EQ(form.uncheckedSignIn(), QString());
  EXPECT_EQ(*logins, 1);
}

TEST_F(UncheckedSignInTest, OnlyARefusedTokenSignsOut) {
  struct Case {
    const char *name;
    QString token;
    QString notice;
    bool tokenKept;
  };
  const Case cases[] = {
      {"no connection: kept", member.token, texts::kNoConnection, true},
      {"refused by the service (401): gone", QStringLiteral("not-a-valid-token"), QString(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ApiProxy proxy(api());
    if (c.tokenKept) proxy.setFault("/api/me", ApiProxy::Fault::HangUp);
    Client client(proxy.apiBaseUrl());
    wait(client.keyring.write(SecureKeys::kAuthToken, c.token));
    ASSERT_TRUE(client.settled());
    LoginActions form;
    form.setAuth(&client.auth());
    EXPECT_EQ(client.auth().value()->status, AuthStatus::Unauthenticated);
    EXPECT_EQ(form.uncheckedSignIn(), c.notice);
    EXPECT_EQ(client.storedToken().has_value(), c.tokenKept);
  }
}

}  // namespace
}  // namespace hv
