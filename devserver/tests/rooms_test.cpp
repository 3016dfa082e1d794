/*
 * Exercises the chat room endpoints over HTTP: creation, paging, messages, encrypted payloads,
 * unread counts, mutes, ranks, kicks and bans. Tests set up rooms, roles and accounts through the
 * harness, act with one account's token, then read the result back, often with another account's
 * token, to prove what was stored rather than merely echoed. Steps within a test build on each
 * other, since they share one room and one harness clock, so reordering them changes the expected
 * counts and statuses.
 */
#include "harness.h"

using namespace hvtest;

namespace {

class Rooms : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in declaration order, and the three
  // accounts below are created through it. GoogleTest builds a new fixture object for every test,
  // so no test sees another's accounts.
  Harness h;
  Account owner = h.user("Ольга Владелец");
  Account alice = h.user("Алиса");
  Account bob = h.user("Боб");

  // Returns the reply unchecked, so that tests can also assert refusals.
  Reply send(const std::string &room, const Account &who, const Json &body) {
    return h.post("/communication/rooms/" + room + "/messages", who.token, body);
  }
  std::int64_t sendText(const std::string &room, const Account &who, const std::string &text) {
    auto r = send(room, who, Json{{"body", text}});
    // EXPECT rather than ASSERT, because ASSERT macros return void and do not compile in a
    // function that returns a value.
    EXPECT_EQ(r.status, 201) << r.raw;
    return r.body["data"]["id"].get<std::int64_t>();
  }
  // The query carries its own leading question mark. The whole body is returned because callers
  // need both "data" and "meta".
  Json page(const std::string &room, const Account &who, const std::string &query = "") {
    auto r = h.get("/communication/rooms/" + room + "/messages" + query, who.token);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }
  // Gives a null Json when the account does not see the room, which is how a test checks that a
  // room is hidden.
  Json roomInList(const Account &who, const std::string &room) {
    const Reply list = h.get("/communication/rooms", who.token);
    for (const auto &r : list.body["data"])
      if (r["public_id"] == room) return r;
    return nullptr;
  }
};

TEST_F(Rooms, CreateListAndDetail) {
  auto created = h.post("/communication/rooms", owner.token,
                        Json{{"name", "  Клуб  "},
                             {"topic", nullptr},
                             {"encryption_mode", "e2e"},
                             {"max_members", 100},
                             {"members_can_invite", true}});
  ASSERT_EQ(created.status, 201) << created.raw;
  const Json room = created.body["data"];
  // The name was sent with two spaces on each side and comes back trimmed.
  EXPECT_EQ(room["name"], "Клуб");
  EXPECT_EQ(room["encryption_mode"], "e2e");
  EXPECT_EQ(room["is_e2e"], true);
  EXPECT_EQ(room["role"], "owner");
  EXPECT_EQ(room["members_can_invite"], true);
  EXPECT_EQ(room["can_moderate"], true);
  EXPECT_EQ(room["owner"]["id"], owner.id);
  const std::string id = room["public_id"];

  // Puts Alice into the room directly, without an invitation, so the room now has two members.
  h.setRole(id, alice, "moderator");
  auto detail = h.get("/communication/rooms/" + id, alice.token);
  ASSERT_EQ(detail.status, 200);
  EXPECT_EQ(detail.body["room"]["members_count"], 2);
  // Stops the test before the indexed reads below if the list is shorter. The owner is expected
  // first.
  ASSERT_EQ(detail.body["members"].size(), 2u);
  EXPECT_EQ(detail.body["members"][0]["role"], "owner");
  EXPECT_EQ(detail.body["members"][0]["role_label"], "Владелец");
  EXPECT_EQ(detail.body["members"][1]["role_label"], "Модератор");

  // Outsiders see neither the room nor its messages.
  EXPECT_TRUE(roomInList(bob, id).is_null());
  EXPECT_EQ(h.get("/communication/rooms/" + id, bob.token).status, 403);
  EXPECT_EQ(h.get("/communication/rooms/" + id + "/messages", bob.token).status, 403);
  // The payload has the form an e2e room takes, so the 403 comes from Bob not being a member and
  // not from validation, which answers 422.
  EXPECT_EQ(send(id, bob, Json{{"payload", Json{{"iv", "a"}, {"ct", "b"}}}}).status, 403);
}

