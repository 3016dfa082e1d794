// The application root against the development service and a real keyring: the home screen
// chosen from the sign-in state, invitation links and the pending invitation, toast clicks.
#include "app_root_fixture.h"
#include "core/config.h"
#include "devserver.h"
#include "memory_secure_store.h"
#include "scripted_http_server.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace std::chrono_literals;
using Home = HvApp::Screen;
using test::DevServer;
using test::Keyring;
using test::RootRun;
using test::wait;
using test::waitUntil;

std::optional<QUrl> link(const char *text) {
  return AppConfig::parseInviteUri(QString::fromUtf8(text));
}

// The first argument that yields a code wins; its key comes from the same link.
TEST(InitialInvite, FromArguments) {
  struct Case {
    const char *name;
    QStringList arguments;
    InitialInvite expected;
  };
  const auto code = [](const char *c, std::optional<QString> key = std::nullopt) {
    return InitialInvite{QString::fromUtf8(c), std::move(key)};
  };
  const Case cases[] = {
      {"no arguments", {}, {}},
      {"first link wins",
       {"--verbose", "halvarn://invite/AbC123xy#k=a%2Bb", "halvarn://invite/Second99#k=x"},
       code("AbC123xy", "a+b")},
      {"bare code", {"ABCD1234"}, code("ABCD1234")},
      {"seven characters are no code", {"ABC1234", "halvarn://pulse/Pulse777"}, code("Pulse777")},
      {"web link after a non-invite",
       {"abc-1234", "https://halvarn.example/invite/Web12345#k=key"},
       code("Web12345", "key")},
      {"web link with p segment", {"https://halvarn.example/p/Short999"}, code("Short999")},
      {"another host is skipped", {"halvarn://room/Room1234", "ABCDEFGH"}, code("ABCDEFGH")},
      {"empty code is skipped",
       {"https://halvarn.example/invite/", "halvarn://invite/", "ZZZZ9999"},
       code("ZZZZ9999")},
      {"empty key is no key", {"halvarn://invite/Code1234#k="}, code("Code1234")},
      {"nothing that invites",
       {"mailto:a@b.c", "--api-base-url=https://x/api", "halvarn://room/x"},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const InitialInvite found = initialInviteFrom(c.arguments);
    EXPECT_EQ(found.code, c.expected.code);
    EXPECT_EQ(found.key, c.expected.key);
  }
}

// The home screen for each sign-in state; a loading state keeps what was shown.
TEST(HomeScreen, ChosenFromSignInState) {
  using Value = AsyncValue<AuthState>;
  AuthState signedOut;
  AuthState noAccess;
  noAccess.status = AuthStatus::NoAccess;
  AuthState member;
  member.status = AuthStatus::Authenticated;
  const auto failure = std::make_exception_ptr(std::runtime_error("keyring locked"));
  struct Case {
    const char *name;
    Value state;
    Home shown;
    Home expected;
  };
  const Case cases[] = {
      {"first check running", Value::loading(), Home::Splash, Home::Splash},
      {"sign-in running after signed out", Value::loading().keepingValueOf(Value::data(signedOut)),
       Home::Login, Home::Login},
      {"loading after no access", Value::loading().keepingValueOf(Value::data(noAccess)),
       Home::Access, Home::Access},
      {"loading after signed in", Value::loading().keepingValueOf(Value::data(member)), Home::Shell,
       Home::Shell},
      {"retry after an error", Value::loading(), Home::Login, Home::Login},
      {"error", Value::error(failure), Home::Splash, Home::Login},
      {"error keeping a value", Value::error(failure).keepingValueOf(Value::data(member)),
       Home::Shell, Home::Login},
      {"signed out", Value::data(signedOut), Home::Splash, Home::Login},
      {"no access", Value::data(noAccess), Home::Login, Home::Access},
      {"signed in", Value::data(member), Home::Login, Home::Shell},
      {"signed out again", Value::data(signedOut), Home::Shell, Home::Login},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HvApp::homeFor(c.state, c.shown), c.expected);
  }
}

