#include "data/repositories/auth_repository.h"
#include "repository_test_util.h"

using hv::AuthRepository;
using hv::test::wait;

namespace {

class AuthRepositoryTest : public hv::test::RepositoryTest {
 protected:
  AuthRepository repo{api};
};

const QByteArray kMe =
    R"({"user":{"id":1,"name":"Анна","username":"anna"},"communication_access":true,)"
    R"("pending_access_request":false,"unread_notifications":3.9,"settings":{"dnd":true}})";

// The device name tells the service which desktop signed in.
TEST_F(AuthRepositoryTest, LoginSendsThisPlatformsDeviceNameAndReadsToken) {
#if defined(Q_OS_WIN)
  const char *body = R"({"email":" a@b.c ","password":"pa\"ss","device_name":"windows-desktop"})";
#elif defined(Q_OS_LINUX)
  const char *body = R"({"email":" a@b.c ","password":"pa\"ss","device_name":"linux-desktop"})";
#else
  GTEST_SKIP() << "no device name fixed for this platform";
  const char *body = "";
#endif
  answer(200, R"({"token":"t-1","user":{"id":1},"communication_access":true})");
  const auto result = wait(repo.login(" a@b.c ", "pa\"ss"));
  EXPECT_EQ(result.token, "t-1");
  const auto &r = only();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/auth/login");
  EXPECT_EQ(r.body, body);
}

TEST_F(AuthRepositoryTest, LoginAnswers) {
  struct Case {
    const char *body;
    std::string failure;
    QString token;
  };
  const std::vector<Case> cases = {
      {R"({"user":{}})", "none", ""},
      {R"({"token":null,"user":{}})", "none", ""},
      {R"({"token":12,"user":{}})", "none", "12"},
      {R"({"token":"t"})", "type", ""},
      {R"({"token":"t","user":"x"})", "type", ""},
      {R"([1])", "type", ""},
      {R"("text")", "type", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    answer(200, c.body);
    if (c.failure == "none")
      EXPECT_EQ(wait(repo.login("e", "p")).token, c.token);
    else
      EXPECT_EQ(failureOf(repo.login("e", "p")), c.failure);
  }
}

TEST_F(AuthRepositoryTest, LogoutPostsWithoutBodyAndIgnoresTheAnswer) {
  answer(200, "[1,2]");
  wait(repo.logout());
  const auto &r = only();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/auth/logout");
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.headers.contains("content-type"));
  answer(500, R"({"message":"x"})");
  EXPECT_EQ(failureOf(repo.logout()), "api 500");
}

TEST_F(AuthRepositoryTest, MeReadsTheSnapshot) {
  answer(200, kMe);
  const auto s = wait(repo.me());
  EXPECT_EQ(only().method, "GET");
  EXPECT_EQ(only().target, "/api/me");
  EXPECT_EQ(s.user.displayName(), "anna");
  EXPECT_TRUE(s.communicationAccess);
  EXPECT_FALSE(s.pendingAccessRequest);
  EXPECT_EQ(s.unreadNotifications, 3);
  EXPECT_TRUE(s.dnd);
}

