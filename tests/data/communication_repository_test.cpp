#include "data/repositories/communication_repository.h"
#include "data/repositories/repository_support.h"
#include "repository_test_util.h"

#include <functional>

using hv::CommunicationRepository;
using hv::Json;
using hv::test::wait;

namespace {

class CommunicationRepositoryTest : public hv::test::RepositoryTest {
 protected:
  CommunicationRepository repo{api};
};

using Call = std::function<QCoro::Task<>(CommunicationRepository &)>;

struct WireCase {
  const char *name;
  Call call;
  QByteArray method;
  QByteArray target;  // under /api
  QByteArray body;    // exact bytes; empty: no body at all
};

// Every operation: what goes over the wire, byte for byte.
TEST_F(CommunicationRepositoryTest, EveryOperationOnTheWire) {
  const Json envelope = Json::parse(R"({"v":1,"alg":"A256GCM","iv":"aXY","ct":"Y3Q"})");
  const std::vector<WireCase> cases = {
      {"rooms", [](auto &r) -> QCoro::Task<> { co_await r.rooms(); }, "GET", "/communication/rooms",
       ""},
      {"roomDetail", [](auto &r) -> QCoro::Task<> { co_await r.roomDetail("r-1"); }, "GET",
       "/communication/rooms/r-1", ""},
      {"createRoom",
       [](auto &r) -> QCoro::Task<> { co_await r.createRoom("Клуб", QString("t"), "e2e", true); },
       "POST", "/communication/rooms",
       R"({"name":"Клуб","topic":"t","encryption_mode":"e2e","max_members":100,"members_can_invite":true})"},
      {"createRoom empty topic",
       [](auto &r) -> QCoro::Task<> { co_await r.createRoom("n", QString(""), "server", false); },
       "POST", "/communication/rooms",
       R"({"name":"n","topic":null,"encryption_mode":"server","max_members":100,"members_can_invite":false})"},
      {"createRoom no topic",
       [](auto &r) -> QCoro::Task<> { co_await r.createRoom("n", std::nullopt, "server", false); },
       "POST", "/communication/rooms",
       R"({"name":"n","topic":null,"encryption_mode":"server","max_members":100,"members_can_invite":false})"},
      {"messages newest", [](auto &r) -> QCoro::Task<> { co_await r.messages("r-1"); }, "GET",
       "/communication/rooms/r-1/messages?limit=50", ""},
      {"messages older", [](auto &r) -> QCoro::Task<> { co_await r.messages("r-1", 120); }, "GET",
       "/communication/rooms/r-1/messages?before_id=120&limit=50", ""},
      {"messages newer",
       [](auto &r) -> QCoro::Task<> { co_await r.messages("r-1", std::nullopt, 7); }, "GET",
       "/communication/rooms/r-1/messages?after_id=7&limit=50", ""},
      {"sendMessage text",
       [](auto &r) -> QCoro::Task<> { co_await r.sendMessage("r-1", QString("привет")); }, "POST",
       "/communication/rooms/r-1/messages", R"({"body":"привет"})"},
      {"sendMessage encrypted reply",
       [envelope](auto &r) -> QCoro::Task<> {
         co_await r.sendMessage("r-1", std::nullopt, envelope, 41);
       },
       "POST", "/communication/rooms/r-1/messages",
       R"({"payload":{"v":1,"alg":"A256GCM","iv":"aXY","ct":"Y3Q"},"reply_to_id":41})"},
      {"sendMessage nothing",
       [](auto &r) -> QCoro::Task<> { co_await r.sendMessage("r-1", std::nullopt); }, "POST",
       "/communication/rooms/r-1/messages", "{}"},
      {"editMessage",
       [](auto &r) -> QCoro::Task<> { co_await r.editMessage("r-1", 9, QString("new")); }, "PATCH",
       "/communication/rooms/r-1/messages/9", R"({"body":"new"})"},
      {"editMessage encrypted",
       [envelope](auto &r) -> QCoro::Task<> {
         co_await r.editMessage("r-1", 9, std::nullopt, envelope);
       },
       "PATCH", "/communication/rooms/r-1/messages/9",
       R"({"payload":{"v":1,"alg":"A256GCM","iv":"aXY","ct":"Y3Q"}})"},
      {"deleteMessage", [](auto &r) -> QCoro::Task<> { co_await r.deleteMessage("r-1", 9); },
       "DELETE", "/communication/rooms/r-1/messages/9", ""},
      {"markRead", [](auto &r) -> QCoro::Task<> { co_await r.markRead("r-1"); }, "POST",
       "/communication/rooms/r-1/read", ""},
      {"typing", [](auto &r) -> QCoro::Task<> { co_await r.typing("r-1"); }, "POST",
       "/communication/rooms/r-1/typing", ""},
      {"muteMember", [](auto &r) -> QCoro::Task<> { co_await r.muteMember("r-1", 5); }, "POST",
       "/communication/rooms/r-1/members/5/mute", R"({"minutes":60})"},
      {"unmuteMember", [](auto &r) -> QCoro::Task<> { co_await r.unmuteMember("r-1", 5); },
       "DELETE", "/communication/rooms/r-1/members/5/mute", ""},
      {"kickMember", [](auto &r) -> QCoro::Task<> { co_await r.kickMember("r-1", 5); }, "POST",
       "/communication/rooms/r-1/members/5/kick", ""},
      {"banMember", [](auto &r) -> QCoro::Task<> { co_await r.banMember("r-1", 5); }, "POST",
       "/communication/rooms/r-1/bans", R"({"user_id":5,"reason":"Модерация комнаты"})"},
      {"invitePreview", [](auto &r) -> QCoro::Task<> { co_await r.invitePreview("AbC-9"); }, "GET",
       "/communication/invites/AbC-9", ""},
      {"redeemInvite", [](auto &r) -> QCoro::Task<> { co_await r.redeemInvite("AbC-9"); }, "POST",
       "/communication/invites/AbC-9/redeem", ""},
      {"createPulse", [](auto &r) -> QCoro::Task<> { co_await r.createPulse("r-1"); }, "POST",
       "/communication/rooms/r-1/pulse", R"({"ttl_minutes":15})"},
      {"pulseStatus", [](auto &r) -> QCoro::Task<> { co_await r.pulseStatus("P1"); }, "GET",
       "/communication/pulse/P1/status", ""},
      {"voiceRooms", [](auto &r) -> QCoro::Task<> { co_await r.voiceRooms(); }, "GET",
       "/communication/voice", ""},
      {"voiceRoomDetail", [](auto &r) -> QCoro::Task<> { co_await r.voiceRoomDetail("v-1"); },
       "GET", "/communication/voice/v-1", ""},
      {"createVoiceRoom",
       [](auto &r) -> QCoro::Task<> { co_await r.createVoiceRoom("Эфир", std::nullopt, true); },
       "POST", "/communication/voice",
       R"({"name":"Эфир","topic":null,"max_participants":12,"is_e2e":true})"},
      {"createVoiceRoom topic",
       [](auto &r) -> QCoro::Task<> { co_await r.createVoiceRoom("a", QString("b"), false); },
       "POST", "/communication/voice",
       R"({"name":"a","topic":"b","max_participants":12,"is_e2e":false})"},
      {"voiceToken", [](auto &r) -> QCoro::Task<> { co_await r.voiceToken("v-1"); }, "POST",
       "/communication/voice/v-1/token", ""},
      {"heartbeat", [](auto &r) -> QCoro::Task<> { co_await r.heartbeat("v-1"); }, "POST",
       "/communication/voice/v-1/heartbeat", ""},
      {"leaveVoice", [](auto &r) -> QCoro::Task<> { co_await r.leaveVoice("v-1"); }, "POST",
       "/communication/voice/v-1/leave", ""},
      {"kickVoice", [](auto &r) -> QCoro::Task<> { co_await r.kickVoice("v-1", 77); }, "POST",
       "/communication/voice/v-1/members/77/kick", ""},
      {"endVoice", [](auto &r) -> QCoro::Task<> { co_await r.endVoice("v-1"); }, "POST",
       "/communication/voice/v-1/end", ""},
      {"realtimeConfig", [](auto &r) -> QCoro::Task<> { co_await r.realtimeConfig(); }, "GET",
       "/communication/realtime", ""},
      {"broadcastAuth",
       [](auto &r) -> QCoro::Task<> {
         co_await r.broadcastAuth("123.456", "private-chat.room.r-1");
       },
       "POST", "/communication/broadcast/auth",
       R"({"socket_id":"123.456","channel_name":"private-chat.room.r-1"})"},
  };
  // An answer every reader accepts.
  answer(200, R"({"room":{},"pulse":{}})");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.requests.clear();
    wait(c.call(repo));
    ASSERT_EQ(server.requests.size(), 1u);
    const auto &r = server.requests[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, "/api" + c.target);
    EXPECT_EQ(QString::fromUtf8(r.body), QString::fromUtf8(c.body));
    EXPECT_EQ(r.headers.contains("content-type"), !c.body.isEmpty());
  }
}

