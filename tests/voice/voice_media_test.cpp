// Calls between the client and a participant on LiveKit's own Python SDK, through a real media
// server: what each side hears, measured from the audio itself (the client's speaker sink, the
// participant's received stream).
//
// The client's capture processing is switched off here: noise suppression takes a steady tone
// for noise and removes it, and a tone is what tells the two directions apart.

#include "voice_fixture.h"
#include "voice_peer.h"

#include "state/voice_controller.h"
#include "wait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace hv::test {
namespace {

constexpr livekit::RoomSettings kUnprocessed{
    .echoCancellation = false, .noiseSuppression = false, .autoGainControl = false};

constexpr double kPeerHz = 440;
constexpr double kMicHz = 660;
constexpr double kLateHz = 880;

bool isTone(const Json &analysis, double hz) {
  return analysis.contains("freq") && analysis["freq"].is_number() &&
         std::abs(analysis["freq"].get<double>() - hz) < 15 &&
         analysis.value("dominance", 0.0) > 0.5;
}

bool isSilent(const Json &analysis) {
  return !analysis.contains("freq") || analysis["freq"].is_null();
}

// What the participant hears of `identity` (an empty result when nothing of it arrives).
Json heardFrom(PythonPeer &peer, const QString &identity, double seconds = 1.5) {
  const Json heard = peer.command(QStringLiteral("listen"), Json{{"seconds", seconds}},
                                  int(seconds * 1000) + 20000);
  for (const Json &track : heard["per_track"])
    if (track.value("identity", "") == identity.toStdString()) return track;
  return Json::object();
}

// Audio takes a moment to start flowing after a change: polls `probe` until `ok` holds.
template <typename Probe, typename Ok>
Json eventually(Probe probe, Ok ok, int attempts = 8) {
  Json last;
  for (int i = 0; i < attempts; ++i) {
    last = probe();
    if (ok(last)) break;
  }
  return last;
}

VoiceController &loaded(Providers &providers, const QString &room) {
  VoiceController &voice = *providers.voiceController(room);
  if (!waitUntil([&] { return voice.value() && !voice.isLoading(); }, 20000))
    throw std::runtime_error("voice room did not load");
  return voice;
}

QString identityOf(const DevServer::User &user) { return QString::number(user.id); }

// Whether a participant connecting with `token` is kept out: it joins and is disconnected for
// `reason` soon after. A connection that fails for any other reason proves nothing and fails.
::testing::AssertionResult keptOut(const Json &token, const char *reason) {
  std::unique_ptr<PythonPeer> peer;
  try {
    peer = std::make_unique<PythonPeer>(token);
  } catch (const std::exception &e) {
    return ::testing::AssertionFailure() << "not disconnected for " << reason << ": " << e.what();
  }
  if (peer->sawEvent(QStringLiteral("disconnected"), Json{{"reason", reason}}, 15000))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "joined and was not disconnected for " << reason;
}

// Whether the media server refuses a participant connecting with `token` because its room
// does not exist (it was ended); a failure for any other reason proves nothing and fails.
::testing::AssertionResult refusedAsMissing(const Json &token) {
  try {
    PythonPeer peer(token);
  } catch (const std::exception &e) {
    if (std::string_view(e.what()).find("requested room does not exist") != std::string_view::npos)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "refused for another reason: " << e.what();
  }
  return ::testing::AssertionFailure() << "the media server took the participant in";
}

class VoiceMediaTest : public ::testing::Test {
 protected:
  void SetUp() override { HV_SKIP_WITHOUT_VOICE(true); }
};

struct KeyCase {
  const char *name;
  bool e2e;
  QString clientKey;  // as typed
  QString peerKey;
};

class VoiceMediaBothWays : public VoiceMediaTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(VoiceMediaBothWays, ClientHearsThePeerAndIsHeard) {
  const KeyCase &c = GetParam();
  VoiceFixture f(c.e2e, kUnprocessed);
  const DevServer::User boris = f.addMember(QStringLiteral("Борис"));
  PythonPeer peer(f.tokenFor(boris), c.e2e ? std::optional<QString>(c.peerKey) : std::nullopt);
  peer.command(QStringLiteral("tone"), Json{{"freq", kPeerHz}});