TEST_F(AppRoot, HomeFollowsTheStoredSignIn) {
  struct Case {
    const char *name;
    std::optional<QString> token;
    Home home;
  };
  const Case cases[] = {
      {"no token", std::nullopt, Home::Login},
      {"member", member.token, Home::Shell},
      {"visitor without access", visitor.token, Home::Access},
      {"rejected token", QStringLiteral("not-a-token"), Home::Login},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.token) keyring.put(SecureKeys::kAuthToken, *c.token);
    RootRun run(api(), keyring.store);
    EXPECT_EQ(run.home(), Home::Splash);
    ASSERT_TRUE(run.settled());
    EXPECT_EQ(run.home(), c.home);
    wait(keyring.store.remove(SecureKeys::kAuthToken));
  }
}

TEST_F(AppRoot, SignInKeepsTheLoginScreenUntilItEnds) {
  RootRun run(api(), keyring.store);
  ASSERT_TRUE(run.settled());
  ASSERT_EQ(run.home(), Home::Login);
  QSignalSpy homes(run.app.get(), &HvApp::homeChanged);

  auto failing = run.auth().login(member.email, QStringLiteral("wrong password"));
  EXPECT_TRUE(run.auth().isLoading());
  EXPECT_EQ(run.home(), Home::Login);
  EXPECT_ANY_THROW(wait(std::move(failing)));
  EXPECT_EQ(run.home(), Home::Login);
  EXPECT_EQ(homes.count(), 0);

  auto signingIn = run.auth().login(member.email, member.password);
  EXPECT_EQ(run.home(), Home::Login);
  wait(std::move(signingIn));
  EXPECT_EQ(run.home(), Home::Shell);
  wait(run.auth().logout());
  EXPECT_EQ(run.home(), Home::Login);
}

// An unreadable token leaves the sign-in state in error: the sign-in screen, also while the
// failed check is retried.
TEST_F(AppRoot, FailedCheckShowsLoginAlsoWhileRetried) {
  test::MemorySecureStore store;
  store.failing = true;
  RootRun run(api(), store);
  ASSERT_TRUE(run.settled());
  ASSERT_TRUE(run.auth().hasError());
  EXPECT_EQ(run.home(), Home::Login);
  QSignalSpy homes(run.app.get(), &HvApp::homeChanged);
  QList<Home> shown;
  QObject::connect(&run.auth(), &NotifierBase::stateChanged, [&] { shown << run.home(); });
  run.clock.advance(200ms);
  ASSERT_EQ(run.auth().failedBuilds(), 2) << "the check ran again";
  EXPECT_EQ(shown, (QList<Home>{Home::Login, Home::Login}));  // while loading, then failed
  EXPECT_EQ(homes.count(), 0);
}

// Where a link opens at once, where it waits for a sign-in, and what it leaves in the store.
TEST_F(AppRoot, LinkHandling) {
  struct Case {
    const char *name;
    std::optional<QString> token;
    std::optional<QUrl> uri;
    QStringList opened;                  // invite screens asked for at once, "code|key"
    std::optional<QString> pendingCode;  // in memory and in the store
    std::optional<QString> pendingKey;
  };
  const Case cases[] = {
      {"member: opens at once",
       member.token,
       link("halvarn://invite/Open1234#k=k%2B1"),
       {"Open1234|k+1"},
       std::nullopt,
       std::nullopt},
      {"no access: opens at once",
       visitor.token,
       link("https://halvarn.example/invite/Vis12345"),
       {"Vis12345|"},
       std::nullopt,
       std::nullopt},
      {"signed out: waits",
       std::nullopt,
       link("halvarn://pulse/Wait1234#k=s%20k"),
       {},
       "Wait1234",
       "s k"},
      {"signed out, no key", std::nullopt, link("QWERTY12"), {}, "QWERTY12", std::nullopt},
      {"not an invitation",
       member.token,
       QUrl("halvarn://room/Room1234"),
       {},
       std::nullopt,
       std::nullopt},
      {"no link", std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt},
      {"web link without code",
       std::nullopt,
       QUrl("https://halvarn.example/about"),
       {},
       std::nullopt,
       std::nullopt},
      {"empty code", std::nullopt, QUrl("halvarn://invite/Code/"), {}, std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.token) keyring.put(SecureKeys::kAuthToken, *c.token);
    {
      RootRun run(api(), keyring.store);
      ASSERT_TRUE(run.settled());
      run.app->handleUri(c.uri);
      // Opening is the direct answer to the link: no frame passes.
      EXPECT_EQ(run.invitesAsked(), c.opened);
      EXPECT_EQ(run.app->pendingCode(), c.pendingCode);
      EXPECT_EQ(run.app->pendingKey(), c.pendingKey);
      RootRun::drain();
      EXPECT_EQ(run.invitesAsked(), c.opened);
      // The code is written last.
      if (c.pendingCode) {
        EXPECT_TRUE(waitUntil(
            [&] { return keyring.get(SecureKeys::kPendingInviteCode) == c.pendingCode; }));
      }
    }
    EXPECT_EQ(keyring.get(SecureKeys::kPendingInviteCode), c.pendingCode);
    if (c.pendingCode) {
      EXPECT_EQ(keyring.get(SecureKeys::pendingE2eKey(*c.pendingCode)), c.pendingKey);
      wait(keyring.store.remove(SecureKeys::pendingE2eKey(*c.pendingCode)));
    }
    wait(keyring.store.remove(SecureKeys::kPendingInviteCode));
    wait(keyring.store.remove(SecureKeys::kAuthToken));
  }
}

