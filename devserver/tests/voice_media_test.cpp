// Voice rooms against a real LiveKit media server: what the service asks of it on kick and end,
// and token times it accepts.
#include "harness.h"

#include <QtCore/QDateTime>

using namespace hvtest;

namespace {

Json claimsOf(const std::string &jwt) {
  const auto dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
  return Json::parse(
      QByteArray::fromBase64(QByteArray::fromStdString(jwt.substr(dot1 + 1, dot2 - dot1 - 1)),
                             QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
          .toStdString());
}

hv::Options withMedia(const MediaServer &media) {
  hv::Options o = Harness::defaults();
  o.livekitUrl = media.wsUrl();
  o.livekitConfigured = true;
  o.livekitKey = MediaServer::kKey;
  o.livekitSecret = MediaServer::kSecret;
  return o;
}

std::string createVoiceRoom(Harness &h, const Account &owner) {
  auto created =
      h.post("/communication/voice", owner.token, Json{{"name", "Эфир"}, {"max_participants", 4}});
  if (created.status != 201) throw std::runtime_error(created.raw);
  return created.body["data"]["public_id"];
}

TEST(VoiceTimes, TokenTimesFollowTheWallClockNotTheTestClock) {
  Harness h;
  Account owner = h.user("Ольга");
  const std::string room = createVoiceRoom(h, owner);
  h.advance(3 * 24 * 3600);  // the service's clock runs three days ahead
  auto t = h.post("/communication/voice/" + room + "/token", owner.token);
  ASSERT_EQ(t.status, 200) << t.raw;
  const Json claims = claimsOf(t.body["token"]);
  const std::int64_t now = QDateTime::currentSecsSinceEpoch();
  EXPECT_LE(claims["nbf"].get<std::int64_t>(), now + 5);
  EXPECT_GT(claims["exp"].get<std::int64_t>(), now + 600);
  EXPECT_LT(claims["exp"].get<std::int64_t>(), now + 2 * 24 * 3600);
}

TEST(VoiceTimes, ASilentParticipantComesBackWithItsNextHeartbeat) {
  Harness h;
  Account owner = h.user("Ольга");
  const std::string room = createVoiceRoom(h, owner);
  const std::string base = "/communication/voice/" + room;
  ASSERT_EQ(h.post(base + "/token", owner.token).status, 200);
  h.advance(90);  // past the heartbeat timeout: no longer counted
  EXPECT_TRUE(h.get(base, owner.token).body["participants"].empty());
  EXPECT_EQ(h.post(base + "/heartbeat", owner.token).status, 204);
  const Json back = h.get(base, owner.token).body["participants"];
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]["id"], owner.id);

  // Leaving ends the session: a late heartbeat does not bring it back.
  ASSERT_EQ(h.post(base + "/leave", owner.token).status, 204);
  EXPECT_EQ(h.post(base + "/heartbeat", owner.token).status, 404);
  EXPECT_TRUE(h.get(base, owner.token).body["participants"].empty());
}

TEST(VoiceMedia, EndClosesTheMediaRoomAndTheTokenIsAccepted) {
  HV_NEED_MEDIA_SERVER();
  MediaServer media;
  Harness h(withMedia(media));
  Account owner = h.user("Ольга");
  const std::string room = createVoiceRoom(h, owner);
  auto t = h.post("/communication/voice/" + room + "/token", owner.token);
  ASSERT_EQ(t.status, 200);
  EXPECT_EQ(t.body["url"], media.wsUrl());
  // The media server knows the pair the service signs with: it accepts an admin call signed
  // the same way, and the room is made on it.
  ASSERT_EQ(media.api("CreateRoom", Json{{"name", room}}, Json{{"roomCreate", true}}).status, 200);
  ASSERT_TRUE(media.roomExists(room));

  ASSERT_EQ(h.post("/communication/voice/" + room + "/end", owner.token).status, 204);
  EXPECT_TRUE(waitUntil([&] { return !media.roomExists(room); }));
}

TEST(VoiceMedia, KickOfSomeoneNotOnTheMediaServerStillSucceeds) {
  HV_NEED_MEDIA_SERVER();
  MediaServer media;
  Harness h(withMedia(media));
  Account owner = h.user("Ольга");
  Account guest = h.user("Гость");
  const std::string room = createVoiceRoom(h, owner);
  h.setRole(room, guest, "member");
  ASSERT_EQ(h.post("/communication/voice/" + room + "/token", guest.token).status, 200);
  // The guest never connected its media: the service's own record decides.
  EXPECT_EQ(
      h.post("/communication/voice/" + room + "/members/" + std::to_string(guest.id) + "/kick",
             owner.token)
          .status,
      204);
  EXPECT_TRUE(h.get("/communication/voice/" + room, owner.token).body["participants"].empty());
}

// A media server that cannot be reached: the service says so instead of answering success,
// and keeps what it knows (no token for a room the media server has not got; the room is not
// ended while the media server still holds it).
TEST(VoiceMedia, AMediaServerThatFailsIsAnErrorNotASuccess) {
  hv::Options o = Harness::defaults();
  o.livekitUrl = "ws://127.0.0.1:9";
  o.livekitConfigured = true;
  Harness h(o);
  Account owner = h.user("Ольга");
  const std::string room = createVoiceRoom(h, owner);
  const std::string base = "/communication/voice/" + room;
  EXPECT_EQ(h.post(base + "/token", owner.token).status, 502);
  EXPECT_EQ(h.post(base + "/end", owner.token).status, 502);
  EXPECT_TRUE(h.get(base, owner.token).body["room"]["ended_at"].is_null());
}

}  // namespace