  VoiceController &voice = loaded(*f.providers, f.roomId);
  wait(voice.join(c.clientKey));
  ASSERT_TRUE(voice.connected());
  EXPECT_EQ(voice.e2eeEnabled(), c.e2e);
  ASSERT_TRUE(waitUntil([&] { return voice.participantCount() == 2; }));

  const Json speaker = eventually([] { return recordSpeakerTone(1.5); },
                                  [](const Json &a) { return isTone(a, kPeerHz); });
  EXPECT_TRUE(isTone(speaker, kPeerHz)) << speaker.dump();

  MicrophoneTone mic(kMicHz);
  peer.command(QStringLiteral("wait_tracks"), Json{{"count", 1}, {"seconds", 15}}, 20000);
  const Json heard = eventually([&] { return heardFrom(peer, identityOf(f.owner)); },
                                [](const Json &a) { return isTone(a, kMicHz); });
  EXPECT_TRUE(isTone(heard, kMicHz)) << heard.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, VoiceMediaBothWays,
    ::testing::Values(KeyCase{"Plain", false, {}, {}},
                      // Typed with spaces around it: the key is trimmed before its bytes are taken.
                      KeyCase{"SharedKey", true, QStringLiteral("  общий ключ 2026  "),
                              QStringLiteral("общий ключ 2026")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VoiceMediaTest, DifferentKeysHearNothing) {
  VoiceFixture f(/*e2e=*/true, kUnprocessed);
  const DevServer::User boris = f.addMember(QStringLiteral("Борис"));
  PythonPeer peer(f.tokenFor(boris), QStringLiteral("чужой ключ шифрования"));
  peer.command(QStringLiteral("tone"), Json{{"freq", kPeerHz}});
  VoiceController &voice = loaded(*f.providers, f.roomId);
  wait(voice.join(QStringLiteral("ключ этой комнаты")));
  ASSERT_TRUE(voice.connected());
  MicrophoneTone mic(kMicHz);
  // The media flows both ways (the tracks are there); only its content is unreadable.
  peer.command(QStringLiteral("wait_tracks"), Json{{"count", 1}, {"seconds", 15}}, 20000);
  ASSERT_TRUE(waitUntil([&] { return voice.participantCount() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return !voice.audioTracks().isEmpty(); }));

  for (int i = 0; i < 3; ++i) {
    const Json speaker = recordSpeakerTone(1.5);
    EXPECT_FALSE(isTone(speaker, kPeerHz)) << speaker.dump();
    const Json heard = heardFrom(peer, identityOf(f.owner));
    EXPECT_FALSE(isTone(heard, kMicHz)) << heard.dump();
  }
}

TEST_F(VoiceMediaTest, MuteStopsBeingHeardAndDeafenStopsHearingLateJoinersToo) {
  VoiceFixture f(/*e2e=*/false, kUnprocessed);
  const DevServer::User boris = f.addMember(QStringLiteral("Борис"));
  const DevServer::User gleb = f.addMember(QStringLiteral("Глеб"));
  PythonPeer peer(f.tokenFor(boris));
  peer.command(QStringLiteral("tone"), Json{{"freq", kPeerHz}});
  VoiceController &voice = loaded(*f.providers, f.roomId);
  wait(voice.join(QString()));
  MicrophoneTone mic(kMicHz);
  peer.command(QStringLiteral("wait_tracks"), Json{{"count", 1}, {"seconds", 15}}, 20000);
  const auto heard = [&] { return heardFrom(peer, identityOf(f.owner)); };
  ASSERT_TRUE(isTone(eventually(heard, [](const Json &a) { return isTone(a, kMicHz); }), kMicHz));

  wait(voice.toggleMute());
  ASSERT_TRUE(voice.muted());
  const Json muted =
      eventually(heard, [](const Json &a) { return isSilent(a) || !isTone(a, kMicHz); });
  EXPECT_FALSE(isTone(muted, kMicHz)) << muted.dump();
  wait(voice.toggleMute());
  ASSERT_FALSE(voice.muted());
  const Json unmuted = eventually(heard, [](const Json &a) { return isTone(a, kMicHz); });
  EXPECT_TRUE(isTone(unmuted, kMicHz)) << unmuted.dump();

  const auto speaker = [] { return recordSpeakerTone(1.5); };
  ASSERT_TRUE(
      isTone(eventually(speaker, [](const Json &a) { return isTone(a, kPeerHz); }), kPeerHz));
  wait(voice.toggleDeafen());
  ASSERT_TRUE(voice.deafened());
  const Json deafened = eventually(speaker, isSilent);
  EXPECT_TRUE(isSilent(deafened)) << deafened.dump();

  // Someone joins while the client is deafened: not heard either, until the sound is back on.
  const QStringList earlierTracks = voice.audioTracks();
  PythonPeer late(f.tokenFor(gleb));
  late.command(QStringLiteral("tone"), Json{{"freq", kLateHz}});
  peer.command(QStringLiteral("unpublish"));
  ASSERT_TRUE(waitUntil([&] { return voice.participantCount() == 3; }));
  ASSERT_TRUE(waitUntil([&] {
    const QStringList tracks = voice.audioTracks();
    return std::any_of(tracks.begin(), tracks.end(),
                       [&](const QString &sid) { return !earlierTracks.contains(sid); });
  })) << "the late joiner's track reaches the client";
  const Json stillDeaf = recordSpeakerTone(1.5);
  EXPECT_TRUE(isSilent(stillDeaf)) << stillDeaf.dump();

  wait(voice.toggleDeafen());
  ASSERT_FALSE(voice.deafened());
  const Json back = eventually(speaker, [](const Json &a) { return isTone(a, kLateHz); });
  EXPECT_TRUE(isTone(back, kLateHz)) << back.dump();
}

TEST_F(VoiceMediaTest, KickAndEndThroughTheServiceEndTheMediaSession) {
  VoiceFixture f(/*e2e=*/false, kUnprocessed);
  const DevServer::User boris = f.addMember(QStringLiteral("Борис"));
  const DevServer::User gleb = f.addMember(QStringLiteral("Глеб"));
  VoiceController &voice = loaded(*f.providers, f.roomId);
  wait(voice.join(QString()));

  PythonPeer kicked(f.tokenFor(boris));
  ASSERT_TRUE(waitUntil([&] { return voice.participantCount() == 2; }));
  wait(voice.kick(boris.id));
  EXPECT_TRUE(kicked.sawEvent(QStringLiteral("disconnected")));

  PythonPeer remaining(f.tokenFor(gleb));
  ASSERT_TRUE(waitUntil([&] { return voice.participantCount() == 2; }));
  wait(voice.endRoom());
  EXPECT_FALSE(voice.connected());
  EXPECT_TRUE(remaining.sawEvent(QStringLiteral("disconnected")));
}

TEST_F(VoiceMediaTest, KickedClientLeavesTheCallAndStopsHearing) {
  VoiceFixture f(/*e2e=*/false, kUnprocessed);
  const DevServer::User boris = f.addMember(QStringLiteral("Борис"));
  PythonPeer owner(f.tokenFor(f.owner));
  owner.command(QStringLiteral("tone"), Json{{"freq", kPeerHz}});
  f.signIn(boris);
  VoiceController &voice = loaded(*f.providers, f.roomId);
  wait(voice.join(QString()));
  ASSERT_TRUE(isTone(eventually([] { return recordSpeakerTone(1.5); },
                                [](const Json &a) { return isTone(a, kPeerHz); }),
                     kPeerHz));

  const auto answer = f.server.call(
      "POST",
      "/communication/voice/" + f.roomId + "/members/" + QString::number(boris.id) + "/kick",
      f.owner.token);
  ASSERT_LT(answer.status, 300) << answer.body.dump();
  ASSERT_TRUE(waitUntil([&] { return !voice.connected(); }, 20000));
  EXPECT_FALSE(voice.live()) << "nothing of the call is kept behind \"not connected\"";
  const Json after = recordSpeakerTone(1.5);
  EXPECT_TRUE(isSilent(after)) << after.dump();
  EXPECT_FALSE(f.serviceParticipants().contains(boris.id));
}

// Moderation holds on the media server: a kicked member gets no new token for a minute, and
// the token they were in the call with, good for minutes more, does not take them back in
// meanwhile; after the room ends no token, however fresh, brings it back (the media server
// creates no rooms by itself). A removal the media server refuses is an error, not a silent
// success.
TEST_F(VoiceMediaTest, KickedAndEndedStayOut) {
  VoiceFixture f(/*e2e=*/false, kUnprocessed);
  const DevServer::User boris = f.addMember(QStringLiteral("Борис"));
  const QString base = "/communication/voice/" + f.roomId;
  const Json old = f.tokenFor(boris);
  PythonPeer kicked(old);
  const auto kick = f.server.call("POST", base + "/members/" + QString::number(boris.id) + "/kick",
                                  f.owner.token);
  ASSERT_LT(kick.status, 300) << kick.body.dump();
  EXPECT_TRUE(kicked.sawEvent(QStringLiteral("disconnected")));
  EXPECT_EQ(f.server.call("POST", base + "/token", boris.token).status, 403);
  EXPECT_TRUE(keptOut(old, "PARTICIPANT_REMOVED")) << "the old token took the kicked member back";
  f.server.advanceClock(61);
  const Json again = f.tokenFor(boris);
  EXPECT_TRUE(again.contains("token"));

  const Json kept = f.tokenFor(f.owner);
  ASSERT_TRUE(f.mediaParticipants().has_value())
      << "the service opened the media room with its first token";
  const auto end = f.server.call("POST", base + "/end", f.owner.token);
  ASSERT_LT(end.status, 300) << end.body.dump();
  EXPECT_FALSE(f.mediaParticipants().has_value());
  EXPECT_TRUE(refusedAsMissing(kept)) << "a token issued before the end re-created the room";
  EXPECT_TRUE(refusedAsMissing(again));
  EXPECT_FALSE(f.mediaParticipants().has_value());
  EXPECT_EQ(f.server.call("POST", base + "/token", f.owner.token).status, 410);
}

// A media server that makes a room for any valid token (one set up without the service in
// mind): a token issued before the end brings the ended room back, and the service closes it
// again as soon as it hears of the join.
TEST_F(VoiceMediaTest, AnEndedRoomBroughtBackByAnOldTokenIsClosedAgain) {
  VoiceFixture f(/*e2e=*/false, kUnprocessed, {}, nullptr, /*mediaRoomsOnJoin=*/true);
  const Json kept = f.tokenFor(f.owner);
  const auto end =
      f.server.call("POST", "/communication/voice/" + f.roomId + "/end", f.owner.token);
  ASSERT_LT(end.status, 300) << end.body.dump();
  ASSERT_FALSE(f.mediaParticipants().has_value());
  EXPECT_TRUE(keptOut(kept, "ROOM_DELETED")) << "the old token re-opened the ended room";
  EXPECT_TRUE(waitUntil([&] { return !f.mediaParticipants().has_value(); }));
}

// Records the media library's warnings about handles given back that the client no longer held
// (dropped twice, or already released by the library itself).
class UnknownHandleDrops {
 public:
  UnknownHandleDrops() {
    seen().clear();
    previous() = qInstallMessageHandler(&record);
  }
  ~UnknownHandleDrops() { qInstallMessageHandler(previous()); }
  static const QStringList &lines() { return seen(); }

 private:
  static QStringList &seen() {
    static QStringList lines;
    return lines;
  }
  static QtMessageHandler &previous() {
    static QtMessageHandler handler = nullptr;
    return handler;
  }
  static void record(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (qstrcmp(context.category, "hv.livekit") == 0 &&
        text.contains(QStringLiteral("drop unknown FFI handle")))
      seen() << text;
    if (previous()) previous()(type, context, text);
  }
};

// Remote tracks come and go during a call, the client leaves while one is still subscribed,
// joins again and leaves again: every handle the library gave out is given back exactly once,
// and none that the library released itself.
TEST_F(VoiceMediaTest, HandlesAreGivenBackOnceAcrossUnsubscribeLeaveAndRejoin) {
  UnknownHandleDrops drops;
  {
    VoiceFixture f(/*e2e=*/false, kUnprocessed);
    const DevServer::User boris = f.addMember(QStringLiteral("Борис"));
    PythonPeer peer(f.tokenFor(boris));
    peer.command(QStringLiteral("tone"), Json{{"freq", kPeerHz}});
    VoiceController &voice = loaded(*f.providers, f.roomId);
    const auto speaker = [] { return recordSpeakerTone(1.5); };
    const auto hearsPeer = [](const Json &a) { return isTone(a, kPeerHz); };
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      wait(voice.join(QString()));
      ASSERT_TRUE(voice.connected());
      ASSERT_TRUE(hearsPeer(eventually(speaker, hearsPeer)));
      peer.command(QStringLiteral("unpublish"));
      EXPECT_TRUE(isSilent(eventually(speaker, isSilent)));
      peer.command(QStringLiteral("tone"), Json{{"freq", kPeerHz}});
      ASSERT_TRUE(hearsPeer(eventually(speaker, hearsPeer)));
      wait(voice.leave());
      ASSERT_FALSE(voice.live());
    }
  }
  // The library reports its warnings in batches, some time after the drop: a bounded look for
  // one, as none may come.
  EXPECT_FALSE(waitUntil([] { return !UnknownHandleDrops::lines().isEmpty(); }, 2000));
  EXPECT_TRUE(UnknownHandleDrops::lines().isEmpty())
      << UnknownHandleDrops::lines().join(QLatin1Char('\n')).toStdString();
  // The warning looked for is the one the library gives: a handle it never gave out, dropped
  // here, is reported in those words.
  const qsizetype before = UnknownHandleDrops::lines().size();
  ASSERT_TRUE(livekit::Core::alive());
  { livekit::FfiHandle neverGiven(0x7fff'ffff'ffffULL); }
  EXPECT_TRUE(waitUntil([] { return !UnknownHandleDrops::lines().isEmpty(); }, 10000) &&
              UnknownHandleDrops::lines().size() > before)
      << "an unknown handle's drop was not reported as looked for";
}

// Completions that come after the client stopped waiting for them. A connect given up leaves
// the media room it opened and the seat the token took; a microphone publish given up (the
// member was told they cannot be heard) is taken back, and the microphone button still works.
TEST_F(VoiceMediaTest, CompletionsAfterTheWaitGaveUpLeaveNothingLive) {
  using namespace std::chrono_literals;
  VoiceFixture f(/*e2e=*/false, kUnprocessed);
  const DevServer::User boris = f.addMember(QStringLiteral("Борис"));
  PythonPeer peer(f.tokenFor(boris));
  VoiceController &voice = loaded(*f.providers, f.roomId);
  MicrophoneTone mic(kMicHz);

  f.voiceMedia->setTimeouts(0ms, 10s);
  livekit::Core &core = livekit::Core::instance();
  const auto lateBefore = core.lateCompletions();
  EXPECT_ANY_THROW(wait(voice.join(QString()), 30000));
  EXPECT_EQ(voice.callError(), voice_texts::kConnectFailed);
  EXPECT_FALSE(voice.live());
  ASSERT_TRUE(waitUntil([&] { return core.lateCompletions() > lateBefore; }, 20000));
  EXPECT_TRUE(waitUntil([&] {
    return !f.mediaParticipants().value_or(QStringList()).contains(identityOf(f.owner));
  })) << "the late connect left the media room";
  EXPECT_TRUE(waitUntil([&] { return !f.serviceParticipants().contains(f.owner.id); }, 10000))
      << "the failed join gave its seat back";

  f.voiceMedia->setTimeouts(20s, 0ms);
  QSignalSpy notices(&voice, &VoiceController::notice);
  const auto publishesBefore = core.lateCompletions();
  wait(voice.join(QString()));
  ASSERT_TRUE(voice.connected());
  EXPECT_TRUE(voice.muted());
  ASSERT_EQ(notices.count(), 1);
  EXPECT_EQ(notices.at(0).at(0).toString(), voice_texts::kMicrophoneUnavailable);
  // The publish completes meanwhile; the member stays unheard, as the screen says.
  ASSERT_TRUE(waitUntil([&] { return core.lateCompletions() > publishesBefore; }, 20000));
  for (int i = 0; i < 3; ++i) {
    const Json heard = heardFrom(peer, identityOf(f.owner));
    EXPECT_FALSE(isTone(heard, kMicHz)) << heard.dump();
  }

  f.voiceMedia->setTimeouts(20s, 10s);
  wait(voice.toggleMute());
  EXPECT_FALSE(voice.muted());
  const Json heard = eventually([&] { return heardFrom(peer, identityOf(f.owner)); },
                                [](const Json &a) { return isTone(a, kMicHz); });
  EXPECT_TRUE(isTone(heard, kMicHz)) << heard.dump();
}

}  // namespace
}  // namespace hv::test