TEST_F(Rooms, PagingIsNewestFirstWithHasMore) {
  const auto room = h.room(owner, "server", {alice});
  std::vector<std::int64_t> ids;
  // Even numbers are sent by the owner and odd ones by Alice; ids[i] is the id of message "m" + i,
  // oldest first.
  for (int i = 0; i < 60; ++i)
    ids.push_back(sendText(room, i % 2 ? alice : owner, "m" + std::to_string(i)));

  // Without a query the page holds 50 messages: ids[59] down to ids[10]. Ten older ones remain,
  // hence has_more.
  auto newest = page(room, alice);
  ASSERT_EQ(newest["data"].size(), 50u);
  EXPECT_EQ(newest["data"][0]["id"], ids[59]);
  EXPECT_EQ(newest["data"][49]["id"], ids[10]);
  EXPECT_EQ(newest["meta"]["has_more"], true);
  EXPECT_EQ(newest["meta"]["can_moderate"], false);

  // before_id is exclusive: ids[10] itself is left out, and ids[9] down to ids[0] make ten, so
  // nothing more remains.
  auto older = page(room, alice, "?before_id=" + std::to_string(ids[10]) + "&limit=50");
  ASSERT_EQ(older["data"].size(), 10u);
  EXPECT_EQ(older["data"][0]["id"], ids[9]);
  EXPECT_EQ(older["data"][9]["id"], ids[0]);
  EXPECT_EQ(older["meta"]["has_more"], false);

  // after_id is exclusive too, and the order stays newest first: 59, 58, 57, 56.
  auto newer = page(room, alice, "?after_id=" + std::to_string(ids[55]) + "&limit=50");
  ASSERT_EQ(newer["data"].size(), 4u);
  EXPECT_EQ(newer["data"][0]["id"], ids[59]);
  EXPECT_EQ(newer["data"][3]["id"], ids[56]);

  auto small = page(room, alice, "?limit=3");
  EXPECT_EQ(small["data"].size(), 3u);
  // Calls the harness directly because page() expects a 200.
  EXPECT_EQ(h.get("/communication/rooms/" + room + "/messages?limit=abc", alice.token).status, 422);
  EXPECT_EQ(page(room, owner)["meta"]["can_moderate"], true);
}

TEST_F(Rooms, MessageFieldsRepliesAndPermissions) {
  const auto room = h.room(owner, "server", {alice, bob});
  const auto first = sendText(room, alice, "Привет всем");
  auto reply = send(room, bob, Json{{"body", "  ответ @alice  "}, {"reply_to_id", first}});
  ASSERT_EQ(reply.status, 201);
  const Json m = reply.body["data"];
  EXPECT_EQ(m["body"], "ответ @alice");
  EXPECT_EQ(m["room_public_id"], room);
  EXPECT_EQ(m["user"]["id"], bob.id);
  EXPECT_EQ(m["user"]["name"], "Боб");
  EXPECT_EQ(m["is_e2e"], false);
  EXPECT_TRUE(m["payload"].is_null());
  // The reply embeds the id, author name and text of the message it answers.
  EXPECT_EQ(m["reply_to"]["id"], first);
  EXPECT_EQ(m["reply_to"]["user"], "Алиса");
  EXPECT_EQ(m["reply_to"]["body"], "Привет всем");
  EXPECT_TRUE(m["created_at"].get<std::string>().ends_with("Z"));
  EXPECT_TRUE(m["edited_at"].is_null());
  EXPECT_EQ(m["can_edit"], true);
  EXPECT_EQ(m["can_delete"], true);

  // Flags are computed for whoever reads the page.
  auto asAlice = page(room, alice)["data"];
  // Index 0 is Bob's reply, the newest message. Alice is neither its author nor a moderator.
  EXPECT_EQ(asAlice[0]["can_edit"], false);
  EXPECT_EQ(asAlice[0]["can_delete"], false);
  auto asOwner = page(room, owner)["data"];
  // Moderation rights cover deleting another member's message, but not rewriting it.
  EXPECT_EQ(asOwner[0]["can_edit"], false);
  EXPECT_EQ(asOwner[0]["can_delete"], true);

  const std::string path = "/communication/rooms/" + room + "/messages/" + std::to_string(first);
  // The rows run in order against the same message. The successful edit comes last, so the text
  // checked afterwards is the one it wrote.
  struct Case {
    const char *label;
    Account who;
    Json body;
    int status;
  } edits[] = {
      {"someone else's message", bob, Json{{"body", "взлом"}}, 403},
      {"empty text", alice, Json{{"body", "   "}}, 422},
      {"payload in a server room", alice, Json{{"payload", Json{{"iv", "a"}, {"ct", "b"}}}}, 422},
      {"own message", alice, Json{{"body", "Привет, исправлено"}}, 200},
  };
  for (const auto &c : edits) {
    SCOPED_TRACE(c.label);
    auto r = h.call("PATCH", path, c.body, c.who.token);
    EXPECT_EQ(r.status, c.status) << r.raw;
  }
  // Alice's message sits at index 1, behind Bob's newer reply.
  auto edited = page(room, alice)["data"][1];
  EXPECT_EQ(edited["body"], "Привет, исправлено");
  EXPECT_FALSE(edited["edited_at"].is_null());

  EXPECT_EQ(h.call("DELETE", path, nullptr, bob.token).status, 403);
  EXPECT_EQ(h.call("DELETE", path, nullptr, owner.token).status, 204);  // moderator deletes
  EXPECT_EQ(h.call("DELETE", path, nullptr, owner.token).status, 404);
  auto after = page(room, alice)["data"];
  ASSERT_EQ(after.size(), 1u);
  // Deleting a message keeps the replies to it; their reply_to turns null.
  EXPECT_TRUE(after[0]["reply_to"].is_null());

  // Alice may write here, so each 422 is about the body and not about permission.
  struct Bad {
    const char *label;
    Json body;
  } bad[] = {
      {"missing body", Json::object()},
      {"body not text", Json{{"body", 5}}},
      {"too long", Json{{"body", std::string(4001, 'a')}}},
      {"reply to unknown message", Json{{"body", "x"}, {"reply_to_id", 999999}}},
      {"reply_to_id not a number", Json{{"body", "x"}, {"reply_to_id", "first"}}},
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(b.label);
    EXPECT_EQ(send(room, alice, b.body).status, 422);
  }
}