// A link that arrives before the stored sign-in is confirmed waits; the invite screen opens
// once the check ends signed in, after the frame, with the key the link carried.
TEST_F(AppRoot, LinkDuringTheFirstCheckOpensAfterIt) {
  test::ScriptedHttpServer server;
  test::ScriptedHttpServer::Respond answerMe;
  server.setDeferredHandler(
      [&](const test::HttpRequest &, test::ScriptedHttpServer::Respond respond) {
        answerMe = std::move(respond);
      });
  keyring.put(SecureKeys::kAuthToken, QStringLiteral("token"));
  RootRun run(server.baseUrl(), keyring.store);
  ASSERT_TRUE(waitUntil([&] { return bool(answerMe); }));
  EXPECT_EQ(run.home(), Home::Splash);
  run.app->handleUri(link("halvarn://invite/Early123#k=key"));
  RootRun::drain();
  EXPECT_TRUE(run.invitesAsked().isEmpty());
  EXPECT_EQ(run.app->pendingCode(), QStringLiteral("Early123"));

  // Runs right after the root has followed each published state.
  QList<int> askedWhenPublished;
  QObject::connect(&run.auth(), &NotifierBase::stateChanged,
                   [&] { askedWhenPublished << int(run.invites.count()); });
  answerMe(test::ScriptedHttpServer::json(
      200, R"({"user":{"id":7,"name":"A"},"communication_access":true})"));
  ASSERT_TRUE(run.settled());
  EXPECT_EQ(run.home(), Home::Shell);
  EXPECT_EQ(askedWhenPublished, QList<int>{0}) << "never inside the build";
  RootRun::drain();
  EXPECT_EQ(run.invitesAsked(), QStringList{"Early123|key"});
  EXPECT_FALSE(run.app->pendingCode());
  EXPECT_FALSE(run.app->pendingKey());
  EXPECT_EQ(run.app->lastOpenedInviteCode(), QStringLiteral("Early123"));
  // The store keeps it until the invite screen is done with it.
  EXPECT_TRUE(waitUntil([&] { return keyring.get(SecureKeys::kPendingInviteCode) == "Early123"; }));
  wait(keyring.store.remove(SecureKeys::pendingE2eKey(QStringLiteral("Early123"))));
}

// Signed out, a link waits; the sign-in opens it once. The same code coming again in the
// same run is not opened again and stays pending.
TEST_F(AppRoot, PendingInviteOpensOnceAfterSignIn) {
  RootRun run(api(), keyring.store);
  ASSERT_TRUE(run.settled());
  run.app->handleUri(link("halvarn://invite/Once1234#k=kk"));
  wait(run.auth().login(member.email, member.password));
  RootRun::drain();
  EXPECT_EQ(run.invitesAsked(), QStringList{"Once1234|kk"});

  wait(run.auth().logout());
  run.app->handleUri(link("halvarn://invite/Once1234"));
  EXPECT_EQ(run.app->pendingCode(), QStringLiteral("Once1234"));
  wait(run.auth().login(member.email, member.password));
  RootRun::drain();
  EXPECT_EQ(run.invites.count(), 1);
  EXPECT_EQ(run.app->pendingCode(), QStringLiteral("Once1234"));

  // Another code still opens.
  wait(run.auth().logout());
  run.app->handleUri(link("halvarn://invite/Other123"));
  wait(run.auth().login(member.email, member.password));
  RootRun::drain();
  EXPECT_EQ(run.invitesAsked(), (QStringList{"Once1234|kk", "Other123|"}));
  wait(keyring.store.remove(SecureKeys::pendingE2eKey(QStringLiteral("Once1234"))));
}