namespace hv::test {
namespace {

// Run with no audio system reachable (a ctest entry of its own: the audio system is opened
// once per process). The call still connects, to listen; the microphone stays off and says why.
TEST(VoiceNoAudio, ConnectsToListenWithTheMicrophoneOff) {
  if (!QProcessEnvironment::systemEnvironment().contains(QStringLiteral("HV_VOICE_NO_AUDIO")))
    GTEST_SKIP() << "runs only without an audio system (HV_VOICE_NO_AUDIO)";
  if (LocalMediaServer::binary().isEmpty() || voicePython().isEmpty()) {
    if (QProcessEnvironment::systemEnvironment().contains(QStringLiteral("HV_REQUIRE_VOICE")))
      FAIL() << "no media server or voice python";
    GTEST_SKIP() << "no media server or voice python";
  }
  VoiceFixture f;
  PythonPeer peer(f.tokenFor(f.addMember(QStringLiteral("Борис"))));
  peer.command(QStringLiteral("tone"), Json{{"freq", kPeerHz}});
  VoiceController &voice = loaded(*f.providers, f.roomId);
  QSignalSpy notices(&voice, &VoiceController::notice);
  wait(voice.join(QString()));
  EXPECT_TRUE(voice.connected());
  EXPECT_TRUE(voice.muted());
  ASSERT_EQ(notices.count(), 1);
  EXPECT_EQ(notices.at(0).at(0).toString(), voice_texts::kNoAudioDevices);
  EXPECT_TRUE(waitUntil([&] { return voice.participantCount() == 2; }));
  // A press on the microphone fails (the screen says so) instead of pretending to switch it on.
  EXPECT_ANY_THROW(wait(voice.toggleMute()));
  EXPECT_TRUE(voice.muted());

  // A sound server started later is found on the next join.
  wait(voice.leave());
  QTemporaryDir sessionDir;
  const QString session = QStringLiteral(HV_VOICE_SCRIPTS "/pulse-session");
  QProcess start;
  start.start(session, {QStringLiteral("start"), sessionDir.path()});
  ASSERT_TRUE(start.waitForFinished(30000) && start.exitCode() == 0)
      << start.readAllStandardError().toStdString();
  struct Stop {
    QString session, dir;
    ~Stop() { QProcess::execute(session, {QStringLiteral("stop"), dir}); }
  } stop{session, sessionDir.path()};
  // Lines of `export NAME=VALUE`, the values quoted only when they need it (never here).
  for (const QByteArray &line : start.readAllStandardOutput().split('\n')) {
    const QByteArray assignment = line.trimmed().mid(int(qstrlen("export ")));
    const qsizetype eq = assignment.indexOf('=');
    if (line.startsWith("export ") && eq > 0)
      qputenv(assignment.left(eq).constData(), assignment.mid(eq + 1));
  }
  notices.clear();
  wait(voice.join(QString()));
  EXPECT_TRUE(voice.connected());
  EXPECT_FALSE(voice.muted());
  EXPECT_EQ(notices.count(), 0);
}

}  // namespace
}  // namespace hv::test
