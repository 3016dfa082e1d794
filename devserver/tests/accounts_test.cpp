/*
 * Checks sign-in, tokens, access requests, preferences, the admin interface and error answers over
 * real HTTP requests. Accounts are prepared through the admin routes, then the tests act as those
 * users with their bearer tokens and compare status codes and JSON bodies. One test also opens the
 * server's database directly to see what was stored. Expected messages are in Russian, so a change
 * of wording on the server can break a test here.
 */
#include "harness.h"

#include "db.h"
#include "service.h"

using namespace hvtest;

namespace {

// GoogleTest builds a new fixture for each test, so each one gets its own Harness and its users
// don't leak into the next.
class Accounts : public ::testing::Test {
 protected:
  Harness h;
};

TEST_F(Accounts, LoginIssuesTokenThatMeAccepts) {
  // Created with capitals and signed in below in lower case: the address must match either way,
  // and /me must show the lower-case form.
  auto created = h.admin("POST", "/users",
                         Json{{"email", "Mila@Test.Halvarn"},
                              {"name", "Мила"},
                              {"password", "correct-horse"},
                              {"access", true}});
  ASSERT_EQ(created.status, 201) << created.raw;

  auto login = h.call("POST", "/auth/login",
                      Json{{"email", "mila@test.halvarn"},
                           {"password", "correct-horse"},
                           {"device_name", "windows-desktop"}});
  ASSERT_EQ(login.status, 200) << login.raw;
  const std::string token = login.body["token"];
  // A lower bound on token length, not the exact size, so the generator may change without
  // touching this test.
  EXPECT_GE(token.size(), 32u);
  EXPECT_EQ(login.body["user"]["name"], "Мила");
  EXPECT_EQ(login.body["communication_access"], true);

  auto me = h.get("/me", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"]["email"], "mila@test.halvarn");
  EXPECT_EQ(me.body["communication_access"], true);
  EXPECT_EQ(me.body["pending_access_request"], false);
  EXPECT_EQ(me.body["unread_notifications"], 0);
  EXPECT_EQ(me.body["settings"]["dnd"], false);

  // Secrets are stored only as hashes.
  auto &db = h.server().service().db();
  // Reads the row behind the API's back, since no answer would reveal how the password is kept.
  auto s = db.prepare("SELECT password_hash FROM users WHERE email = 'mila@test.halvarn'");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.text(0).find("correct-horse"), std::string::npos);
  EXPECT_TRUE(s.text(0).starts_with("pbkdf2_sha256$"));
  // Searches for the plain token in the hash column. Zero rows is the pass condition: a match
  // would mean the token had been stored unhashed.
  auto t = db.prepare("SELECT COUNT(*) FROM tokens WHERE token_hash = ?");
  t.bindAll(token);
  ASSERT_TRUE(t.step());
  EXPECT_EQ(t.i64(0), 0);

  // Logout ends that token only.
  auto second = h.call("POST", "/auth/login",
                       Json{{"email", "mila@test.halvarn"}, {"password", "correct-horse"}});
  EXPECT_EQ(h.post("/auth/logout", token).status, 204);
  EXPECT_EQ(h.get("/me", token).status, 401);
  EXPECT_EQ(h.get("/me", second.body["token"]).status, 200);
}

// Sign-in failures are answered as validation errors, with the message plus an errors object keyed
// by the input field.
TEST_F(Accounts, LoginFailuresAnswer422InRussian) {
  h.admin("POST", "/users",
          Json{{"email", "a@test.halvarn"}, {"name", "А"}, {"password", "password-a"}});
  // The field member names the key expected inside errors. A wrong password and an unknown address
  // are both filed under "email", so the key doesn't tell a caller which of the two was wrong.
  struct Case {
    const char *label;
    Json body;
    const char *field;
  } cases[] = {
      {"wrong password", Json{{"email", "a@test.halvarn"}, {"password", "nope-nope"}}, "email"},
      {"unknown e-mail", Json{{"email", "b@test.halvarn"}, {"password", "password-a"}}, "email"},
      {"missing e-mail", Json{{"password", "password-a"}}, "email"},
      {"missing password", Json{{"email", "a@test.halvarn"}}, "password"},
      {"e-mail not text", Json{{"email", 5}, {"password", "password-a"}}, "email"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    auto r = h.call("POST", "/auth/login", c.body);
    EXPECT_EQ(r.status, 422);
    // Stops here if the answer wasn't a JSON object, because the lookups below would throw on
    // another type.
    ASSERT_TRUE(r.body.is_object());
    EXPECT_FALSE(r.body["message"].get<std::string>().empty());
    EXPECT_TRUE(r.body["errors"].contains(c.field)) << r.raw;
  }
  auto wrong =
      h.call("POST", "/auth/login", Json{{"email", "a@test.halvarn"}, {"password", "nope-nope"}});
  EXPECT_EQ(wrong.body["message"], "Неверный e-mail или пароль.");
}

// Several paths name things that were never created, such as room "x" and invite "abc". They must
// still answer 401, which pins the token check ahead of the lookup that would give 404.
TEST_F(Accounts, EveryEndpointButLoginNeedsAToken) {
  const std::pair<const char *, const char *> endpoints[] = {
      {"GET", "/me"},
      {"PATCH", "/me/preferences"},
      {"POST", "/auth/logout"},
      {"POST", "/communication/access-request"},
      {"GET", "/communication/rooms"},
      {"POST", "/communication/rooms"},
      {"GET", "/communication/rooms/x/messages"},
      {"GET", "/communication/realtime"},
      {"POST", "/communication/broadcast/auth"},
      {"GET", "/communication/voice"},
      {"GET", "/communication/invites/abc"},
      {"GET", "/notifications"},
      {"POST", "/notifications/read-all"},
  };
  for (const auto &[method, path] : endpoints) {
    SCOPED_TRACE(std::string(method) + " " + path);
    // The empty string makes the harness leave out the Authorization header, while "not-a-token"
    // sends one the server doesn't know. Both must get the same answer.
    for (const std::string token : {"", "not-a-token"}) {
      auto r = h.call(method, path, nullptr, token);
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.body["message"], "Требуется вход в клуб.");
    }
  }
}

// Follows one person from no access, through a pending request, to access granted by an admin.
TEST_F(Accounts, AccessRequestAndGrant) {
  auto visitor = h.user("Гость", /*access=*/false);
  // Community endpoints are closed without access.
  for (const char *path :
       {"/communication/rooms", "/communication/voice", "/communication/realtime"}) {
    auto r = h.get(path, visitor.token);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_FALSE(r.body["message"].get<std::string>().empty());
  }
  // A number instead of text must be refused without being saved; the single entry expected in the
  // admin list below confirms that.
  auto bad = h.post("/communication/access-request", visitor.token, Json{{"message", 42}});
  EXPECT_EQ(bad.status, 422);

  auto req = h.post("/communication/access-request", visitor.token,
                    Json{{"message", "Пустите, пожалуйста"}});
  EXPECT_EQ(req.status, 201);
  EXPECT_EQ(h.get("/me", visitor.token).body["pending_access_request"], true);
  auto listed = h.admin("GET", "/access-requests");
  ASSERT_EQ(listed.body["data"].size(), 1u);
  EXPECT_EQ(listed.body["data"][0]["message"], "Пустите, пожалуйста");

  // The grant has to change two things at once, the access flag and the pending request, as
  // store::grantAccess does. The token issued before the grant keeps working and gains the new
  // rights without another sign-in.
  ASSERT_EQ(h.admin("POST", "/users/" + std::to_string(visitor.id) + "/access").status, 200);
  auto me = h.get("/me", visitor.token);
  EXPECT_EQ(me.body["communication_access"], true);
  EXPECT_EQ(me.body["pending_access_request"], false);
  EXPECT_EQ(h.get("/communication/rooms", visitor.token).status, 200);
  // A member with access has nothing to request.
  EXPECT_EQ(h.post("/communication/access-request", visitor.token, Json{{"message", "ещё"}}).status,
            422);
}

TEST_F(Accounts, DoNotDisturbPreference) {
  auto u = h.user("Дина");
  auto on = h.call("PATCH", "/me/preferences", Json{{"dnd", true}}, u.token);
  ASSERT_EQ(on.status, 200);
  EXPECT_EQ(on.body["settings"]["dnd"], true);
  EXPECT_EQ(h.get("/me", u.token).body["settings"]["dnd"], true);
  // The text "yes" isn't a boolean and must be refused. The read that follows shows the earlier
  // true survived the failed change.
  EXPECT_EQ(h.call("PATCH", "/me/preferences", Json{{"dnd", "yes"}}, u.token).status, 422);
  EXPECT_EQ(h.get("/me", u.token).body["settings"]["dnd"], true);
}

// Goes through call with the full path, because admin would add the secret header by itself. The
// password has exactly eight characters, the shortest createUser accepts.
TEST_F(Accounts, AdminInterfaceNeedsTheSecret) {
  auto r = h.call("POST", "/_admin/users",
                  Json{{"email", "x@test.halvarn"}, {"name", "X"}, {"password", "12345678"}});
  EXPECT_EQ(r.status, 403);
  auto dup1 = h.admin("POST", "/users",
                      Json{{"email", "d@test.halvarn"}, {"name", "D"}, {"password", "12345678"}});
  // Differs from the first address only in the capital D, so it must count as a duplicate.
  auto dup2 = h.admin("POST", "/users",
                      Json{{"email", "D@test.halvarn"}, {"name", "D"}, {"password", "12345678"}});
  EXPECT_EQ(dup1.status, 201);
  EXPECT_EQ(dup2.status, 422);
}

// Stands outside the fixture because the options have to change before the server starts. With an
// empty secret the answer is 404 instead of the 403 given for a missing header, so the routes look
// absent.
TEST(AdminDisabled, NoAdminRoutesWithoutSecret) {
  auto o = Harness::defaults();
  o.adminSecret.clear();
  Harness h(o);
  auto r = h.call("POST", "/_admin/users",
                  Json{{"email", "x@test.halvarn"}, {"name", "X"}, {"password", "12345678"}});
  EXPECT_EQ(r.status, 404);
}

// Separates the kinds of failure: text that isn't JSON gives 400, JSON with unusable content 422,
// an unknown path or room 404, and a known path with the wrong method 405.
TEST_F(Accounts, BadRequestsGetJsonAnswers) {
  auto u = h.user("Ева");
  struct Case {
    const char *label;
    const char *method;
    const char *path;
    // Sent byte for byte, which is the only way to deliver broken JSON such as an unclosed object.
    // An empty string means no body at all.
    std::string raw;
    int status;
  } cases[] = {
      {"malformed JSON", "POST", "/communication/rooms", "{\"name\": ", 400},
      {"JSON array body", "POST", "/communication/rooms", "[1,2]", 422},
      {"name of wrong type", "POST", "/communication/rooms", R"({"name": 12})", 422},
      {"max_members not a number", "POST", "/communication/rooms",
       R"({"name": "A", "max_members": "many"})", 422},
      {"unknown encryption mode", "POST", "/communication/rooms",
       R"({"name": "A", "encryption_mode": "rot13"})", 422},
      {"unknown room", "GET", "/communication/rooms/nope", "", 404},
      {"unknown room messages", "POST", "/communication/rooms/nope/messages", R"({"body": "hi"})",
       404},
      {"unknown voice room", "GET", "/communication/voice/nope", "", 404},
      {"unknown route", "GET", "/communication/nothing-here", "", 404},
      {"wrong method", "DELETE", "/communication/rooms", "", 405},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    auto r = h.call(c.method, c.path, nullptr, u.token, c.raw);
    EXPECT_EQ(r.status, c.status) << r.raw;
    ASSERT_TRUE(r.body.is_object()) << r.raw;
    // Falls back to an empty string when the key is missing, so the Cyrillic check below reports a
    // failure instead of an exception ending the test.
    const std::string message = r.body.value("message", "");
    // Russian text: at least one Cyrillic letter (UTF-8 lead byte 0xD0 or 0xD1).
    EXPECT_NE(message.find_first_of("\xD0\xD1"), std::string::npos) << message;
  }
  // The server still serves after all of that.
  EXPECT_EQ(h.get("/me", u.token).status, 200);
}

}  // namespace