// The access screen sends members without access to an invitation link, so such a member
// gets the invite screen for a pending one too.
TEST_F(AppRoot, MemberWithoutAccessGetsThePendingInvite) {
  RootRun run(api(), keyring.store, InitialInvite{QStringLiteral("Gate1234"), std::nullopt});
  ASSERT_TRUE(run.settled());
  EXPECT_EQ(run.home(), Home::Login);
  wait(run.auth().login(visitor.email, visitor.password));
  EXPECT_EQ(run.home(), Home::Access);
  RootRun::drain();
  EXPECT_EQ(run.invitesAsked(), QStringList{"Gate1234|"});
}

// A store that cannot keep the pending invitation loses nothing in this run: the code and
// its key reach the invite screen from memory.
TEST_F(AppRoot, PendingInviteSurvivesAFailingStore) {
  test::PendingRefusingStore store(keyring.store);
  struct Case {
    const char *name;
    InitialInvite initial;
    std::optional<QUrl> uri;
    QString expected;
  };
  const Case cases[] = {
      {"from the command line",
       {QStringLiteral("Cmd12345"), QStringLiteral("cmd key")},
       std::nullopt,
       "Cmd12345|cmd key"},
      {"from a link", {}, link("halvarn://invite/Lnk12345#k=link%2Fkey"), "Lnk12345|link/key"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RootRun run(api(), store, c.initial);
    ASSERT_TRUE(run.settled());
    run.app->firstFrameDrawn();
    run.app->handleUri(c.uri);
    RootRun::drain();
    wait(run.auth().login(member.email, member.password));
    RootRun::drain();
    EXPECT_EQ(run.invitesAsked(), QStringList{c.expected});
    wait(run.auth().logout());
  }
}

// At start the stored pending invitation is restored and the one from the command line
// stored, side by side, so in either order: what the command line brought wins, and a
// stored key joins only its own code.
TEST_F(AppRoot, RestoreAndRememberInEitherOrder) {
  struct Case {
    const char *name;
    std::optional<QString> storedCode;
    std::optional<QString> storedKey;
    InitialInvite initial;
    InitialInvite pending;  // after both ended
    InitialInvite stored;   // what the store holds then (the key under the stored code)
  };
  const QString a = QStringLiteral("Alpha123");
  const QString b = QStringLiteral("Bravo123");
  const Case cases[] = {
      {"nothing anywhere", std::nullopt, std::nullopt, {}, {}, {}},
      {"stored only",
       b,
       QStringLiteral("kb"),
       {},
       {b, QStringLiteral("kb")},
       {b, QStringLiteral("kb")}},
      {"stored without key", b, std::nullopt, {}, {b, std::nullopt}, {b, std::nullopt}},
      {"empty stored code", QString(), QStringLiteral("kb"), {}, {}, {QString(), std::nullopt}},
      {"command line wins",
       b,
       QStringLiteral("kb"),
       {a, QStringLiteral("ka")},
       {a, QStringLiteral("ka")},
       {a, QStringLiteral("ka")}},
      {"foreign stored key is not taken",
       b,
       QStringLiteral("kb"),
       {a, std::nullopt},
       {a, std::nullopt},
       {a, std::nullopt}},
      {"own stored key is taken",
       a,
       QStringLiteral("ka"),
       {a, std::nullopt},
       {a, QStringLiteral("ka")},
       {a, QStringLiteral("ka")}},
      {"command line key wins",
       a,
       QStringLiteral("old"),
       {a, QStringLiteral("new")},
       {a, QStringLiteral("new")},
       {a, QStringLiteral("new")}},
  };
  for (const bool rememberFirst : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(rememberFirst ? "remember first" : "restore first");
      if (c.storedCode) keyring.put(SecureKeys::kPendingInviteCode, *c.storedCode);
      if (c.storedCode && c.storedKey)
        keyring.put(SecureKeys::pendingE2eKey(*c.storedCode), *c.storedKey);
      RootRun run(api(), keyring.store, c.initial);
      ASSERT_TRUE(run.settled());
      const auto remember = [&] {
        if (c.initial.code) wait(run.app->rememberPending(*c.initial.code, c.initial.key));
      };
      if (rememberFirst) remember();
      wait(run.app->restorePending());
      if (!rememberFirst) remember();
      EXPECT_EQ(run.app->pendingCode(), c.pending.code);
      EXPECT_EQ(run.app->pendingKey(), c.pending.key);
      EXPECT_EQ(keyring.get(SecureKeys::kPendingInviteCode), c.stored.code);
      if (c.stored.code && !c.stored.code->isEmpty()) {
        EXPECT_EQ(keyring.get(SecureKeys::pendingE2eKey(*c.stored.code)), c.stored.key);
      }
      // Signed out throughout: nothing opened.
      RootRun::drain();
      EXPECT_TRUE(run.invitesAsked().isEmpty());
      for (const QString &code : {a, b})
        wait(keyring.store.remove(SecureKeys::pendingE2eKey(code)));
      wait(keyring.store.remove(SecureKeys::kPendingInviteCode));
    }
  }
}

