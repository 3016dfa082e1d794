#include "core/api_client.h"
#include "memory_secure_store.h"
#include "scripted_http_server.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "wait.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using hv::ApiClient;
using hv::ApiException;
using hv::Json;
using hv::test::HttpRequest;
using hv::test::ScriptedHttpServer;

namespace {

class ApiClientTest : public ::testing::Test {
 protected:
  ApiClient client(ApiClient::Timeouts timeouts = {}) {
    return ApiClient(store, server.baseUrl(), timeouts);
  }

  // Runs one request and returns the ApiException it failed with.
  template <typename Task>
  ApiException failure(Task &&task) {
    try {
      hv::test::wait(std::forward<Task>(task));
    } catch (const ApiException &e) {
      return e;
    }
    ADD_FAILURE() << "request did not fail";
    return ApiException("");
  }

  hv::test::MemorySecureStore store;
  ScriptedHttpServer server;
};

TEST_F(ApiClientTest, SendsTokenAcceptAndJsonBody) {
  store.values.insert("hv.auth_token", "tok-1");
  server.setHandler(
      [](const HttpRequest &) { return ScriptedHttpServer::json(201, R"({"data":{"id":7}})"); });
  auto api = client();
  const Json answer = hv::test::wait(api.post("/communication/rooms/a%2Fb/messages",
                                              Json{{"body", "привет"}, {"reply_to_id", 3}}));
  EXPECT_EQ(answer["data"]["id"], 7);
  ASSERT_EQ(server.requests.size(), 1u);
  const HttpRequest &r = server.requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/communication/rooms/a%2Fb/messages");
  EXPECT_EQ(r.headers.value("authorization"), "Bearer tok-1");
  EXPECT_EQ(r.headers.value("accept"), "application/json");
  EXPECT_EQ(r.headers.value("content-type"), "application/json");
  EXPECT_EQ(QString::fromUtf8(r.body), QStringLiteral(R"({"body":"привет","reply_to_id":3})"));
}

TEST_F(ApiClientTest, QueryKeepsOrderAndTokenIsReadForEveryRequest) {
  server.setHandler([](const HttpRequest &) { return ScriptedHttpServer::json(200, "[]"); });
  auto api = client();
  hv::test::wait(api.get("/x", Json{{"before_id", 120}, {"q", "a b&c"}, {"limit", 50}}));
  store.values.insert("hv.auth_token", "later");
  hv::test::wait(api.get("/x"));
  store.values.insert("hv.auth_token", "");
  hv::test::wait(api.del("/x"));
  ASSERT_EQ(server.requests.size(), 3u);
  EXPECT_EQ(server.requests[0].target, "/api/x?before_id=120&q=a%20b%26c&limit=50");
  EXPECT_FALSE(server.requests[0].headers.contains("authorization"));
  EXPECT_EQ(server.requests[1].headers.value("authorization"), "Bearer later");
  EXPECT_FALSE(server.requests[2].headers.contains("authorization"));
  EXPECT_EQ(server.requests[2].method, "DELETE");
  EXPECT_TRUE(server.requests[2].body.isEmpty());
  EXPECT_EQ(store.reads, 3);
}

TEST_F(ApiClientTest, SuccessBodies) {
  struct Case {
    QByteArray answer;
    Json expected;
  };
  const Case cases[] = {
      {ScriptedHttpServer::answer(204), nullptr},
      {ScriptedHttpServer::json(200, R"({"a":[1,2.5,"x"]})"), Json::parse(R"({"a":[1,2.5,"x"]})")},
      {ScriptedHttpServer::answer(200, "plain", "text/plain"), Json("plain")},
      {ScriptedHttpServer::answer(200, "{broken", "application/json"), Json("{broken")},
  };
  auto api = client();
  for (const auto &c : cases) {
    server.setHandler([&](const HttpRequest &) { return c.answer; });
    EXPECT_EQ(hv::test::wait(api.get("/ok")), c.expected) << c.answer.toStdString();
  }
}

TEST_F(ApiClientTest, ErrorAnswersMapToApiException) {
  struct Case {
    QByteArray answer;
    QString message;
    int status;
  };
  const Case cases[] = {
      {ScriptedHttpServer::json(404, R"({"message":"Комната не найдена"})"), "Комната не найдена",
       404},
      {ScriptedHttpServer::json(500, R"({"message":"Сбой сервера","code":"E1"})"), "Сбой сервера",
       500},
      {ScriptedHttpServer::answer(401), hv::texts::kRequestFailed, 401},
      {ScriptedHttpServer::answer(503, "<html>down</html>", "text/html"), hv::texts::kRequestFailed,
       503},
      {ScriptedHttpServer::json(302, R"({"message":"moved"})"), "moved", 302},
  };
  auto api = client();
  for (const auto &c : cases) {
    server.setHandler([&](const HttpRequest &) { return c.answer; });
    const auto e = failure(api.get("/fail"));
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.statusCode(), c.status);
  }
}

