// The voice holder against the development service and a real media server, through
// LiveKit's client core.

#include "test_providers.h"
#include "voice_fixture.h"

#include "api_proxy.h"
#include "core/api_exception.h"
#include "fake_clock.h"
#include "state/auth_controller.h"
#include "state/voice_controller.h"
#include "wait.h"

#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace hv::test {
namespace {

VoiceController &loaded(Providers &providers, const QString &room) {
  VoiceController &voice = *providers.voiceController(room);
  if (!waitUntil([&] { return voice.value() && !voice.isLoading(); }, 20000))
    throw std::runtime_error("voice room did not load: " + voice.errorMessage().toStdString());
  return voice;
}

QString errorOf(QCoro::Task<> task) {
  try {
    wait(std::move(task), 30000);
  } catch (const ApiException &e) {
    return e.message();
  } catch (const std::exception &e) {
    return QStringLiteral("other: ") + QString::fromUtf8(e.what());
  }
  return {};
}

class VoiceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { HV_SKIP_WITHOUT_VOICE(false); }
};

TEST_F(VoiceControllerTest, JoinsTheCallAndLeavesIt) {
  VoiceFixture f;
  VoiceController &voice = loaded(*f.providers, f.roomId);
  EXPECT_EQ(voice.roomName(), QStringLiteral("Голосовая"));
  EXPECT_FALSE(voice.connected());
  EXPECT_EQ(voice.phase(), VoiceController::CallPhase::Idle);
  QList<VoiceController::CallPhase> phases;
  QObject::connect(&voice, &NotifierBase::stateChanged, [&] {
    if (phases.isEmpty() || phases.last() != voice.phase()) phases.append(voice.phase());
  });

  wait(voice.join(QString()));
  EXPECT_TRUE(voice.connected());
  EXPECT_FALSE(voice.connecting());
  using Phase = VoiceController::CallPhase;
  EXPECT_EQ(phases, (QList<Phase>{Phase::Joining, Phase::InCall}))
      << "the screen shows the join as running until the call is up";
  EXPECT_FALSE(voice.muted()) << "the microphone of the private audio session opens";
  EXPECT_FALSE(voice.e2eeEnabled());
  EXPECT_TRUE(voice.timersRunning());
  EXPECT_TRUE(f.serviceParticipants().contains(f.owner.id));
  ASSERT_TRUE(waitUntil([&] { return voice.participantCount() == 1; }));

  wait(voice.leave());
  EXPECT_FALSE(voice.connected());
  EXPECT_EQ(voice.phase(), Phase::Idle);
  EXPECT_FALSE(voice.timersRunning());
  EXPECT_FALSE(voice.live());
  EXPECT_FALSE(f.serviceParticipants().contains(f.owner.id));
}

TEST_F(VoiceControllerTest, EncryptedRoomRefusesAShortKeyBeforeAnyRequest) {
  VoiceFixture f(/*e2e=*/true);
  VoiceController &voice = loaded(*f.providers, f.roomId);
  ASSERT_TRUE(voice.isE2e());
  const VoiceState before = *voice.value();
  EXPECT_EQ(errorOf(voice.join(QStringLiteral("  seven7  "))), voice_texts::kKeyTooShort);
  EXPECT_EQ(*voice.value(), before);
  EXPECT_FALSE(voice.live());
  EXPECT_TRUE(f.serviceParticipants().isEmpty()) << "no token was asked for";

  // Eight characters once trimmed are enough, and the call is encrypted.
  wait(voice.join(QStringLiteral("  eight888  ")));
  EXPECT_TRUE(voice.connected());
  EXPECT_TRUE(voice.e2eeEnabled());
}

TEST_F(VoiceControllerTest, PlainRoomJoinsWithAnEmptyKey) {
  VoiceFixture f;
  VoiceController &voice = loaded(*f.providers, f.roomId);
  wait(voice.join(QString()));
  EXPECT_TRUE(voice.connected());
}

TEST(VoiceKeyBytes, LowEightBitsOfEachUtf16UnitOfTheTrimmedKey) {
  EXPECT_EQ(VoiceController::keyBytes(QStringLiteral("  abc-DEF1 ")), QByteArray("abc-DEF1"));
  // "ж" is U+0436: its low byte is 0x36.
  EXPECT_EQ(VoiceController::keyBytes(QStringLiteral("жж")), QByteArray("\x36\x36"));
  EXPECT_EQ(VoiceController::storeKey(QStringLiteral("r1")), QStringLiteral("hv.voice_e2e.r1"));
}