// Nothing touches the store before the first frame; then the command line's invitation is
// stored, once.
TEST_F(AppRoot, CommandLineInviteIsStoredAfterTheFirstFrame) {
  test::MemorySecureStore store;
  RootRun run(api(), store, {QStringLiteral("First123"), QStringLiteral("fk")});
  ASSERT_TRUE(run.settled());
  RootRun::drain();
  EXPECT_TRUE(store.values.isEmpty());
  const int readsBefore = store.reads;
  run.app->firstFrameDrawn();
  run.app->firstFrameDrawn();
  RootRun::drain();
  EXPECT_EQ(store.values.value(SecureKeys::kPendingInviteCode), QStringLiteral("First123"));
  EXPECT_EQ(store.values.value(SecureKeys::pendingE2eKey(QStringLiteral("First123"))),
            QStringLiteral("fk"));
  // One restore, which ran before anything was stored: one read, of the code.
  EXPECT_EQ(store.reads - readsBefore, 1);
}

// A pending invitation that the invite screen never removes is offered again in every later
// run, once, after that run's first sign-in with access.
TEST_F(AppRoot, StoredPendingInviteIsOfferedInEveryRun) {
  {
    RootRun first(api(), keyring.store);
    ASSERT_TRUE(first.settled());
    first.app->handleUri(link("halvarn://invite/Again123#k=again"));
    ASSERT_TRUE(
        waitUntil([&] { return keyring.get(SecureKeys::pendingE2eKey("Again123")) == "again"; }));
  }
  keyring.put(SecureKeys::kAuthToken, member.token);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RootRun later(api(), keyring.store);
    ASSERT_TRUE(later.settled());
    later.app->firstFrameDrawn();
    ASSERT_TRUE(waitUntil([&] { return later.invites.count() > 0; }));
    RootRun::drain();
    EXPECT_EQ(later.invitesAsked(), QStringList{"Again123|again"});
  }
  wait(keyring.store.remove(SecureKeys::pendingE2eKey(QStringLiteral("Again123"))));
}