TEST_F(ApiClientTest, ValidationErrorsReachTheCaller) {
  server.setHandler([](const HttpRequest &) {
    return ScriptedHttpServer::json(
        422, R"({"message":"Неверные данные","errors":{"email":["Плохой адрес",42]}})");
  });
  auto api = client();
  const auto e = failure(api.post("/auth/login", Json{{"email", "x"}}));
  EXPECT_EQ(e.message(), "Неверные данные");
  EXPECT_EQ(e.errors().value("email"), (QStringList{"Плохой адрес", "42"}));

  server.setHandler([](const HttpRequest &) {
    return ScriptedHttpServer::json(422, R"({"errors":{"email":"x"}})");
  });
  EXPECT_EQ(failure(api.get("/x")).message(), hv::texts::kUnknownAppError);
}

TEST_F(ApiClientTest, NoConnectionAndSilentServer) {
  ApiClient refused(store, QStringLiteral("http://127.0.0.1:%1/api").arg(hv::test::closedPort()));
  const auto e = failure(refused.get("/me"));
  EXPECT_EQ(e.message(), hv::texts::kNoConnection);
  EXPECT_FALSE(e.statusCode());
  // A refused connection carried nothing: a post is certain not to be stored.
  EXPECT_TRUE(e.neverSent());
  EXPECT_TRUE(failure(refused.post("/x", Json::object())).neverSent());

  server.setHandler([](const HttpRequest &) { return std::nullopt; });
  auto api = client({.connect = 2000ms, .send = 2000ms, .receive = 300ms});
  const auto t = failure(api.post("/slow", Json::object()));
  EXPECT_EQ(t.message(), hv::texts::kTimeout);
  EXPECT_FALSE(t.statusCode());
  // The request went out and the answer did not come: the service may have done the work.
  EXPECT_FALSE(t.neverSent());
  server.setHandler(
      [](const HttpRequest &) { return ScriptedHttpServer::answer(502, "<html/>", "text/html"); });
  EXPECT_FALSE(failure(api.post("/x", Json::object())).neverSent());
}

// A post whose kept-alive connection is closed by the server after it read the request, with
// no answer: the network layer must not send it again by itself (the service may have stored
// it). Only the caller, who can check first, decides.
TEST_F(ApiClientTest, APostOnAConnectionClosedBeforeTheAnswerIsSentOnce) {
  QTcpServer raw;
  ASSERT_TRUE(raw.listen(QHostAddress::LocalHost));
  int posts = 0;
  QObject::connect(&raw, &QTcpServer::newConnection, &raw, [&] {
    while (QTcpSocket *socket = raw.nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, &posts] {
        *buffer += socket->readAll();
        for (;;) {
          const qsizetype head = buffer->indexOf("\r\n\r\n");
          if (head < 0) return;
          qsizetype length = 0;
          for (const QByteArray &line : buffer->left(head).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
              length = line.mid(15).trimmed().toLongLong();
          }
          if (buffer->size() < head + 4 + length) return;
          const bool post = buffer->startsWith("POST");
          buffer->remove(0, head + 4 + length);
          if (post) {
            ++posts;
            socket->abort();  // read, and closed without an answer
            return;
          }
          socket->write(
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
              "Content-Length: 2\r\nConnection: keep-alive\r\n\r\n{}");
        }
      });
    }
  });
  ApiClient api(store, QStringLiteral("http://127.0.0.1:%1/api").arg(raw.serverPort()));
  hv::test::wait(api.get("/warm"));  // the connection is kept for the post
  const auto e = failure(api.post("/messages", Json{{"body", "один раз"}}));
  EXPECT_FALSE(e.neverSent());
  QTest::qWait(300);
  EXPECT_EQ(posts, 1);
}

