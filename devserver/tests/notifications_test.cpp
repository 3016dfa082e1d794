/*
 * Checks how chat messages turn into notifications, by posting as one account and reading the
 * lists of others over HTTP. Each test starts its own harness, so the totals count just the
 * messages it sends. Read state is kept per recipient, and the unread counter appears both in the
 * list's meta and in the profile, where the two must agree.
 */
#include "harness.h"

using namespace hvtest;

namespace {

// The reader belongs to both rooms and Zoya to one, so after one message in each room they hold
// two and one unread notifications.
TEST(Notifications, EveryMessageNotifiesTheOtherMembers) {
  Harness h;
  auto owner = h.user("Ольга");
  auto reader = h.user("Пётр");
  // Created through the admin endpoint because the mention below needs a known username, which the
  // harness's user() has no parameter for.
  auto named = h.admin("POST", "/users",
                       Json{{"email", "zoya@test.halvarn"},
                            {"name", "Зоя"},
                            {"username", "zoya"},
                            {"password", "password-z"},
                            {"access", true},
                            {"issue_token", true}});
  // Aggregate initialisation follows the field order of Account: id, token, name, email.
  Account zoya{named.body["user"]["id"], named.body["token"], "Зоя", "zoya@test.halvarn"};
  const auto room = h.room(owner, "server", {reader, zoya}, "Гостиная");
  const auto secret = h.room(owner, "e2e", {reader}, "Тайник");

  auto sent = h.post("/communication/rooms/" + room + "/messages", owner.token,
                     Json{{"body", "Привет, @zoya!"}});
  ASSERT_EQ(sent.status, 201);
  // The server resolves @zoya in the text to a user id, so clients receive ids and not names.
  EXPECT_EQ(sent.body["data"]["mentions"], Json::array({zoya.id}));
  // An encrypted room takes a payload object in place of a text body; the values here are
  // placeholders.
  ASSERT_EQ(h.post("/communication/rooms/" + secret + "/messages", owner.token,
                   Json{{"payload", Json{{"v", 1}, {"alg", "A256GCM"}, {"iv", "x"}, {"ct", "y"}}}})
                .status,
            201);

  EXPECT_EQ(h.get("/notifications?page=1", owner.token).body["meta"]["total"],
            0);  // never to the sender
  auto list = h.get("/notifications?page=1", reader.token);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["data"].size(), 2u);
  EXPECT_EQ(list.body["meta"]["unread"], 2);
  EXPECT_EQ(list.body["meta"]["total"], 2);
  EXPECT_EQ(list.body["meta"]["last_page"], 1);
  const Json encrypted = list.body["data"][0];  // newest first
  EXPECT_EQ(encrypted["type"], "chat_message");
  EXPECT_EQ(encrypted["title"], "Тайник");
  // The server has no plain text to quote, so the notification carries a fixed phrase, while the
  // ordinary room's one below repeats the message.
  EXPECT_EQ(encrypted["body"], "Зашифрованное сообщение");
  EXPECT_EQ(encrypted["is_e2e"], true);
  EXPECT_EQ(encrypted["room_public_id"], secret);
  EXPECT_TRUE(encrypted["read_at"].is_null());
  const Json plain = list.body["data"][1];
  EXPECT_EQ(plain["title"], "Гостиная");
  EXPECT_EQ(plain["body"], "Привет, @zoya!");
  EXPECT_EQ(plain["message_id"], sent.body["data"]["id"]);
  EXPECT_EQ(plain["mentioned_user_ids"], Json::array({zoya.id}));
  EXPECT_EQ(h.get("/me", reader.token).body["unread_notifications"], 2);

  // Marking one read, someone else's, and all.
  const std::string one =
      "/notifications/" + std::to_string(plain["id"].get<std::int64_t>()) + "/read";
  // Another member's notification answers 404, as if it did not exist. Trying this first also
  // leaves the item unread for the reader's own attempt.
  EXPECT_EQ(h.post(one, zoya.token).status, 404);
  EXPECT_EQ(h.post(one, reader.token).status, 200);
  auto afterOne = h.get("/notifications?page=1", reader.token);
  EXPECT_EQ(afterOne.body["meta"]["unread"], 1);
  // Index 1 is still the plain message, as marking it read does not reorder the list.
  EXPECT_FALSE(afterOne.body["data"][1]["read_at"].is_null());
  EXPECT_EQ(h.post("/notifications/read-all", reader.token).status, 200);
  EXPECT_EQ(h.get("/me", reader.token).body["unread_notifications"], 0);
  // The reader's read-all leaves Zoya's single notification unread.
  EXPECT_EQ(h.get("/me", zoya.token).body["unread_notifications"], 1);
  EXPECT_EQ(h.post("/notifications/abc/read", reader.token).status, 404);
}

// 25 messages at 20 per page make two pages, the second holding 5.
TEST(Notifications, PagesCountTheWholeList) {
  Harness h;
  auto owner = h.user("Ольга");
  auto reader = h.user("Пётр");
  const auto room = h.room(owner, "server", {reader});
  for (int i = 0; i < 25; ++i)
    h.post("/communication/rooms/" + room + "/messages", owner.token,
           Json{{"body", "n" + std::to_string(i)}});
  auto first = h.get("/notifications?page=1", reader.token);
  EXPECT_EQ(first.body["data"].size(), 20u);
  EXPECT_EQ(first.body["meta"]["total"], 25);
  EXPECT_EQ(first.body["meta"]["last_page"], 2);
  // The meta figures cover the whole list: 25 unread, although this page carries 20 items.
  EXPECT_EQ(first.body["meta"]["unread"], 25);
  // Bodies run from n0 to n24, so the newest comes first.
  EXPECT_EQ(first.body["data"][0]["body"], "n24");
  EXPECT_EQ(h.get("/notifications?page=2", reader.token).body["data"].size(), 5u);
}

}  // namespace