TEST_F(VoiceControllerTest, FailedTokenLeavesTheHolderIdleWithTheServiceText) {
  VoiceFixture f;
  ApiProxy proxy(f.server.apiBaseUrl());
  Providers providers(TestProviders(proxy.apiBaseUrl())
                          .cacheIn(f.dir, QStringLiteral("proxied.sqlite"))
                          .store(&f.store)
                          .voiceMedia(f.voiceMedia.get()));
  ASSERT_TRUE(waitUntil([&] { return providers.authController().value() != nullptr; }));
  VoiceController &voice = loaded(providers, f.roomId);

  // The room fills up between loading and joining: the service refuses the token.
  for (int i = 0; i < 12; ++i) f.tokenFor(f.addMember(QStringLiteral("Гость %1").arg(i)));
  EXPECT_EQ(errorOf(voice.join(QString())), QStringLiteral("Голосовая комната заполнена."));
  EXPECT_FALSE(voice.connected());
  EXPECT_FALSE(voice.connecting());
  EXPECT_EQ(voice.callError(), QStringLiteral("Голосовая комната заполнена."));
  EXPECT_FALSE(voice.timersRunning());
  EXPECT_FALSE(voice.live());

  // A media server that cannot be reached: the fixed text, and nothing left behind.
  proxy.setRewrite("/api/communication/voice/" + f.roomId.toUtf8() + "/token",
                   [](Json &body) { body["url"] = "ws://127.0.0.1:9"; });
  f.server.advanceClock(3600);  // the guests' seats lapse
  // Not a service answer: the join fails with the media library's own error, and the card
  // shows the fixed text.
  EXPECT_TRUE(errorOf(voice.join(QString())).startsWith(QStringLiteral("other:")));
  EXPECT_EQ(voice.callError(), voice_texts::kConnectFailed);
  EXPECT_FALSE(voice.connected());
  EXPECT_FALSE(voice.live());
  EXPECT_FALSE(voice.timersRunning());
  EXPECT_TRUE(waitUntil([&] { return !f.serviceParticipants().contains(f.owner.id); }))
      << "a join that fails after its token gives the seat back";
}

// One join at a time: a second join while the first waits (Enter in the key field bypasses the
// busy button) is dropped and the first goes on; a join that fails after the call was up
// leaves nothing of the old call connected behind "not connected", and gives the seat back.
TEST_F(VoiceControllerTest, OneJoinAtATimeAndAFailedJoinLeavesNoRoomBehind) {
  VoiceFixture f;
  ApiProxy proxy(f.server.apiBaseUrl());
  Providers providers(TestProviders(proxy.apiBaseUrl())
                          .cacheIn(f.dir, QStringLiteral("proxied.sqlite"))
                          .store(&f.store)
                          .voiceMedia(f.voiceMedia.get()));
  ASSERT_TRUE(waitUntil([&] { return providers.authController().value() != nullptr; }));
  VoiceController &voice = loaded(providers, f.roomId);
  const QByteArray tokenPath = "/api/communication/voice/" + f.roomId.toUtf8() + "/token";

  proxy.setFault(tokenPath, ApiProxy::Fault::Hold);
  bool firstFinished = false;
  QString firstError;
  auto first = [](VoiceController &v, bool &finished, QString &error) -> QCoro::Task<> {
    try {
      auto j = v.join(QString());
      co_await std::move(j);
    } catch (const std::exception &e) {
      error = QString::fromUtf8(e.what());
    }
    finished = true;
  }(voice, firstFinished, firstError);
  ASSERT_TRUE(waitUntil([&] { return proxy.held() == 1; }));
  ASSERT_TRUE(voice.connecting());
  wait(voice.join(QString()), 5000);  // returns at once, asking for nothing
  EXPECT_EQ(proxy.held(), 1);
  proxy.setFault(tokenPath, ApiProxy::Fault::None);
  proxy.releaseHeld();
  ASSERT_TRUE(waitUntil([&] { return firstFinished; }, 30000));
  EXPECT_TRUE(firstError.isEmpty()) << firstError.toStdString();
  EXPECT_TRUE(voice.connected());

  // Joined again from a running call, and the token is refused: the old call goes too.
  proxy.setFault(tokenPath, ApiProxy::Fault::ServerError);
  EXPECT_FALSE(errorOf(voice.join(QString())).isEmpty());
  EXPECT_FALSE(voice.connected());
  EXPECT_FALSE(voice.live());
  EXPECT_FALSE(voice.timersRunning());
  EXPECT_TRUE(waitUntil([&] { return !f.serviceParticipants().contains(f.owner.id); }));
}

// Leaving while the media connection is still being made: the join finds its attempt stale
// once connected and stops there, so no microphone opens and no timer runs behind an idle
// screen.
TEST_F(VoiceControllerTest, LeaveDuringJoinMakesTheAttemptStale) {
  VoiceFixture f;
  VoiceController &voice = loaded(*f.providers, f.roomId);
  bool joinFinished = false;
  QString joinError;
  auto joining = [](VoiceController &v, bool &finished, QString &error) -> QCoro::Task<> {
    try {
      auto j = v.join(QString());
      co_await std::move(j);
    } catch (const ApiException &e) {
      error = e.message();
    }
    finished = true;
  }(voice, joinFinished, joinError);
  ASSERT_TRUE(waitUntil([&] { return voice.live(); })) << "the media room exists while connecting";
  ASSERT_TRUE(voice.connecting());
  wait(voice.leave());
  ASSERT_TRUE(waitUntil([&] { return joinFinished; }, 30000));
  EXPECT_TRUE(joinError.isEmpty());
  // Nothing the stale attempt left behind may bring the call back: it has half a second to.
  EXPECT_FALSE(
      waitUntil([&] { return voice.connected() || voice.connecting() || voice.live(); }, 500));
  EXPECT_FALSE(voice.connected());
  EXPECT_FALSE(voice.connecting());
  EXPECT_FALSE(voice.live());
  EXPECT_FALSE(voice.timersRunning());
  EXPECT_FALSE(f.serviceParticipants().contains(f.owner.id));
}