// The link a run starts with can come both from the command line and from the link service;
// both give the same pending invitation. Later links and activations arrive through it.
TEST_F(AppRoot, LinkServiceFeedsTheRoot) {
  class Links final : public LinkService {
   public:
    QCoro::Task<std::optional<QString>> initialLink() override {
      co_return QStringLiteral("halvarn://invite/Start123#k=sk");
    }
  } links;
  const QStringList arguments{QStringLiteral("halvarn://invite/Start123#k=sk")};
  RootRun run(api(), keyring.store, initialInviteFrom(arguments), &links);
  EXPECT_EQ(run.app->pendingCode(), QStringLiteral("Start123"));
  EXPECT_EQ(run.app->pendingKey(), QStringLiteral("sk"));
  ASSERT_TRUE(run.settled());

  emit links.linkReceived(QStringLiteral("--api-base-url=https://x/api"));
  emit links.linkReceived(QStringLiteral("halvarn://invite/Later123"));
  emit links.activationRequested();
  EXPECT_EQ(run.app->pendingCode(), QStringLiteral("Later123"));
  EXPECT_FALSE(run.app->pendingKey());
  EXPECT_EQ(run.raises.count(), 1);

  wait(run.auth().login(member.email, member.password));
  emit links.linkReceived(QStringLiteral("https://halvarn.example/invite/Live1234#k=lk"));
  RootRun::drain();
  EXPECT_EQ(run.invitesAsked(), (QStringList{"Live1234|lk", "Later123|"}));
  wait(keyring.store.remove(SecureKeys::pendingE2eKey(QStringLiteral("Start123"))));
}

// A link service that fails leaves links to the command line.
TEST_F(AppRoot, FailingLinkServiceIsIgnored) {
  class Broken final : public LinkService {
   public:
    QCoro::Task<std::optional<QString>> initialLink() override {
      throw std::runtime_error("no link service");
      co_return std::nullopt;
    }
  } links;
  RootRun run(api(), keyring.store, {QStringLiteral("Cmdline1"), std::nullopt}, &links);
  ASSERT_TRUE(run.settled());
  emit links.linkReceived(QStringLiteral("halvarn://invite/Ignored1"));
  EXPECT_EQ(run.app->pendingCode(), QStringLiteral("Cmdline1"));
}

// A clicked toast opens its room after the frame, and only for a member signed in with access.
TEST_F(AppRoot, ToastOpensItsRoomOnlyWhenSignedInWithAccess) {
  struct Case {
    const char *name;
    std::optional<QString> token;
    bool opens;
  };
  const Case cases[] = {
      {"signed out", std::nullopt, false},
      {"no access", visitor.token, false},
      {"member", member.token, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.token) keyring.put(SecureKeys::kAuthToken, *c.token);
    RootRun run(api(), keyring.store);
    ASSERT_TRUE(run.settled());
    run.toasts.click(QStringLiteral("room-1"), QStringLiteral("Комната"));
    EXPECT_EQ(run.chats.count(), 0) << "never at once";
    RootRun::drain();
    ASSERT_EQ(run.chats.count(), c.opens ? 1 : 0);
    if (c.opens) {
      EXPECT_EQ(run.chats.at(0).at(0).toString(), QStringLiteral("room-1"));
      EXPECT_EQ(run.chats.at(0).at(1).toString(), QStringLiteral("Комната"));
    }
    wait(keyring.store.remove(SecureKeys::kAuthToken));
  }
}

TEST_F(AppRoot, ToastBeforeTheCheckEndsOrAfterTheRootOpensNothing) {
  test::ScriptedHttpServer server;
  test::ScriptedHttpServer::Respond answerMe;
  server.setDeferredHandler(
      [&](const test::HttpRequest &, test::ScriptedHttpServer::Respond respond) {
        answerMe = std::move(respond);
      });
  keyring.put(SecureKeys::kAuthToken, QStringLiteral("token"));
  RootRun run(server.baseUrl(), keyring.store);
  ASSERT_TRUE(waitUntil([&] { return bool(answerMe); }));
  run.toasts.click(QStringLiteral("room-1"), QStringLiteral("A"));
  RootRun::drain();
  EXPECT_EQ(run.chats.count(), 0);

  answerMe(test::ScriptedHttpServer::json(
      200, R"({"user":{"id":7,"name":"A"},"communication_access":true})"));
  ASSERT_TRUE(run.settled());
  // A click whose frame comes after the root ended reaches nobody.
  run.toasts.click(QStringLiteral("room-2"), QStringLiteral("B"));
  run.app.reset();
  RootRun::drain();
  run.toasts.click(QStringLiteral("room-3"), QStringLiteral("C"));
  RootRun::drain();
  EXPECT_EQ(run.chats.count(), 0);
}

}  // namespace
}  // namespace hv