TEST_F(ApiClientTest, ClientEndingMidRequestFailsTheRequest) {
  server.setHandler([](const HttpRequest &) { return std::nullopt; });
  auto api = std::make_unique<ApiClient>(store, server.baseUrl());
  std::optional<ApiException> failure;
  auto waiting = [](ApiClient &client, std::optional<ApiException> &out) -> QCoro::Task<> {
    try {
      co_await client.get("/never");
    } catch (const ApiException &e) {
      out = e;
    }
  }(*api, failure);
  ASSERT_TRUE(hv::test::waitUntil([&] { return !server.requests.empty(); }));
  api.reset();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message(), hv::texts::kRequestFailed);
}

QCoro::Task<> keepFailure(QCoro::Task<Json> request, std::optional<ApiException> &out) {
  try {
    co_await std::move(request);
  } catch (const ApiException &e) {
    out = e;
  }
}

// A body of megabytes is written off the UI loop; it must reach the service whole, and a
// client that ends meanwhile sends nothing.
TEST_F(ApiClientTest, LargeBodiesArriveWholeAndNotAfterTheClientEnds) {
  server.setHandler([](const HttpRequest &) { return ScriptedHttpServer::json(201, "{}"); });
  const std::string text = QString(600 * 1024, QChar(u'ж')).append(u"\"\n😀").toStdString();
  const Json body{{"body", text}, {"reply_to_id", 3}};
  {
    auto api = client();
    hv::test::wait(api.post("/big", body));
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(Json::parse(server.requests[0].body.toStdString()), body);
  }
  auto api = std::make_unique<ApiClient>(store, server.baseUrl());
  std::optional<ApiException> failure;
  auto waiting = keepFailure(api->post("/big", body), failure);
  api.reset();
  ASSERT_TRUE(hv::test::waitUntil([&] { return failure.has_value(); }));
  EXPECT_EQ(failure->message(), hv::texts::kRequestFailed);
  hv::test::waitUntil([] { return false; }, 200);  // nothing arrives late either
  EXPECT_EQ(server.requests.size(), 1u);
}

// The client ends while the store is still reading the token: the request fails like the
// ones already on the wire, and nothing is sent.
TEST_F(ApiClientTest, ClientEndingWhileTheTokenIsReadFailsTheRequestAndSendsNothing) {
  hv::test::HeldSecureStore held;
  held.values.insert("hv.auth_token", "tok-1");
  server.setHandler([](const HttpRequest &) { return ScriptedHttpServer::json(200, "{}"); });
  auto api = std::make_unique<ApiClient>(held, server.baseUrl());
  std::optional<ApiException> failure;
  auto requesting = api->get("/me");
  auto watching = keepFailure(std::move(requesting), failure);
  ASSERT_EQ(held.waiting(), 1);
  api.reset();
  held.releaseAll();
  ASSERT_TRUE(hv::test::waitUntil([&] { return failure.has_value(); }));
  EXPECT_EQ(failure->message(), hv::texts::kRequestFailed);
  EXPECT_FALSE(failure->statusCode());
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(ApiClientTest, UnreadableTokenFailsTheRequest) {
  store.failing = true;
  server.setHandler([](const HttpRequest &) { return ScriptedHttpServer::json(200, "{}"); });
  auto api = client();
  const auto e = failure(api.get("/me"));
  // The member learns where the fault is: not the connection, the protected storage.
  EXPECT_EQ(e.message(),
            QStringLiteral("Не удалось прочитать сохранённый вход из защищённого хранилища ОС."));
  EXPECT_FALSE(e.message().contains(hv::test::MemorySecureStore::kDetail));
  EXPECT_TRUE(server.requests.empty());
}

}  // namespace