// Signing out leaves the call first, while the service still accepts the member's token.
TEST_F(VoiceControllerTest, SignOutLeavesTheCallBeforeLoggingOut) {
  VoiceFixture f;
  const DevServer::User other = f.addMember(QStringLiteral("Олег"));
  VoiceController &voice = loaded(*f.providers, f.roomId);
  wait(voice.join(QString()));
  ASSERT_TRUE(voice.connected());
  wait(f.providers->authController().logout());
  const auto seen = f.server.call("GET", "/communication/voice/" + f.roomId, other.token);
  EXPECT_TRUE(seen.body["participants"].empty()) << seen.body.dump();
  ASSERT_TRUE(waitUntil([&] { return voice.hasError(); }));
  EXPECT_EQ(voice.errorMessage(), QStringLiteral("Требуется вход в клуб."));
  EXPECT_FALSE(voice.live());
  EXPECT_FALSE(voice.timersRunning());
}

TEST_F(VoiceControllerTest, RefusedEndKeepsTheCallAndFailsWithTheServiceText) {
  VoiceFixture f;
  const DevServer::User member = f.addMember(QStringLiteral("Олег"));
  f.store.values.insert(SecureKeys::kAuthToken, member.token);
  f.providers->authController().rebuild();
  ASSERT_TRUE(waitUntil([&] {
    const AuthState *s = f.providers->authController().value();
    return s && s->user && s->user->id == member.id;
  }));
  VoiceController &voice = loaded(*f.providers, f.roomId);
  wait(voice.join(QString()));
  ASSERT_TRUE(voice.connected());
  const QString error = errorOf(voice.endRoom());
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(error.startsWith(QStringLiteral("other:"))) << error.toStdString();
  EXPECT_TRUE(voice.connected());
  EXPECT_TRUE(voice.timersRunning());
}

TEST_F(VoiceControllerTest, EndingTheRoomLeavesTheCall) {
  VoiceFixture f;
  VoiceController &voice = loaded(*f.providers, f.roomId);
  wait(voice.join(QString()));
  wait(voice.endRoom());
  EXPECT_FALSE(voice.connected());
  EXPECT_FALSE(voice.live());
  EXPECT_FALSE(voice.timersRunning());
}

}  // namespace
}  // namespace hv::test

namespace hv::test {
namespace {

// The service counts a member of a call only while heartbeats come (two seconds here), and
// learns of participants that the media server never announces only through the refresh.
TEST_F(VoiceControllerTest, HeartbeatsKeepTheSeatAndRefreshesBringInNewParticipants) {
  using namespace std::chrono_literals;
  FakeClock clock;
  VoiceFixture f(/*e2e=*/false, {}, {"--voice-timeout", "2"}, &clock);
  VoiceController &voice = loaded(*f.providers, f.roomId);
  wait(voice.join(QString()));
  ASSERT_TRUE(voice.connected());
  EXPECT_NE(std::find(clock.starts.begin(), clock.starts.end(), 25000ms), clock.starts.end());
  EXPECT_NE(std::find(clock.starts.begin(), clock.starts.end(), 15000ms), clock.starts.end());

  // The service's timeout runs on its own wall clock, so real seconds pass here on purpose:
  // four of them, twice the timeout, with a heartbeat after each. The seat then rests on the
  // heartbeat of a second ago at most, whether or not the last one has landed yet.
  for (int i = 0; i < 4; ++i) {
    QTest::qWait(1000);
    clock.advance(25s);
  }
  EXPECT_TRUE(f.serviceParticipants().contains(f.owner.id))
      << "four seconds in, kept by heartbeats";

  const DevServer::User gleb = f.addMember(QStringLiteral("Глеб"));
  f.tokenFor(gleb);
  // Until the next refresh the client does not hear of Глеб: a bounded look for it.
  EXPECT_FALSE(waitUntil([&] { return voice.participantCount() != 1; }, 200));
  EXPECT_EQ(voice.participantCount(), 1);
  clock.advance(15s);
  EXPECT_TRUE(waitUntil([&] { return voice.participantCount() == 2; }, 3000));

  wait(voice.leave());
  EXPECT_FALSE(voice.timersRunning());
}

}  // namespace
}  // namespace hv::test