TEST_F(Rooms, EncryptedRoomsStoreEnvelopesUntouched) {
  const auto room = h.room(owner, "e2e", {alice});
  // The unknown "extra" field, with a fraction, nesting and non-ASCII text, shows that the
  // envelope comes back whole and not reduced to known fields.
  const Json envelope{{"v", 1},
                      {"alg", "A256GCM"},
                      {"iv", "AAECAwQFBgcICQoL"},
                      {"ct", "c2VjcmV0LXRleHQtYW5kLXRhZw"},
                      {"extra", Json{{"nested", Json::array({1, 2.5, "три"})}}}};
  auto sent = send(room, alice, Json{{"payload", envelope}});
  ASSERT_EQ(sent.status, 201) << sent.raw;
  EXPECT_EQ(sent.body["data"]["payload"], envelope);
  EXPECT_TRUE(sent.body["data"]["body"].is_null());
  EXPECT_EQ(sent.body["data"]["is_e2e"], true);
  // Read by another member, so this checks the stored copy and not just the reply to the sender.
  EXPECT_EQ(page(room, owner)["data"][0]["payload"], envelope);

  // An e2e room refuses plain text, even next to a valid envelope, as well as a payload that is no
  // object or holds nothing but "v".
  EXPECT_EQ(send(room, alice, Json{{"body", "открытый текст"}}).status, 422);
  EXPECT_EQ(send(room, alice, Json{{"body", "x"}, {"payload", envelope}}).status, 422);
  EXPECT_EQ(send(room, alice, Json{{"payload", "not an object"}}).status, 422);
  EXPECT_EQ(send(room, alice, Json{{"payload", Json{{"v", 1}}}}).status, 422);
}

TEST_F(Rooms, UnreadCountsFollowMessagesAndReadMarks) {
  const auto room = h.room(owner, "server", {alice});
  sendText(room, owner, "раз");
  sendText(room, owner, "два");
  EXPECT_EQ(roomInList(alice, room)["unread_count"], 2);
  EXPECT_EQ(roomInList(owner, room)["unread_count"], 0);  // own messages never count
  sendText(room, alice, "моё");
  // Drops from 2 to 0 without a call to the read endpoint.
  EXPECT_EQ(roomInList(alice, room)["unread_count"], 0);  // writing into a room reads it
  EXPECT_EQ(roomInList(owner, room)["unread_count"], 1);
  EXPECT_EQ(roomInList(owner, room)["last_message"]["body"], "моё");
  EXPECT_EQ(h.post("/communication/rooms/" + room + "/read", owner.token).status, 204);
  EXPECT_EQ(roomInList(owner, room)["unread_count"], 0);
  sendText(room, alice, "ещё");
  sendText(room, alice, "и ещё");
  // Counts from the read mark: the two new messages, without Alice's earlier one.
  EXPECT_EQ(roomInList(owner, room)["unread_count"], 2);
  // A member who joins later starts with nothing unread.
  auto late = h.user("Опоздавший");
  h.setRole(room, late, "member");
  // Five messages are already in the room at this point.
  EXPECT_EQ(roomInList(late, room)["unread_count"], 0);
}

