#include "harness.h"

#include "crypto.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QMessageAuthenticationCode>
#include <QtNetwork/QNetworkReply>

using namespace hvtest;

namespace {

QByteArray b64url(const std::string &part) {
  return QByteArray::fromBase64(QByteArray::fromStdString(part),
                                QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

class Voice : public ::testing::Test {
 protected:
  Harness h;
  Account owner = h.user("Ольга");
  Account guest = h.user("Гость");
  Account third = h.user("Третий");
  std::string room;

  void SetUp() override {
    auto created = h.post(
        "/communication/voice", owner.token,
        Json{{"name", "Эфир"}, {"topic", "Вечер"}, {"max_participants", 2}, {"is_e2e", true}});
    ASSERT_EQ(created.status, 201) << created.raw;
    room = created.body["data"]["public_id"];
    h.setRole(room, guest, "member");
    h.setRole(room, third, "member");
  }
  Json detail(const Account &who) { return h.get("/communication/voice/" + room, who.token).body; }
  std::string path(const std::string &tail) { return "/communication/voice/" + room + tail; }
};

TEST_F(Voice, ListAndDetail) {
  auto list = h.get("/communication/voice", guest.token);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["data"].size(), 1u);
  const Json r = list.body["data"][0];
  EXPECT_EQ(r["name"], "Эфир");
  EXPECT_EQ(r["is_e2e"], true);
  EXPECT_EQ(r["max_participants"], 2);
  EXPECT_EQ(r["participants_count"], 0);
  EXPECT_EQ(r["can_end"], false);
  EXPECT_EQ(detail(owner)["room"]["can_end"], true);
  EXPECT_TRUE(detail(owner)["participants"].empty());
  auto outsider = h.user("Чужой");
  EXPECT_EQ(h.get(path(""), outsider.token).status, 403);
}

TEST_F(Voice, TokenIsASignedLiveKitGrant) {
  auto t = h.post(path("/token"), guest.token);
  ASSERT_EQ(t.status, 200) << t.raw;
  EXPECT_EQ(t.body["url"], "ws://127.0.0.1:7880");
  EXPECT_EQ(t.body["e2ee"], true);
  const std::string jwt = t.body["token"];
  const auto dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
  ASSERT_NE(dot1, dot2);
  const Json header = Json::parse(b64url(jwt.substr(0, dot1)).toStdString());
  EXPECT_EQ(header["alg"], "HS256");
  const QByteArray expected = QMessageAuthenticationCode::hash(
      QByteArray::fromStdString(jwt.substr(0, dot2)), "lk-test-secret", QCryptographicHash::Sha256);
  EXPECT_EQ(b64url(jwt.substr(dot2 + 1)), expected);
  const Json claims = Json::parse(b64url(jwt.substr(dot1 + 1, dot2 - dot1 - 1)).toStdString());
  EXPECT_EQ(claims["iss"], "lk-test-key");
  EXPECT_EQ(claims["sub"], std::to_string(guest.id));
  EXPECT_EQ(claims["name"], "Гость");
  EXPECT_EQ(claims["video"]["room"], room);
  EXPECT_EQ(claims["video"]["roomJoin"], true);
  EXPECT_EQ(claims["video"]["canPublish"], true);
  EXPECT_EQ(claims["video"]["canSubscribe"], true);
  EXPECT_GT(claims["exp"].get<std::int64_t>(), claims["nbf"].get<std::int64_t>());

  auto d = detail(owner);
  ASSERT_EQ(d["participants"].size(), 1u);
  EXPECT_EQ(d["participants"][0]["id"], guest.id);
  EXPECT_EQ(d["participants"][0]["name"], "Гость");
  EXPECT_EQ(d["room"]["participants_count"], 1);
}

TEST_F(Voice, HeartbeatsKeepParticipantsUntilTheyGoSilent) {
  ASSERT_EQ(h.post(path("/token"), guest.token).status, 200);
  ASSERT_EQ(h.post(path("/token"), owner.token).status, 200);
  EXPECT_EQ(h.post(path("/token"), third.token).status, 422);  // full at two
  EXPECT_EQ(h.post(path("/heartbeat"), third.token).status, 404);

  h.advance(40);
  EXPECT_EQ(h.post(path("/heartbeat"), guest.token).status, 204);
  h.advance(40);  // owner silent for 80 s, guest for 40 s
  auto d = detail(guest);
  ASSERT_EQ(d["participants"].size(), 1u);
  EXPECT_EQ(d["participants"][0]["id"], guest.id);
  EXPECT_EQ(h.post(path("/token"), third.token).status, 200);  // the free seat is usable again

  EXPECT_EQ(h.post(path("/leave"), guest.token).status, 204);
  EXPECT_EQ(detail(owner)["participants"].size(), 1u);
}

TEST_F(Voice, KickAndEnd) {
  ASSERT_EQ(h.post(path("/token"), guest.token).status, 200);
  const std::string kickGuest = path("/members/" + std::to_string(guest.id) + "/kick");
  EXPECT_EQ(h.post(kickGuest, third.token).status, 403);
  EXPECT_EQ(h.post(kickGuest, owner.token).status, 204);
  EXPECT_TRUE(detail(owner)["participants"].empty());
  EXPECT_EQ(h.post(path("/heartbeat"), guest.token).status, 404);

  ASSERT_EQ(h.post(path("/token"), third.token).status, 200);
  EXPECT_EQ(h.post(path("/end"), guest.token).status, 403);
  EXPECT_EQ(h.post(path("/end"), owner.token).status, 204);
  auto d = detail(owner);
  EXPECT_TRUE(d["participants"].empty());
  EXPECT_FALSE(d["room"]["ended_at"].is_null());
  EXPECT_EQ(d["room"]["can_end"], false);
  EXPECT_EQ(h.post(path("/token"), guest.token).status, 410);
  EXPECT_TRUE(h.get("/communication/voice", owner.token).body["data"].empty());
}

// The media server's events come over plain HTTP from anyone who can reach the service: only a
// body signed with the LiveKit key pair (a token over its SHA-256, in the Authorization header as
// the media server sends it) is taken.
TEST_F(Voice, MediaServerEventsNeedItsSignature) {
  ASSERT_EQ(h.post(path("/token"), guest.token).status, 200);
  ASSERT_EQ(h.post(path("/members/" + std::to_string(guest.id) + "/kick"), owner.token).status,
            204);
  const auto eventFor = [&](const Account &who) {
    return Json{{"event", "participant_joined"},
                {"room", Json{{"name", room}}},
                {"participant", Json{{"identity", std::to_string(who.id)}}}}
        .dump();
  };
  const std::string body = eventFor(guest);
  const auto digest = [](const std::string &text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
        .toBase64()
        .toStdString();
  };
  const std::int64_t now = QDateTime::currentSecsSinceEpoch();
  const Json claims{
      {"iss", "lk-test-key"}, {"nbf", now}, {"exp", now + 300}, {"sha256", digest(body)}};
  const auto sign = [](const Json &c, const std::string &secret = "lk-test-secret") {
    return hv::crypto::jwtHs256(c.dump(), secret);
  };
  // Signed as the media server signs (HMAC-SHA256 with its secret), under a header that names
  // another algorithm: only HS256 is taken, whatever the signature.
  const auto signUnder = [&](const char *alg) {
    const std::string signingInput =
        hv::crypto::base64Url(Json{{"alg", alg}, {"typ", "JWT"}}.dump()) + "." +
        hv::crypto::base64Url(claims.dump());
    return signingInput + "." +
           hv::crypto::base64Url(hv::crypto::hmacSha256("lk-test-secret", signingInput));
  };
  const auto with = [&](const char *name, const Json &value) {
    Json changed = claims;
    if (value.is_null())
      changed.erase(name);
    else
      changed[name] = value;
    return changed;
  };
  struct Case {
    const char *label;
    std::string authorization, body;
    int status;
  } cases[] = {
      {"signed by the media server", sign(claims), body, 204},
      {"as a bearer token", "Bearer " + sign(claims), body, 204},
      {"not signed", "", body, 401},
      {"another secret", sign(claims, "another-secret"), body, 401},
      {"another body than the one signed", sign(claims), eventFor(third), 401},
      {"another key's name", sign(with("iss", "another-key")), body, 401},
      {"expired", sign(with("exp", now - 600)), body, 401},
      {"not valid yet", sign(with("nbf", now + 600)), body, 401},
      {"no body digest", sign(with("sha256", nullptr)), body, 401},
      {"no signing algorithm",
       hv::crypto::base64Url(R"({"alg":"none","typ":"JWT"})") + "." +
           hv::crypto::base64Url(claims.dump()) + ".",
       body, 401},
      {"the same signature under the header's own algorithm", signUnder("HS256"), body, 204},
      {"a valid signature under another algorithm's name", signUnder("HS512"), body, 401},
      {"a token, not a signature", guest.token, body, 401},
      {"signed, but not JSON", sign(with("sha256", digest("participant_joined"))),
       "participant_joined", 400},
  };
  QNetworkAccessManager network;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    QNetworkRequest request(QUrl(QString::fromStdString(h.base() + "/media/webhook")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/webhook+json");
    if (!c.authorization.empty())
      request.setRawHeader("Authorization", QByteArray::fromStdString(c.authorization));
    QNetworkReply *reply = network.post(request, QByteArray::fromStdString(c.body));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
    reply->deleteLater();
  }
}

TEST_F(Voice, CreateValidation) {
  struct Case {
    const char *label;
    Json body;
  } cases[] = {
      {"no name", Json{{"max_participants", 12}}},
      {"too many participants", Json{{"name", "X"}, {"max_participants", 500}}},
      {"flag as text", Json{{"name", "X"}, {"is_e2e", "да"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(h.post("/communication/voice", owner.token, c.body).status, 422);
  }
}

}  // namespace