TEST_F(CommunicationRepositoryTest, IdentifiersStayInOneSegment) {
  answer(200, R"({"room":{},"pulse":{}})");
  const std::vector<WireCase> cases = {
      {"slash", [](auto &r) -> QCoro::Task<> { co_await r.roomDetail("a/b"); }, "GET",
       "/communication/rooms/a%2Fb", ""},
      {"question mark", [](auto &r) -> QCoro::Task<> { co_await r.markRead("a?b=1"); }, "POST",
       "/communication/rooms/a%3Fb%3D1/read", ""},
      {"hash", [](auto &r) -> QCoro::Task<> { co_await r.invitePreview("c#k=x"); }, "GET",
       "/communication/invites/c%23k%3Dx", ""},
      {"percent and space", [](auto &r) -> QCoro::Task<> { co_await r.pulseStatus("50% off"); },
       "GET", "/communication/pulse/50%25%20off/status", ""},
      {"unicode", [](auto &r) -> QCoro::Task<> { co_await r.voiceToken("эфир"); }, "POST",
       "/communication/voice/%D1%8D%D1%84%D0%B8%D1%80/token", ""},
      {"dots inside", [](auto &r) -> QCoro::Task<> { co_await r.roomDetail("..a"); }, "GET",
       "/communication/rooms/..a", ""},
      {"unreserved pass", [](auto &r) -> QCoro::Task<> { co_await r.roomDetail("A-z_0.9~"); },
       "GET", "/communication/rooms/A-z_0.9~", ""},
      {"messages query stays after the segment",
       [](auto &r) -> QCoro::Task<> { co_await r.messages("x/y?z", 3); }, "GET",
       "/communication/rooms/x%2Fy%3Fz/messages?before_id=3&limit=50", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.requests.clear();
    wait(c.call(repo));
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].method, c.method);
    EXPECT_EQ(server.requests[0].target, "/api" + c.target);
  }
}