TEST_F(Rooms, MutesAreEnforcedAndExpire) {
  const auto room = h.room(owner, "server", {alice, bob});
  // One path serves both directions: POST mutes, DELETE lifts the mute.
  const std::string mute =
      "/communication/rooms/" + room + "/members/" + std::to_string(alice.id) + "/mute";
  EXPECT_EQ(h.post(mute, bob.token, Json{{"minutes", 60}}).status, 403);  // members cannot moderate
  EXPECT_EQ(h.post(mute, owner.token, Json{{"minutes", "long"}}).status, 422);
  auto muted = h.post(mute, owner.token, Json{{"minutes", 60}});
  ASSERT_EQ(muted.status, 200) << muted.raw;
  EXPECT_FALSE(muted.body["member"]["muted_until"].is_null());

  auto refused = send(room, alice, Json{{"body", "можно?"}});
  EXPECT_EQ(refused.status, 403);
  // Only part of the text is matched, so whatever else the message says is left open.
  EXPECT_NE(refused.body["message"].get<std::string>().find("Вы не можете писать"),
            std::string::npos);
  EXPECT_EQ(h.post("/communication/rooms/" + room + "/typing", alice.token).status, 403);

  // 61 minutes are 3660 seconds, one minute past the 3600 of the mute, so it has run out without
  // being lifted.
  h.advance(61 * 60);
  EXPECT_EQ(send(room, alice, Json{{"body", "снова пишу"}}).status, 201);

  ASSERT_EQ(h.post(mute, owner.token, Json{{"minutes", 60}}).status, 200);
  // The clock does not move here, so only the DELETE can have ended the second mute.
  ASSERT_EQ(h.call("DELETE", mute, nullptr, owner.token).status, 200);
  EXPECT_EQ(send(room, alice, Json{{"body", "размучена"}}).status, 201);
}

TEST_F(Rooms, ModerationRespectsRanks) {
  const auto room = h.room(owner, "server", {alice, bob});
  h.setRole(room, alice, "moderator");
  auto path = [&](const Account &target, const std::string &action) {
    return "/communication/rooms/" + room + "/members/" + std::to_string(target.id) + "/" + action;
  };
  // Order matters: the fourth row mutes Alice and the fifth has her mute Bob, which shows that a
  // muted moderator can still moderate. Muting oneself is a 422, while a target of equal or higher
  // rank gives 403.
  struct Case {
    const char *label;
    Account actor, target;
    int status;
  } cases[] = {
      {"moderator mutes the owner", alice, owner, 403},
      {"member mutes a moderator", bob, alice, 403},
      {"moderator mutes themselves", alice, alice, 422},
      {"owner mutes a moderator", owner, alice, 200},
      {"moderator mutes a member", alice, bob, 200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(h.post(path(c.target, "mute"), c.actor.token, Json{{"minutes", 5}}).status, c.status);
  }
  auto stranger = h.user("Чужой");
  // The account exists but is not in this room, hence 404 even for the owner.
  EXPECT_EQ(h.post(path(stranger, "mute"), owner.token, Json{{"minutes", 5}}).status, 404);
}

TEST_F(Rooms, KickAndBan) {
  const auto room = h.room(owner, "server", {alice, bob});
  ASSERT_EQ(
      h.post("/communication/rooms/" + room + "/members/" + std::to_string(alice.id) + "/kick",
             owner.token)
          .status,
      204);
  EXPECT_EQ(h.get("/communication/rooms/" + room + "/messages", alice.token).status, 403);
  // The owner and Bob remain.
  EXPECT_EQ(h.get("/communication/rooms/" + room, owner.token).body["members"].size(), 2u);

  // Refused because user_id is missing; the reason alone names nobody.
  EXPECT_EQ(
      h.post("/communication/rooms/" + room + "/bans", owner.token, Json{{"reason", "x"}}).status,
      422);
  auto ban = h.post("/communication/rooms/" + room + "/bans", owner.token,
                    Json{{"user_id", bob.id}, {"reason", "Модерация комнаты"}});
  ASSERT_EQ(ban.status, 201) << ban.raw;
  auto refused = h.get("/communication/rooms/" + room + "/messages", bob.token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["message"], "Вы заблокированы в этой комнате.");

  // An invitation cannot bring a banned member back.
  auto invite = h.admin("POST", "/rooms/" + room + "/invites", Json{{"max_uses", 5}});
  const std::string code = invite.body["code"];
  // Bob can still look at the invitation, and the preview tells him that he cannot use it.
  auto preview = h.get("/communication/invites/" + code, bob.token);
  EXPECT_EQ(preview.body["banned"], true);
  EXPECT_EQ(preview.body["redeemable"], false);
  // Alice redeems the same code below, so it is the ban that stops Bob and not the code.
  EXPECT_EQ(h.post("/communication/invites/" + code + "/redeem", bob.token).status, 403);
  // A kicked member may come back with one.
  EXPECT_EQ(h.post("/communication/invites/" + code + "/redeem", alice.token).status, 200);
  EXPECT_EQ(h.get("/communication/rooms/" + room + "/messages", alice.token).status, 200);
}

}  // namespace
