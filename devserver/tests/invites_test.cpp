/*
 * Drives the invite and pulse endpoints over HTTP against a server started inside the test
 * process. A code is created by a room's owner, previewed through the shared invite path by
 * another account, then redeemed to gain entry to the room. Pulses are created, polled and revoked
 * through their own paths, but they are previewed and redeemed like invites. Expiry is reached by
 * moving the server's time with advance(), so the order of creating, advancing and redeeming
 * decides what a test proves.
 */
#include "harness.h"

using namespace hvtest;

namespace {

// GoogleTest builds a new fixture for each test, so codes, uses and advanced time from one test do
// not reach the next.
class Invites : public ::testing::Test {
 protected:
  // Must stay above the accounts: members initialise in declaration order, and the accounts are
  // created through this harness.
  Harness h;
  Account owner = h.user("Ольга");
  Account guest = h.user("Гость");
  Account other = h.user("Другой");
};

TEST_F(Invites, PreviewAndRedeemUntilUsedUp) {
  const auto room = h.room(owner, "e2e", {}, "Закрытый клуб");
  // One permitted use means the guest's redemption below exhausts the code, which the later checks
  // depend on.
  auto made =
      h.post("/communication/rooms/" + room + "/invites", owner.token, Json{{"max_uses", 1}});
  // An ASSERT stops the test here, before the code is read from a body that may hold an error
  // instead.
  ASSERT_EQ(made.status, 201) << made.raw;
  const std::string code = made.body["invite"]["code"];
  EXPECT_GE(code.size(), 8u);

  auto preview = h.get("/communication/invites/" + code, guest.token);
  ASSERT_EQ(preview.status, 200);
  EXPECT_EQ(preview.body["code"], code);
  EXPECT_EQ(preview.body["room_type"], "chat");
  EXPECT_EQ(preview.body["room"]["public_id"], room);
  EXPECT_EQ(preview.body["room"]["name"], "Закрытый клуб");
  EXPECT_EQ(preview.body["room"]["is_e2e"], true);
  EXPECT_EQ(preview.body["room"]["owner"]["name"], "Ольга");
  EXPECT_EQ(preview.body["role"], "member");
  EXPECT_EQ(preview.body["max_uses"], 1);
  // Previewing does not consume a use: the counter is still 0 here and reaches 1 after the
  // redemption.
  EXPECT_EQ(preview.body["uses"], 0);
  EXPECT_EQ(preview.body["redeemable"], true);
  EXPECT_EQ(preview.body["already_member"], false);
  EXPECT_EQ(preview.body["closed"], false);

  auto redeemed = h.post("/communication/invites/" + code + "/redeem", guest.token);
  ASSERT_EQ(redeemed.status, 200) << redeemed.raw;
  EXPECT_EQ(redeemed.body["room_type"], "chat");
  EXPECT_EQ(redeemed.body["room_public_id"], room);
  EXPECT_EQ(redeemed.body["room_name"], "Закрытый клуб");
  // Reading the room shows that redemption really added the guest, beyond what its reply says.
  EXPECT_EQ(h.get("/communication/rooms/" + room, guest.token).status, 200);

  // The same spent code is now viewed from two sides: the guest is told of the existing
  // membership, while the outsider below sees a closed code with 1 of 1 uses taken.
  auto again = h.get("/communication/invites/" + code, guest.token);
  EXPECT_EQ(again.body["already_member"], true);
  EXPECT_EQ(again.body["redeemable"], false);
  auto closed = h.get("/communication/invites/" + code, other.token);
  EXPECT_EQ(closed.body["closed"], true);
  EXPECT_EQ(closed.body["uses"], 1);
  // A known but exhausted code answers 410, while a code that does not exist answers 404, so
  // clients can tell the two apart.
  EXPECT_EQ(h.post("/communication/invites/" + code + "/redeem", other.token).status, 410);
  EXPECT_EQ(h.get("/communication/invites/unknown-code", guest.token).status, 404);
}

TEST_F(Invites, WhoMayInviteAndExpiry) {
  const auto room = h.room(owner, "server", {guest});
  // The guest is in this room as a plain member, so the 403 concerns the right to invite, not
  // missing membership. The pulse endpoint keeps the same rule.
  EXPECT_EQ(h.post("/communication/rooms/" + room + "/invites", guest.token).status, 403);
  EXPECT_EQ(
      h.post("/communication/rooms/" + room + "/pulse", guest.token, Json{{"ttl_minutes", 15}})
          .status,
      403);
  // Zero uses is rejected as invalid input rather than taken to mean unlimited.
  EXPECT_EQ(h.post("/communication/rooms/" + room + "/invites", owner.token, Json{{"max_uses", 0}})
                .status,
            422);

  // Three uses are allowed and none is taken, so expiry is the one reason left for this code to
  // close.
  auto made = h.post("/communication/rooms/" + room + "/invites", owner.token,
                     Json{{"max_uses", 3}, {"expires_in_minutes", 10}, {"role", "moderator"}});
  ASSERT_EQ(made.status, 201);
  const std::string code = made.body["invite"]["code"];
  // 11 * 60 = 660 seconds, one minute past the 10-minute (600-second) lifetime.
  h.advance(11 * 60);
  auto preview = h.get("/communication/invites/" + code, other.token);
  EXPECT_EQ(preview.body["closed"], true);
  EXPECT_EQ(preview.body["redeemable"], false);
  EXPECT_EQ(h.post("/communication/invites/" + code + "/redeem", other.token).status, 410);
}

// Follows one pulse from waiting through opened to redeemed, then makes separate pulses for expiry
// and revocation, because a redeemed one cannot show those endings.
TEST_F(Invites, PulseLifecycle) {
  const auto room = h.room(owner, "server", {}, "Пульсар");
  auto made =
      h.post("/communication/rooms/" + room + "/pulse", owner.token, Json{{"ttl_minutes", 15}});
  ASSERT_EQ(made.status, 201) << made.raw;
  const Json pulse = made.body["pulse"];
  const std::string code = pulse["code"];
  EXPECT_EQ(pulse["deep_link"], "halvarn://pulse/" + code);
  EXPECT_TRUE(pulse["url"].get<std::string>().ends_with("/p/" + code)) << pulse["url"];
  EXPECT_EQ(pulse["ttl_minutes"], 15);
  // 15 minutes * 60 = 900 seconds, read from the creation reply before any time is advanced.
  EXPECT_EQ(pulse["seconds_left"], 900);
  EXPECT_EQ(pulse["room"]["public_id"], room);
  EXPECT_EQ(pulse["room"]["name"], "Пульсар");

  // Queries the server again on each call, so successive checks see state changes. The return type
  // is a Json value, so the result outlives the temporary reply.
  auto status = [&] {
    return h.get("/communication/pulse/" + code + "/status", owner.token).body["pulse"];
  };
  EXPECT_EQ(status()["status"], "waiting");
  // The guest has not joined yet, and progress of the pulse is not shown to such an account.
  EXPECT_EQ(h.get("/communication/pulse/" + code + "/status", guest.token).status, 403);

  // The guest's preview is what moves the pulse to opened. The owner's earlier status request left
  // it waiting, so polling does not count as opening.
  ASSERT_EQ(h.get("/communication/invites/" + code, guest.token).status, 200);
  EXPECT_EQ(status()["status"], "opened");
  EXPECT_EQ(status()["opened_count"], 1);

  ASSERT_EQ(h.post("/communication/invites/" + code + "/redeem", guest.token).status, 200);
  const Json done = status();
  EXPECT_EQ(done["status"], "redeemed");
  EXPECT_EQ(done["redeemed_by"]["name"], "Гость");
  EXPECT_EQ(h.post("/communication/invites/" + code + "/redeem", other.token).status,
            410);  // one use only

  auto expiring =
      h.post("/communication/rooms/" + room + "/pulse", owner.token, Json{{"ttl_minutes", 15}});
  const std::string late = expiring.body["pulse"]["code"];
  // 15 * 60 + 1 = 901 seconds, one second beyond the lifetime.
  h.advance(15 * 60 + 1);
  EXPECT_EQ(h.get("/communication/pulse/" + late + "/status", owner.token).body["pulse"]["status"],
            "expired");
  EXPECT_EQ(h.post("/communication/invites/" + late + "/redeem", other.token).status, 410);

  // Created after the time jump, so its 15 minutes start from the advanced time and it is still
  // live when revoked.
  auto revoking =
      h.post("/communication/rooms/" + room + "/pulse", owner.token, Json{{"ttl_minutes", 15}});
  const std::string revoked = revoking.body["pulse"]["code"];
  EXPECT_EQ(h.call("DELETE", "/communication/pulse/" + revoked, nullptr, owner.token)
                .body["pulse"]["status"],
            "revoked");
  EXPECT_EQ(h.get("/communication/invites/" + revoked, other.token).body["closed"], true);
}

// Redeeming either kind of code must grant club access as well as room membership, and settle a
// pending access request.
TEST_F(Invites, RedeemingLetsAMemberWithoutAccessIntoTheClub) {
  const auto room = h.room(owner, "server", {}, "Прихожая");
  // Both codes are single-use and made before the loop, so each is spent by its own visitor.
  const std::string invite =
      h.post("/communication/rooms/" + room + "/invites", owner.token, Json{{"max_uses", 1}})
          .body["invite"]["code"];
  const std::string pulse =
      h.post("/communication/rooms/" + room + "/pulse", owner.token, Json{{"ttl_minutes", 15}})
          .body["pulse"]["code"];
  for (const auto &[label, code] : {std::pair{"invite", invite}, std::pair{"pulse", pulse}}) {
    SCOPED_TRACE(label);
    const Account visitor = h.user(std::string("Новичок ") + label, /*access=*/false);
    // Filed before redeeming, so the later check can show that redemption clears a request that
    // was really pending.
    ASSERT_EQ(
        h.post("/communication/access-request", visitor.token, Json{{"message", "Меня пригласили"}})
            .status,
        201);
    // Establishes that the visitor is shut out beforehand; otherwise the access seen later would
    // prove nothing.
    EXPECT_EQ(h.get("/communication/rooms", visitor.token).status, 403);

    // Previewing has to work without club access, since an invited newcomer starts from here.
    auto preview = h.get("/communication/invites/" + code, visitor.token);
    ASSERT_EQ(preview.status, 200) << preview.raw;
    EXPECT_EQ(preview.body["redeemable"], true);
    auto redeemed = h.post("/communication/invites/" + code + "/redeem", visitor.token);
    ASSERT_EQ(redeemed.status, 200) << redeemed.raw;
    EXPECT_EQ(redeemed.body["room_public_id"], room);

    auto me = h.get("/me", visitor.token);
    EXPECT_EQ(me.body["communication_access"], true);
    EXPECT_EQ(me.body["pending_access_request"], false);
    EXPECT_EQ(h.get("/communication/rooms/" + room, visitor.token).status, 200);
  }
  // Kept in a variable: a range-for over a member of a temporary would read freed memory.
  auto requests = h.admin("GET", "/access-requests");
  // No admin call in this test approves anything, so an approved status comes from the
  // redemptions.
  for (const auto &request : requests.body["data"]) EXPECT_EQ(request["status"], "approved");

  // A used-up code lets nobody in.
  const Account late = h.user("Опоздавший", /*access=*/false);
  // The first loop pass spent this invite. The refusal must also leave the account's access
  // unchanged, which the next line checks.
  EXPECT_EQ(h.post("/communication/invites/" + invite + "/redeem", late.token).status, 410);
  EXPECT_EQ(h.get("/me", late.token).body["communication_access"], false);
}

// Voice rooms create invites under their own path but share the preview and redeem endpoints,
// where room_type tells the client which kind of room it joins.
TEST_F(Invites, VoiceRoomInvites) {
  auto voice = h.post(
      "/communication/voice", owner.token,
      Json{{"name", "Эфир"}, {"topic", nullptr}, {"max_participants", 12}, {"is_e2e", false}});
  ASSERT_EQ(voice.status, 201);
  const std::string room = voice.body["data"]["public_id"];
  auto made =
      h.post("/communication/voice/" + room + "/invites", owner.token, Json{{"max_uses", 2}});
  ASSERT_EQ(made.status, 201);
  const std::string code = made.body["invite"]["code"];
  EXPECT_EQ(h.get("/communication/invites/" + code, guest.token).body["room_type"], "voice");
  auto redeemed = h.post("/communication/invites/" + code + "/redeem", guest.token);
  EXPECT_EQ(redeemed.body["room_type"], "voice");
  EXPECT_EQ(redeemed.body["room_name"], "Эфир");
  EXPECT_EQ(h.get("/communication/voice/" + room, guest.token).status, 200);
}

}  // namespace