TEST_F(AuthRepositoryTest, MeAnswers) {
  struct Case {
    const char *body;
    std::string failure;
    bool access;
    bool pending;
    qint64 unread;
    bool dnd;
  };
  const std::vector<Case> cases = {
      {R"({"user":{}})", "none", false, false, 0, false},
      {R"({"user":{},"communication_access":1,"pending_access_request":"true"})", "none", false,
       false, 0, false},
      {R"({"user":{},"communication_access":"true","pending_access_request":true})", "none", false,
       true, 0, false},
      {R"({"user":{},"unread_notifications":null,"settings":null})", "none", false, false, 0,
       false},
      {R"({"user":{},"unread_notifications":7,"settings":{}})", "none", false, false, 7, false},
      {R"({"user":{},"settings":{"dnd":"true"}})", "none", false, false, 0, false},
      {R"({"user":{},"unread_notifications":"3"})", "type", false, false, 0, false},
      {R"({"user":{},"settings":"dnd"})", "type", false, false, 0, false},
      {R"({"user":null})", "type", false, false, 0, false},
      {R"({})", "type", false, false, 0, false},
      {R"(["user"])", "type", false, false, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    answer(200, c.body);
    if (c.failure != "none") {
      EXPECT_EQ(failureOf(repo.me()), c.failure);
      continue;
    }
    const auto s = wait(repo.me());
    EXPECT_EQ(s.communicationAccess, c.access);
    EXPECT_EQ(s.pendingAccessRequest, c.pending);
    EXPECT_EQ(s.unreadNotifications, c.unread);
    EXPECT_EQ(s.dnd, c.dnd);
  }
}

TEST_F(AuthRepositoryTest, RequestAccessThenMe) {
  answerInOrder({{201, R"({"ok":true})"}, {200, kMe}});
  const auto s = wait(repo.requestAccess("Пустите, пожалуйста"));
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[0].method, "POST");
  EXPECT_EQ(server.requests[0].target, "/api/communication/access-request");
  EXPECT_EQ(QString::fromUtf8(server.requests[0].body),
            QStringLiteral(R"({"message":"Пустите, пожалуйста"})"));
  EXPECT_EQ(server.requests[1].method, "GET");
  EXPECT_EQ(server.requests[1].target, "/api/me");
  EXPECT_TRUE(s.communicationAccess);
}

TEST_F(AuthRepositoryTest, FailedAccessRequestPerformsNoMe) {
  answer(422, R"({"message":"Заявка уже подана.","errors":{"message":["x"]}})");
  try {
    wait(repo.requestAccess("m"));
    ADD_FAILURE() << "did not fail";
  } catch (const hv::ApiException &e) {
    EXPECT_EQ(e.statusCode(), 422);
    EXPECT_EQ(e.message(), QStringLiteral("Заявка уже подана."));
  }
  EXPECT_EQ(server.requests.size(), 1u);
}

// The repository may end while the access request is on its way: the read of the member
// that follows still goes through the living API client.
TEST_F(AuthRepositoryTest, RequestAccessOutlivesItsRepository) {
  hv::test::ScriptedHttpServer::Respond answerRequest;
  server.setDeferredHandler(
      [&](const hv::test::HttpRequest &r, hv::test::ScriptedHttpServer::Respond respond) {
        if (r.path() == "/api/me") {
          respond(hv::test::ScriptedHttpServer::json(200, kMe));
        } else {
          answerRequest = std::move(respond);
        }
      });
  auto owned = std::make_unique<AuthRepository>(api);
  auto requesting = owned->requestAccess("m");
  ASSERT_TRUE(hv::test::waitUntil([&] { return bool(answerRequest); }));
  owned.reset();
  answerRequest(hv::test::ScriptedHttpServer::json(201, R"({"ok":true})"));
  const auto s = wait(std::move(requesting));
  EXPECT_TRUE(s.communicationAccess);
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[1].target, "/api/me");
}

TEST_F(AuthRepositoryTest, SetDnd) {
  struct Case {
    bool dnd;
    const char *answer;
    std::string failure;
    bool result;
    const char *sent;
  };
  const std::vector<Case> cases = {
      {true, R"({"settings":{"dnd":true}})", "none", true, R"({"dnd":true})"},
      {true, R"({"ok":true})", "none", false, R"({"dnd":true})"},
      {false, R"({"settings":{"dnd":false}})", "none", false, R"({"dnd":false})"},
      {true, R"({"settings":{"dnd":1}})", "none", false, R"({"dnd":true})"},
      {true, R"({"settings":[true]})", "type", false, R"({"dnd":true})"},
      {true, R"(true)", "type", false, R"({"dnd":true})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    server.requests.clear();
    answer(200, c.answer);
    if (c.failure == "none")
      EXPECT_EQ(wait(repo.setDnd(c.dnd)), c.result);
    else
      EXPECT_EQ(failureOf(repo.setDnd(c.dnd)), c.failure);
    EXPECT_EQ(only().method, "PATCH");
    EXPECT_EQ(only().target, "/api/me/preferences");
    EXPECT_EQ(only().body, c.sent);
  }
}

}  // namespace
