/*
 * Exercises the Pusher-style WebSocket side of the server together with the HTTP calls that feed
 * it. A client connects, receives a socket id, has that id and a channel name signed over HTTP,
 * and subscribes with the signature; messages posted over HTTP then arrive as frames. Since
 * delivery is asynchronous, absence is shown by waiting for a later frame and then counting the
 * unwanted ones. The remaining tests cover refused handshakes, size limits, silent connections and
 * a server with realtime turned off.
 */
#include "realtime.h"
#include "harness.h"

#include <QtCore/QMessageAuthenticationCode>

using namespace hvtest;

namespace {

// Supplies a room with an owner and one member, plus an account outside it. Declaration order
// matters: the harness comes first, the accounts use it, the room needs the accounts and the
// channel name needs the room.
class Realtime : public ::testing::Test {
 protected:
  Harness h;
  Account owner = h.user("Ольга");
  Account alice = h.user("Алиса");
  Account stranger = h.user("Чужой");
  std::string room = h.room(owner, "server", {alice});
  std::string channel = "private-chat.room." + room;
};

TEST_F(Realtime, ConfigDescribesTheSocketServer) {
  auto cfg = h.get("/communication/realtime", alice.token);
  ASSERT_EQ(cfg.status, 200);
  EXPECT_EQ(cfg.body["enabled"], true);
  EXPECT_EQ(cfg.body["key"], "halvarn-dev");
  EXPECT_EQ(cfg.body["host"], "127.0.0.1");
  EXPECT_EQ(cfg.body["scheme"], "ws");
  // Compared with the running server's own port, so the test does not depend on a fixed number.
  EXPECT_EQ(cfg.body["port"], h.server().wsPort());
}

TEST_F(Realtime, AuthSignsOnlyChannelsTheMemberMayJoin) {
  // A real connection is needed even for the HTTP checks, because the server signs only for
  // sockets that are open.
  WsClient ws(h.wsUrl());
  ASSERT_FALSE(ws.socketId().empty());
  auto ok = h.post("/communication/broadcast/auth", alice.token,
                   Json{{"socket_id", ws.socketId()}, {"channel_name", channel}});
  ASSERT_EQ(ok.status, 200) << ok.raw;
  // Recomputes the signature independently: HMAC-SHA256 over "socketId:channel" with the app
  // secret. The expected answer is the app key, a colon and the digest in hex.
  const QByteArray mac =
      QMessageAuthenticationCode::hash(QByteArray::fromStdString(ws.socketId() + ":" + channel),
                                       Harness::kAppSecret, QCryptographicHash::Sha256);
  EXPECT_EQ(ok.body["auth"], "halvarn-dev:" + mac.toHex().toStdString());

  struct Case {
    const char *label;
    Account who;
    Json body;
    // 403 means a well-formed request for a channel this account may not join; 422 means the
    // request itself is malformed or incomplete.
    int status;
  } cases[] = {
      {"not a member", stranger, Json{{"socket_id", ws.socketId()}, {"channel_name", channel}},
       403},
      {"unknown room", alice,
       Json{{"socket_id", ws.socketId()}, {"channel_name", "private-chat.room.nope"}}, 403},
      {"other channel", alice,
       Json{{"socket_id", ws.socketId()}, {"channel_name", "private-user.1"}}, 403},
      {"bad socket id", alice, Json{{"socket_id", "x.y"}, {"channel_name", channel}}, 422},
      {"missing channel", alice, Json{{"socket_id", ws.socketId()}}, 422},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(h.post("/communication/broadcast/auth", c.who.token, c.body).status, c.status);
  }
  // Laravel-style form bodies (what pusher-js sends) work too.
  auto form = h.call("POST", "/communication/broadcast/auth", nullptr, alice.token,
                     "socket_id=" + ws.socketId() + "&channel_name=" + channel,
                     "application/x-www-form-urlencoded");
  EXPECT_EQ(form.status, 200);
  // The same socket and channel give the same signature, whichever body format carried them.
  EXPECT_EQ(form.body["auth"], ok.body["auth"]);
}

TEST_F(Realtime, ProtocolHandshakeAndSubscriptions) {
  WsClient ws(h.wsUrl());
  ASSERT_TRUE(ws.connected());
  EXPECT_TRUE(ws.socketId().find('.') != std::string::npos);

  ws.send(Json{{"event", "pusher:ping"}, {"data", Json::object()}});
  EXPECT_FALSE(ws.next("pusher:pong").is_null());

  // A signature for another socket or channel is refused.
  WsClient other(h.wsUrl());
  // Alice may join the channel, so the signature is genuine. It is bound to the other socket's id,
  // which is why sending it on ws must fail.
  auto foreign = h.post("/communication/broadcast/auth", alice.token,
                        Json{{"socket_id", other.socketId()}, {"channel_name", channel}});
  ws.send(Json{{"event", "pusher:subscribe"},
               {"data", Json{{"auth", foreign.body["auth"]}, {"channel", channel}}}});
  auto error = ws.next("pusher:error");
  ASSERT_FALSE(error.is_null());
  EXPECT_EQ(frameData(error)["code"], 4009);
  // Here the key part is right and the digest is wrong, so the refusal depends on checking the
  // digest itself.
  ws.send(Json{{"event", "pusher:subscribe"},
               {"data", Json{{"auth", "halvarn-dev:00"}, {"channel", channel}}}});
  EXPECT_FALSE(ws.next("pusher:error").is_null());
  // Neither refused attempt may have subscribed the socket as a side effect.
  EXPECT_EQ(ws.count("pusher_internal:subscription_succeeded"), 0);

  // The refusals leave the connection usable: a proper signature still works on the same socket.
  EXPECT_EQ(ws.subscribe(h, alice.token, channel), "pusher_internal:subscription_succeeded");
}

TEST_F(Realtime, ChatEventsReachSubscribers) {
  WsClient aliceWs(h.wsUrl());
  WsClient ownerWs(h.wsUrl());
  // Both subscriptions are confirmed before anything is posted; an event published earlier would
  // not reach them.
  ASSERT_EQ(aliceWs.subscribe(h, alice.token, channel), "pusher_internal:subscription_succeeded");
  ASSERT_EQ(ownerWs.subscribe(h, owner.token, channel), "pusher_internal:subscription_succeeded");

  auto sent = h.post("/communication/rooms/" + room + "/messages", owner.token,
                     Json{{"body", "живой эфир"}});
  ASSERT_EQ(sent.status, 201);
  // Kept so that the update and delete frames can be matched to this message.
  const auto id = sent.body["data"]["id"].get<std::int64_t>();
  auto frame = aliceWs.next("message.sent");
  ASSERT_FALSE(frame.is_null());
  EXPECT_EQ(frame["channel"], channel);
  ASSERT_TRUE(frame["data"].is_string());  // Pusher sends event data as JSON text
  Json data = frameData(frame);
  EXPECT_EQ(data["id"], id);
  EXPECT_EQ(data["body"], "живой эфир");
  EXPECT_EQ(data["user"]["name"], "Ольга");
  // Alice and the owner get different values for the same message, so one serialised frame cannot
  // be shared by both subscribers.
  EXPECT_EQ(data["can_edit"], false);  // computed for the receiver
  EXPECT_EQ(frameData(ownerWs.next("message.sent"))["can_edit"], true);

  const std::string msgPath = "/communication/rooms/" + room + "/messages/" + std::to_string(id);
  ASSERT_EQ(h.call("PATCH", msgPath, Json{{"body", "правка"}}, owner.token).status, 200);
  auto updated = frameData(aliceWs.next("message.updated"));
  EXPECT_EQ(updated["id"], id);
  EXPECT_EQ(updated["body"], "правка");

  ASSERT_EQ(h.call("DELETE", msgPath, nullptr, owner.token).status, 204);
  // The frame for a deleted message still has to name its id, so that clients know what to remove.
  EXPECT_EQ(frameData(aliceWs.next("message.deleted"))["id"], id);

  // Typing goes to the others only.
  ASSERT_EQ(h.post("/communication/rooms/" + room + "/typing", owner.token).status, 204);
  // Typing frames identify the sender, as the request had no body and the server derives the user
  // from the token.
  auto typing = frameData(aliceWs.next("typing.started"));
  EXPECT_EQ(typing["user"]["id"], owner.id);
  EXPECT_EQ(typing["user"]["name"], "Ольга");
  // A later event proves the owner's stream has gone past the typing signal without it.
  ASSERT_EQ(
      h.post("/communication/rooms/" + room + "/messages", alice.token, Json{{"body", "после"}})
          .status,
      201);
  // next() keeps frames of other events it passes over, so a typing frame that arrived earlier
  // would still show up in the count below.
  ASSERT_FALSE(ownerWs.next("message.sent").is_null());
  // Zero is conclusive because the wait above has already read past the point where the signal
  // would have come.
  EXPECT_EQ(ownerWs.count("typing.started"), 0);
}

// Being kicked must end a live subscription, not just block new ones.
TEST_F(Realtime, KickedMembersStopReceiving) {
  WsClient aliceWs(h.wsUrl());
  ASSERT_EQ(aliceWs.subscribe(h, alice.token, channel), "pusher_internal:subscription_succeeded");
  ASSERT_EQ(
      h.post("/communication/rooms/" + room + "/members/" + std::to_string(alice.id) + "/kick",
             owner.token)
          .status,
      204);
  // Waiting for this frame makes sure the server has dropped the subscription before the next
  // message is posted.
  ASSERT_FALSE(aliceWs.next("pusher_internal:subscription_ended").is_null());
  ASSERT_EQ(
      h.post("/communication/rooms/" + room + "/messages", owner.token, Json{{"body", "без Алисы"}})
          .status,
      201);
  // The owner's own socket sees the event; Alice's does not.
  WsClient ownerWs(h.wsUrl());
  ASSERT_EQ(ownerWs.subscribe(h, owner.token, channel), "pusher_internal:subscription_succeeded");
  ASSERT_EQ(h.post("/communication/rooms/" + room + "/messages", owner.token, Json{{"body", "ещё"}})
                .status,
            201);
  ASSERT_FALSE(ownerWs.next("message.sent").is_null());
  EXPECT_EQ(aliceWs.count("message.sent"), 0);
  // Her connection is still open, but the request for a new signature is now refused with 403.
  EXPECT_EQ(aliceWs.subscribe(h, alice.token, channel), "auth-403");
}

// A signature depends only on the socket id and channel, so it stays correct after its holder
// leaves the room. The server therefore has to check membership again when the frame arrives.
TEST_F(Realtime, RemovedMembersCannotReplayTheirSubscribeFrame) {
  struct Case {
    const char *label;
    // Each case removes the member in its own way and returns the HTTP status, which is compared
    // with the expected one: 204 for a kick, 201 for a ban.
    std::function<int(const Account &)> remove;
    int status;
  } cases[] = {
      {"kick",
       [&](const Account &m) {
         return h
             .post("/communication/rooms/" + room + "/members/" + std::to_string(m.id) + "/kick",
                   owner.token)
             .status;
       },
       204},
      {"ban",
       [&](const Account &m) {
         return h
             .post("/communication/rooms/" + room + "/bans", owner.token, Json{{"user_id", m.id}})
             .status;
       },
       201},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // A new account per case, so a removal in one pass cannot influence the next.
    const Account m = h.user(std::string("Уходящий ") + c.label);
    // Joins the account to the room; without membership the signing request below would answer
    // 403.
    h.setRole(room, m, "member");
    WsClient ws(h.wsUrl());
    // Signed by hand instead of through subscribe(), because the test needs the exact frame again
    // later.
    auto auth = h.post("/communication/broadcast/auth", m.token,
                       Json{{"socket_id", ws.socketId()}, {"channel_name", channel}});
    ASSERT_EQ(auth.status, 200) << auth.raw;
    const Json frame{{"event", "pusher:subscribe"},
                     {"data", Json{{"auth", auth.body["auth"]}, {"channel", channel}}}};
    // Shows the frame is valid while the member is in the room, so its later refusal can be put
    // down to the removal.
    ASSERT_EQ(ws.subscribeWith(frame).value("event", ""), "pusher_internal:subscription_succeeded");

    ASSERT_EQ(c.remove(m), c.status);
    // Replaying before this arrives could meet the old subscription still in place.
    ASSERT_FALSE(ws.next("pusher_internal:subscription_ended").is_null());
    // The signature is still valid for this socket, but the member is no longer in the room.
    const Json again = ws.subscribeWith(frame);
    EXPECT_EQ(again.value("event", ""), "pusher:error");
    EXPECT_EQ(frameData(again)["code"], 4009);

    ASSERT_EQ(
        h.post("/communication/rooms/" + room + "/messages", owner.token, Json{{"body", "тайна"}})
            .status,
        201);
    // A pong is answered after everything published before it, so nothing more is on its way.
    ws.send(Json{{"event", "pusher:ping"}, {"data", Json::object()}});
    ASSERT_FALSE(ws.next("pusher:pong").is_null());
    // The refused replay must not have restored delivery, even for a message sent straight after
    // it.
    EXPECT_EQ(ws.count("message.sent"), 0);
  }
}

// Alice's subscription ties her socket to her account, which is what lets the server refuse the
// same socket id to the owner.
TEST_F(Realtime, AuthSignsOnlyOpenSocketsOfTheAskingMember) {
  WsClient aliceWs(h.wsUrl());
  ASSERT_EQ(aliceWs.subscribe(h, alice.token, channel), "pusher_internal:subscription_succeeded");
  WsClient gone(h.wsUrl());
  // Copied before closing, as the id is needed afterwards to ask about a socket that no longer
  // exists.
  const std::string goneId = gone.socketId();
  gone.close();
  ASSERT_TRUE(gone.waitClosed());

  // Fixes the channel and varies just the account and the socket id, so a refusal in the cases
  // below comes from that pairing.
  auto authFor = [&](const Account &who, const std::string &socketId) {
    return h.post("/communication/broadcast/auth", who.token,
                  Json{{"socket_id", socketId}, {"channel_name", channel}});
  };
  // The server drops a closed socket once it has seen the close; ask until it has.
  waitUntil([&] { return authFor(alice, goneId).status != 200; });

  struct Case {
    const char *label;
    Account who;
    std::string socketId;
  } cases[] = {
      {"never opened", alice, "123456789.987654321"},
      {"closed", alice, goneId},
      {"another member's socket", owner, aliceWs.socketId()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    auto r = authFor(c.who, c.socketId);
    EXPECT_EQ(r.status, 403);
    EXPECT_FALSE(r.body.value("message", "").empty()) << r.raw;
    // A refusal must not carry a signature alongside its error message.
    EXPECT_FALSE(r.body.contains("auth"));
  }
  // The same socket id is accepted for its own member, which rules out a server that refuses
  // everything.
  EXPECT_EQ(authFor(alice, aliceWs.socketId()).status, 200);
}

TEST_F(Realtime, FrameErrorsKeepTheConnectionOpen) {
  WsClient ws(h.wsUrl());
  ASSERT_EQ(ws.subscribe(h, alice.token, channel), "pusher_internal:subscription_succeeded");
  // Codes from 4200 up would tell the client to reconnect, which cannot fix a bad frame.
  struct Case {
    const char *label;
    std::string text;
    // Json rather than int, because some errors carry a null code; the comparison then covers both
    // forms.
    Json code;
  } cases[] = {
      {"not JSON", "{oops", nullptr},
      {"no event", R"({"data":{}})", nullptr},
      {"presence channel", R"({"event":"pusher:subscribe","data":{"channel":"presence-x"}})",
       nullptr},
      {"client event",
       Json{{"event", "client-typing"}, {"channel", channel}, {"data", "{}"}}.dump(), 4009},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // Sent as raw text because input such as {oops cannot be built as a Json value.
    ws.sendText(c.text);
    // Takes one error per pass, so the next case waits for its own answer.
    const Json error = ws.next("pusher:error");
    ASSERT_FALSE(error.is_null());
    EXPECT_EQ(frameData(error)["code"], c.code);
    EXPECT_FALSE(frameData(error).value("message", "").empty());
  }
  // After four bad frames, an answered ping shows the server still serves this socket.
  ws.send(Json{{"event", "pusher:ping"}, {"data", Json::object()}});
  EXPECT_FALSE(ws.next("pusher:pong").is_null());
  EXPECT_FALSE(ws.closed());
}

// The version is checked at connection time: an error frame is sent first, then the socket closes
// with the same code. The codes separate an absent version (4008), an unreadable one (4006) and an
// unsupported one (4007).
TEST(RealtimeSockets, ProtocolVersionIsRequired) {
  Harness h;
  struct Case {
    const char *label;
    std::string query;
    int code;
  } cases[] = {
      {"missing", "", 4008},
      {"missing, other parameters given", "?client=hv-test&version=1.0", 4008},
      {"not a number", "?protocol=seven", 4006},
      {"older version", "?protocol=6", 4007},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    WsClient ws(h.wsUrl(), c.query);
    // No id is given out, so a refused client has nothing to request a signature with.
    EXPECT_TRUE(ws.socketId().empty());
    const Json error = ws.next("pusher:error");
    ASSERT_FALSE(error.is_null());
    EXPECT_EQ(frameData(error)["code"], c.code);
    // closeCode() is meaningful only after the close has arrived, hence the wait.
    ASSERT_TRUE(ws.waitClosed());
    EXPECT_EQ(ws.closeCode(), c.code);
  }
}

TEST(RealtimeSockets, OversizedFramesAndMessagesCloseTheConnection) {
  Harness h;
  const std::size_t limit = hv::kMaxSocketMessageBytes;
  struct Case {
    const char *label;
    // The padding stays 1024 bytes away from the limit on either side, so the few bytes of
    // surrounding JSON cannot tip a case across it.
    std::size_t padding;
    quint64 frameSize;  // 0: the whole message in one frame
    bool closes;
  } cases[] = {
      {"message under the limit", limit - 1024, 0, false},
      {"one frame over the limit", limit + 1024, 0, true},
      {"small frames, message over the limit", limit + 1024, 16 * 1024, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    WsClient ws(h.wsUrl());
    ASSERT_FALSE(ws.socketId().empty());
    // Must be set before sending, since it governs how the socket splits outgoing messages.
    if (c.frameSize) ws.setOutgoingFrameSize(c.frameSize);
    ws.send(
        Json{{"event", "pusher:ping"}, {"data", Json{{"padding", std::string(c.padding, 'x')}}}});
    if (c.closes) {
      ASSERT_TRUE(ws.waitClosed());
      EXPECT_EQ(ws.closeCode(), 1009);  // message too big
      // The oversized ping is dropped unanswered instead of being processed before the close.
      EXPECT_EQ(ws.count("pusher:pong"), 0);
    } else {
      EXPECT_FALSE(ws.next("pusher:pong").is_null());
      EXPECT_FALSE(ws.closed());
    }
  }
}

TEST(RealtimeSockets, WrongAppKeyIsRefused) {
  Harness h;
  const std::string url =
      "ws://127.0.0.1:" + std::to_string(h.server().wsPort()) + "/app/wrong-key";
  // The default query supplies a supported protocol version, leaving the key as the one thing
  // wrong; the result is 4001 and not a version error.
  WsClient ws(url);
  EXPECT_TRUE(ws.socketId().empty());
  EXPECT_TRUE(ws.waitClosed());
  EXPECT_EQ(ws.closeCode(), 4001);
}

// Silence leads to a ping, and an unanswered ping leads to a close; answering starts the cycle
// again.
TEST(RealtimeSockets, ServerPingsAndClosesSilentConnections) {
  auto o = Harness::defaults();
  // Both timeouts are cut to 0.2 so that two pings and the close fit easily within the client's
  // default waits.
  o.activityTimeout = 0.2;
  o.pongTimeout = 0.2;
  Harness h(o);
  WsClient ws(h.wsUrl());
  ASSERT_FALSE(ws.next("pusher:ping").is_null());
  // The client has to answer explicitly, as this is a protocol message and not a WebSocket control
  // frame.
  ws.send(Json{{"event", "pusher:pong"}, {"data", Json::object()}});
  ASSERT_FALSE(ws.next("pusher:ping").is_null());  // still alive after answering
  EXPECT_FALSE(ws.closed());
  EXPECT_TRUE(ws.waitClosed());  // no answer this time
  // Codes from 4200 up invite the client to reconnect, which suits a connection lost to silence,
  // unlike the 40xx refusals above.
  EXPECT_EQ(ws.closeCode(), 4201);
}

TEST(RealtimeDisabled, ConfigSaysSoAndAuthAnswers503) {
  auto o = Harness::defaults();
  // Set before the harness is built, because the options are passed to its constructor.
  o.realtimeEnabled = false;
  Harness h(o);
  auto u = h.user("Ольга");
  EXPECT_EQ(h.get("/communication/realtime", u.token).body["enabled"], false);
  // No socket is open, so the made-up id is merely well formed. The 503 shows that the disabled
  // state is reported ahead of the socket and room checks, which would give 403.
  auto r = h.post("/communication/broadcast/auth", u.token,
                  Json{{"socket_id", "1.2"}, {"channel_name", "private-chat.room.x"}});
  EXPECT_EQ(r.status, 503);
  EXPECT_FALSE(r.body["message"].get<std::string>().empty());
}

}  // namespace