TEST_F(CommunicationRepositoryTest, DotSegmentIdentifiersAreRefusedBeforeSending) {
  for (const char *id : {".", ".."}) {
    SCOPED_TRACE(id);
    try {
      wait(repo.deleteMessage(id, 1));
      ADD_FAILURE() << "not refused";
    } catch (const hv::repo::InvalidIdentifier &) {
    }
  }
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(CommunicationRepositoryTest, RoomsList) {
  answer(200, R"({"data":[{"public_id":"a","name":"A"},"x",null,7,{"public_id":"b"}]})");
  const auto rooms = wait(repo.rooms());
  ASSERT_EQ(rooms.size(), 2);
  EXPECT_EQ(rooms[0].publicId, "a");
  EXPECT_EQ(rooms[1].publicId, "b");

  answer(200, R"({"data":[{"public_id":"a"},"x",null]})");
  EXPECT_EQ(wait(repo.rooms()).size(), 1);
  answer(200, R"({})");
  EXPECT_TRUE(wait(repo.rooms()).isEmpty());
  answer(200, R"({"data":null})");
  EXPECT_TRUE(wait(repo.rooms()).isEmpty());
  answer(200, R"({"data":{"public_id":"a"}})");
  EXPECT_EQ(failureOf(repo.rooms()), "type");
  answer(200, R"([{"public_id":"a"}])");
  EXPECT_EQ(failureOf(repo.rooms()), "type");
  answer(200, R"({"data":[{"mentions":1,"last_message":{"mentions":"x"}}]})");
  EXPECT_EQ(failureOf(repo.rooms()), "type");
}

TEST_F(CommunicationRepositoryTest, MessagePages) {
  struct Case {
    const char *body;
    std::string failure;
    int items;
    bool hasMore;
    bool canModerate;
  };
  const std::vector<Case> cases = {
      {R"({"data":[{"id":1},{"id":2}],"meta":{"has_more":true,"can_moderate":true,"other":1}})",
       "none", 2, true, true},
      {R"({})", "none", 0, false, false},
      {R"({"data":null,"meta":null})", "none", 0, false, false},
      {R"({"data":[{"id":1},"x",3],"meta":{"has_more":"true","can_moderate":1}})", "none", 1, false,
       false},
      {R"({"data":[],"meta":{"has_more":1}})", "none", 0, false, false},
      {R"({"data":[],"meta":[]})", "type", 0, false, false},
      {R"({"data":[],"meta":"x"})", "type", 0, false, false},
      {R"({"data":"x"})", "type", 0, false, false},
      {R"({"data":[{"mentions":{}}]})", "type", 0, false, false},
      {R"(null)", "type", 0, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    answer(200, c.body);
    if (c.failure != "none") {
      EXPECT_EQ(failureOf(repo.messages("r")), c.failure);
      continue;
    }
    const auto page = wait(repo.messages("r"));
    EXPECT_EQ(page.items.size(), c.items);
    EXPECT_EQ(page.hasMore, c.hasMore);
    EXPECT_EQ(page.canModerate, c.canModerate);
  }
  answer(200, R"({"data":[{"id":3},{"id":1},{"id":2}]})");
  const auto page = wait(repo.messages("r"));
  ASSERT_EQ(page.items.size(), 3);
  EXPECT_EQ(page.items[0].id, 3);  // the server's order
  EXPECT_EQ(page.items[2].id, 2);
}

TEST_F(CommunicationRepositoryTest, RoomDetail) {
  answer(200,
         R"({"room":{"public_id":"r","name":"R"},"members":[{"id":1,"name":"A"},"x",{"id":2}]})");
  const auto d = wait(repo.roomDetail("r"));
  EXPECT_EQ(d.room.publicId, "r");
  ASSERT_EQ(d.members.size(), 2);
  EXPECT_EQ(d.members[1].id, 2);
  answer(200, R"({"room":{}})");
  EXPECT_TRUE(wait(repo.roomDetail("r")).members.isEmpty());
  for (const char *body :
       {R"({"members":[]})", R"({"room":"r"})", R"({"room":{},"members":{}})", "[]"}) {
    SCOPED_TRACE(body);
    answer(200, body);
    EXPECT_EQ(failureOf(repo.roomDetail("r")), "type");
  }
}

TEST_F(CommunicationRepositoryTest, UnwrappedAnswers) {
  const char *message = R"({"id":5,"room_public_id":"r","body":"hi","user":{"id":2,"name":"A"}})";
  answer(201, QByteArray(R"({"data":)") + message + "}");
  const auto wrapped = wait(repo.sendMessage("r", QString("hi")));
  answer(201, message);
  const auto bare = wait(repo.sendMessage("r", QString("hi")));
  EXPECT_EQ(wrapped, bare);
  EXPECT_EQ(bare.id, 5);
  EXPECT_EQ(bare.status, "sent");

  // A `data` that is not an object is not unwrapped.
  answer(200, R"({"id":6,"data":[1]})");
  EXPECT_EQ(wait(repo.editMessage("r", 6, QString("x"))).id, 6);
  answer(200, R"({"data":{"public_id":"new"}})");
  EXPECT_EQ(wait(repo.createRoom("n", std::nullopt, "server", false)).publicId, "new");
  answer(200, R"({"public_id":"v","max_participants":8})");
  EXPECT_EQ(wait(repo.createVoiceRoom("n", std::nullopt, false)).maxParticipants, 8);
  answer(200, R"("ok")");
  EXPECT_EQ(failureOf(repo.sendMessage("r", QString("x"))), "type");
}

TEST_F(CommunicationRepositoryTest, InvitesPulsesAndVoice) {
  answer(200, R"({"code":"c","room":{"name":"R"}})");
  EXPECT_EQ(wait(repo.invitePreview("c")).roomName, "R");
  answer(200, R"({"room_type":"chat","room_public_id":"r","room_name":"R"})");
  EXPECT_EQ(wait(repo.redeemInvite("c")),
            Json::parse(R"({"room_type":"chat","room_public_id":"r","room_name":"R"})"));
  answer(201, R"({"pulse":{"code":"P","url":"u"}})");
  EXPECT_EQ(wait(repo.createPulse("r")).deepLink, "halvarn://pulse/P");
  answer(200, R"({"pulse":{"status":"redeemed"}})");
  EXPECT_TRUE(wait(repo.pulseStatus("P")).terminal());
  answer(200, R"({"data":[{"public_id":"v"},1]})");
  EXPECT_EQ(wait(repo.voiceRooms()).size(), 1);
  answer(200, R"({})");
  EXPECT_TRUE(wait(repo.voiceRooms()).isEmpty());
  answer(200, R"({"room":{"public_id":"v"},"participants":[]})");
  EXPECT_EQ(wait(repo.voiceRoomDetail("v"))["room"]["public_id"], "v");
  answer(200, R"({"token":"t","url":"wss://lk","identity":"x"})");
  EXPECT_EQ(wait(repo.voiceToken("v")), (hv::VoiceToken{"t", "wss://lk"}));

  struct Bad {
    const char *name;
    Call call;
    const char *body;
  };
  const std::vector<Bad> bad = {
      {"pulse missing", [](auto &r) -> QCoro::Task<> { co_await r.createPulse("r"); },
       R"({"code":"P"})"},
      {"pulse not object", [](auto &r) -> QCoro::Task<> { co_await r.pulseStatus("P"); },
       R"({"pulse":"redeemed"})"},
      {"invite not object", [](auto &r) -> QCoro::Task<> { co_await r.invitePreview("c"); },
       R"([])"},
      {"redeem not object", [](auto &r) -> QCoro::Task<> { co_await r.redeemInvite("c"); },
       R"("ok")"},
      {"voice list not array", [](auto &r) -> QCoro::Task<> { co_await r.voiceRooms(); },
       R"({"data":"x"})"},
      {"voice detail not object", [](auto &r) -> QCoro::Task<> { co_await r.voiceRoomDetail("v"); },
       R"([1])"},
      {"token not object", [](auto &r) -> QCoro::Task<> { co_await r.voiceToken("v"); }, R"("t")"},
      {"realtime not object", [](auto &r) -> QCoro::Task<> { co_await r.realtimeConfig(); },
       R"([])"},
      {"realtime port text", [](auto &r) -> QCoro::Task<> { co_await r.realtimeConfig(); },
       R"({"port":"443"})"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.name);
    answer(200, c.body);
    EXPECT_EQ(failureOf(c.call(repo)), "type");
  }
}

TEST_F(CommunicationRepositoryTest, OperationsWithoutResultIgnoreTheAnswer) {
  answer(200, R"("whatever")");
  wait(repo.markRead("r"));
  wait(repo.deleteMessage("r", 1));
  wait(repo.banMember("r", 1));
  answer(204, "");
  wait(repo.heartbeat("v"));
  answer(403, R"({"message":"Нет доступа."})");
  EXPECT_EQ(failureOf(repo.kickMember("r", 1)), "api 403");
}

TEST_F(CommunicationRepositoryTest, RealtimeConfig) {
  answer(
      200,
      R"({"enabled":true,"key":"k","host":"127.0.0.1","port":6001,"scheme":"ws","auth_url":"/x"})");
  const auto c = wait(repo.realtimeConfig());
  EXPECT_TRUE(c.usable());
  EXPECT_EQ(c.uri(), QUrl("ws://127.0.0.1:6001/app/k?protocol=7&client=hv-client&version=1.0"));
}

TEST_F(CommunicationRepositoryTest, BroadcastAuth) {
  struct Case {
    int status;
    const char *body;
    std::string failure;
    std::optional<QString> result;
  };
  const std::vector<Case> cases = {
      {200, R"({"auth":"key:sig"})", "none", QString("key:sig")},
      {200, R"({"auth":12})", "none", QString("12")},
      {200, R"({"auth":null})", "none", std::nullopt},
      {200, R"({})", "none", std::nullopt},
      {403, R"({"message":"Forbidden"})", "none", std::nullopt},
      {503, "", "none", std::nullopt},
      {500, R"({"message":"boom"})", "api 500", std::nullopt},
      {401, R"({"message":"auth"})", "api 401", std::nullopt},
      {200, R"(["auth"])", "type", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    answer(c.status, c.body);
    if (c.failure == "none")
      EXPECT_EQ(wait(repo.broadcastAuth("1.2", "private-chat.room.r")), c.result);
    else
      EXPECT_EQ(failureOf(repo.broadcastAuth("1.2", "private-chat.room.r")), c.failure);
  }
}

TEST_F(CommunicationRepositoryTest, BroadcastAuthPassesOnFailuresWithoutStatus) {
  hv::ApiClient dead(store, QStringLiteral("http://127.0.0.1:%1/api").arg(hv::test::closedPort()));
  CommunicationRepository unreachable(dead);
  EXPECT_EQ(failureOf(unreachable.broadcastAuth("1.2", "c")), "api -");
}

}  // namespace
