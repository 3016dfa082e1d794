// The access-request form's rules against the development service, with a real keyring.
#include "features/access/access_actions.h"
#include "api_proxy.h"
#include "features_fixture.h"

namespace hv {
namespace {

using test::ApiProxy;
using test::Client;
using test::wait;
using test::waitUntil;

class AccessFormTest : public test::WithService {
 protected:
  // A client signed in (by its stored token) as `user`, behind a proxy.
  struct SignedIn {
    explicit SignedIn(const test::DevServer::User &user)
        : proxy(api()),
          requests(test::countAnswers(proxy, "/api/communication/access-request")),
          client(proxy.apiBaseUrl()) {
      wait(client.keyring.write(SecureKeys::kAuthToken, user.token));
      EXPECT_TRUE(client.settled());
      form.setAuth(&client.auth());
    }
    bool finished() {
      return waitUntil([&] { return !form.busy(); }) && client.settled();
    }
    int requestsSent() const { return *requests; }

    ApiProxy proxy;
    std::shared_ptr<int> requests;
    Client client;
    AccessActions form;
  };
};

TEST(AccessFormText, CountsAndLimitsCharactersAsReadersSeeThem) {
  const QString accented = QStringLiteral("e\u0301");        // one letter, two code units
  const QString family = QStringLiteral("👩\u200D👩\u200D👧");  // one emoji, several code points
  EXPECT_EQ(AccessActions::lengthOf(QString()), 0);
  EXPECT_EQ(AccessActions::lengthOf(accented.repeated(3)), 3);
  EXPECT_EQ(AccessActions::lengthOf(family + QStringLiteral("ab")), 3);

  AccessActions form;
  EXPECT_EQ(form.counter(), QStringLiteral("0/1000"));
  const QString full = QString(999, QLatin1Char('a')) + accented;
  form.setMessage(full + QStringLiteral("bcd"));
  EXPECT_EQ(form.message(), full) << "cut after the 1000th character, not inside it";
  EXPECT_EQ(form.counter(), QStringLiteral("1000/1000"));
  form.setMessage(QString(998, QLatin1Char('a')) + family + family);
  EXPECT_EQ(AccessActions::lengthOf(form.message()), 1000);
  EXPECT_TRUE(form.message().endsWith(family + family));
}

TEST_F(AccessFormTest, ShortMessagesAreRefusedBeforeAnyRequest) {
  const test::DevServer::User visitor = service->createUser(QStringLiteral("Вера"), false);
  SignedIn run(visitor);
  const QString cases[] = {
      QString(),
      QStringLiteral("  123456789 \n "),      // nine characters and spaces
      QStringLiteral("e\u0301").repeated(9),  // nine letters in eighteen code units
  };
  for (const QString &message : cases) {
    SCOPED_TRACE(message.toStdString());
    run.form.setMessage(message);
    EXPECT_FALSE(run.form.submit());
    EXPECT_EQ(run.form.error(), AccessActions::kTooShort);
    EXPECT_FALSE(run.form.busy());
  }
  test::drain();
  EXPECT_EQ(run.requestsSent(), 0);
  EXPECT_FALSE(run.client.auth().pendingAccessRequest());
}

TEST_F(AccessFormTest, FiledRequestWaitsForTheDecision) {
  const test::DevServer::User visitor = service->createUser(QStringLiteral("Дина"), false);
  SignedIn run(visitor);
  run.form.setMessage(QStringLiteral("  Знаю Анну!  "));  // ten characters once trimmed
  ASSERT_TRUE(run.form.submit());
  EXPECT_TRUE(run.form.busy());
  EXPECT_FALSE(run.form.submit()) << "no second request while one runs";
  ASSERT_TRUE(run.finished());
  EXPECT_EQ(run.form.error(), QString());
  EXPECT_EQ(run.requestsSent(), 1);
  EXPECT_TRUE(run.client.auth().pendingAccessRequest());
  EXPECT_EQ(run.client.auth().value()->status, AuthStatus::NoAccess);

  // The service keeps the trimmed text.
  const Json requests = service->admin("GET", "/access-requests").body["data"];
  bool found = false;
  for (const Json &r : requests) {
    found |= r.value("message", std::string()) == "Знаю Анну!";
  }
  EXPECT_TRUE(found) << requests.dump();
}

TEST_F(AccessFormTest, FailureShowsTheServiceTextOrTheFormsOwn) {
  const QString message = QStringLiteral("Меня позвала Анна из клуба");
  // Filing a request with access already: the service refuses with its own text.
  const test::DevServer::User granted = service->createUser(QStringLiteral("Ева"));
  const auto refused = service->call("POST", "/communication/access-request", granted.token,
                                     Json{{"message", message.toStdString()}});
  ASSERT_EQ(refused.status, 422);
  {
    SignedIn run(granted);
    run.form.setMessage(message);
    ASSERT_TRUE(run.form.submit());
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.form.error(), QString::fromStdString(refused.body["message"].get<std::string>()));
    EXPECT_FALSE(run.form.busy());
  }
  {
    // The request is filed but the account cannot be read back: not the service's failure.
    const test::DevServer::User visitor = service->createUser(QStringLiteral("Жанна"), false);
    SignedIn run(visitor);
    run.proxy.setRewrite("/api/me", [](Json &body) { body["user"] = "broken"; });
    run.form.setMessage(message);
    ASSERT_TRUE(run.form.submit());
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.form.error(), AccessActions::kFailed);
    EXPECT_EQ(run.form.message(), message) << "the text stays for another try";

    // The next try starts without the old failure.
    run.proxy.setRewrite("/api/me", [](Json &) {});
    ASSERT_TRUE(run.form.submit());
    EXPECT_EQ(run.form.error(), QString());
    ASSERT_TRUE(run.finished());
    EXPECT_TRUE(run.client.auth().pendingAccessRequest());
  }
}

TEST_F(AccessFormTest, StatusCheckAndSignOutShowNoFailureOfTheirOwn) {
  const test::DevServer::User visitor = service->createUser(QStringLiteral("Зоя"), false);
  SignedIn run(visitor);

  // Failing checks leave everything as it was: the service's failure and one that is not
  // (an account that cannot be read).
  service->grantAccess(visitor.id);
  run.proxy.setFault("/api/me", ApiProxy::Fault::ServerError);
  wait(run.form.checkingStatus());
  run.proxy.setFault("/api/me", ApiProxy::Fault::None);
  run.proxy.setRewrite("/api/me", [](Json &body) { body["user"] = "broken"; });
  wait(run.form.checkingStatus());
  EXPECT_EQ(run.client.auth().value()->status, AuthStatus::NoAccess);
  EXPECT_EQ(run.form.error(), QString());

  // Access granted meanwhile: the check brings it.
  run.proxy.setRewrite("/api/me", [](Json &) {});
  wait(run.form.checkingStatus());
  EXPECT_TRUE(run.client.auth().signedIn());

  // Signing out works without the service too.
  run.proxy.setFault("/api/auth/logout", ApiProxy::Fault::HangUp);
  wait(run.form.signingOut());
  EXPECT_EQ(run.client.auth().value()->status, AuthStatus::Unauthenticated);
  EXPECT_FALSE(run.client.storedToken().has_value());
  EXPECT_EQ(run.form.error(), QString());
}

}  // namespace
}  // namespace hv
