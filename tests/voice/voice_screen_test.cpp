// The voice room screen in a real call: what a member sees as they join, mute, stop the sound,
// and close the screen while the call goes on, and that the microphone's level is read only
// while a meter shows it. Saves pictures of each state (HV_SHOTS_DIR).

#include "voice_fixture.h"
#include "voice_peer.h"

#include "root/hv_app.h"
#include "route_spy.h"
#include "screen_window.h"
#include "state/voice_controller.h"
#include "wait.h"

#include <QProcessEnvironment>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace hv::test {
namespace {

class VoiceScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { HV_SKIP_WITHOUT_VOICE(true); }

  // The screen of the fixture's room in a window of its own.
  QQuickItem *open(ScreenWindow &window, VoiceFixture &f) {
    return window.show(
        QStringLiteral("VoiceRoomScreen { anchors.fill: parent; roomPublicId: \"%1\"; "
                       "roomName: \"Голосовая\" }")
            .arg(f.roomId),
        QStringLiteral("import Halvarn.App\nimport Halvarn.Voice"));
  }
  static void click(QQuickItem *button) {
    ASSERT_NE(button, nullptr);
    QMetaObject::invokeMethod(button, "clicked");
  }
  static QString text(QQuickItem *item) {
    return item ? item->property("text").toString() : QString();
  }
  static bool anySpeaking(VoiceController &voice) {
    QAbstractItemModel *model = voice.participantsModel();
    const int role = model->roleNames().key("speaking");
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->index(row, 0).data(role).toBool()) return true;
    return false;
  }
};

TEST_F(VoiceScreenTest, CallStatesAndTheCallOutlivingItsScreen) {
  VoiceFixture f(/*e2e=*/false);
  HvApp app(*f.providers, InitialInvite{});
  // A talking participant (speech-like clicks get through noise suppression; a steady tone
  // would not count as speech) and a silent one.
  PythonPeer boris(f.tokenFor(f.addMember(QStringLiteral("Борис Орлов"))));
  boris.command(QStringLiteral("tone"), Json{{"freq", 300}, {"amplitude", 0.8}});
  PythonPeer dina(f.tokenFor(f.addMember(QStringLiteral("Дина Ким"))));
  dina.command(QStringLiteral("silence"));

  VoiceController &voice = *f.providers->voiceController(f.roomId);
  {
    QQmlEngine engine;
    ScreenWindow window(engine, QSize(1000, 760));
    QQuickItem *screen = open(window, f);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitUntil([&] { return voice.hasValue() && !voice.isLoading(); }));
    EXPECT_EQ(text(findItem(screen, QStringLiteral("callStatus"))),
              QStringLiteral("Не подключено"));

    click(findItem(screen, QStringLiteral("joinButton")));
    ASSERT_TRUE(waitUntil([&] { return voice.connected(); }, 30000));
    ASSERT_TRUE(waitUntil([&] { return voice.participantCount() == 3; }));
    EXPECT_EQ(text(findItem(screen, QStringLiteral("callStatus"))), QStringLiteral("В голосе"));
    EXPECT_EQ(text(findItem(screen, QStringLiteral("counter"))), QStringLiteral("3/12"));
    EXPECT_TRUE(shown(findItem(screen, QStringLiteral("leaveButton"))));
    EXPECT_FALSE(shown(findItem(screen, QStringLiteral("joinButton"))));
    waitUntil([&] { return anySpeaking(voice); }, 10000);
    // The level meter follows the microphone.
    auto mic = std::make_unique<MicrophoneTone>(500);
    EXPECT_TRUE(waitUntil([&] { return voice.inputLevel() > 0.05; }, 10000)) << voice.inputLevel();
    // The bar follows (its width moves there in a short animation).
    QQuickItem *meter = findItem(screen, QStringLiteral("levelMeter"));
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(waitUntil([&] {
      const auto bars = meter->childItems();
      return !bars.isEmpty() && bars.front()->width() > 0.05 * meter->width();
    }));
    window.save(QStringLiteral("voice-call-1000"));

    click(findItem(screen, QStringLiteral("muteButton")));
    ASSERT_TRUE(waitUntil([&] { return voice.muted(); }));
    EXPECT_TRUE(waitUntil([&] { return voice.inputLevel() == 0.0; }))
        << "a muted microphone shows no level";
    EXPECT_EQ(text(findItem(screen, QStringLiteral("muteButton"))),
              QStringLiteral("Микрофон выкл"));
    window.save(QStringLiteral("voice-call-muted-1000"));

    click(findItem(screen, QStringLiteral("deafenButton")));
    ASSERT_TRUE(waitUntil([&] { return voice.deafened(); }));
    EXPECT_EQ(text(findItem(screen, QStringLiteral("deafenButton"))), QStringLiteral("Звук выкл"));
    window.save(QStringLiteral("voice-call-deafened-1000"));
  }

  // The screen is gone; the call is not, and the shell's call bar finds it. Whatever the
  // screen's end set off has half a second to end the call, and must not.
  EXPECT_FALSE(waitUntil([&] { return !voice.connected(); }, 500));
  EXPECT_TRUE(voice.connected());
  EXPECT_EQ(f.providers->liveCall(), &voice);
  EXPECT_TRUE(f.serviceParticipants().contains(f.owner.id));
  {
    // The shell shows the call in its bar; a click on it asks for the room's screen.
    QQmlEngine engine;
    ScreenWindow window(engine, QSize(1000, 760));
    QQuickItem *shell = window.show(QStringLiteral("MainShell { anchors.fill: parent }"),
                                    QStringLiteral("import Halvarn.App\nimport Halvarn.Shell"));
    ASSERT_NE(shell, nullptr);
    test::RouteSpy opened(&app, HvApp::Screen::VoiceRoom);
    QQuickItem *bar = findItem(shell, QStringLiteral("callBar"));
    ASSERT_TRUE(waitUntil([&] { return shown(bar); }));
    EXPECT_EQ(text(findItem(bar, QStringLiteral("callRoomName"))), QStringLiteral("Голосовая"));
    window.save(QStringLiteral("shell-call-bar-1000"));
    QMetaObject::invokeMethod(bar, "open");
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), f.roomId);
  }

  QQmlEngine engine;
  ScreenWindow window(engine, QSize(1000, 760));
  QQuickItem *screen = open(window, f);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitUntil([&] {
    return text(findItem(screen, QStringLiteral("callStatus"))) == QStringLiteral("В голосе");
  }));
  EXPECT_EQ(text(findItem(screen, QStringLiteral("muteButton"))), QStringLiteral("Микрофон выкл"));
  EXPECT_TRUE(shown(findItem(screen, QStringLiteral("leaveButton"))));

  click(findItem(screen, QStringLiteral("leaveButton")));
  ASSERT_TRUE(waitUntil([&] { return !voice.connected(); }));
  EXPECT_EQ(f.providers->liveCall(), nullptr);
  EXPECT_TRUE(shown(findItem(screen, QStringLiteral("joinButton"))));
}

// Whether the microphone's level is being read now (a statistics report from the media engine
// each time): a reading within a second and a half. Where none is due, that is the time it has
// to show up.
bool levelRead() {
  const livekit::Core &core = livekit::Core::instance();
  const std::uint64_t before = core.statsRequests();
  return waitUntil([&] { return core.statsRequests() > before; }, 1500);
}

// The level is read only while a level meter can be seen: not before the screen opens, not
// while its window is minimised or hidden or the microphone is off, and not after the screen
// has closed. Unread, it is 0: a meter that comes back shows no old level.
TEST_F(VoiceScreenTest, TheMicrophoneLevelIsReadOnlyWhileAMeterIsSeen) {
  VoiceFixture f(/*e2e=*/false);
  HvApp app(*f.providers, InitialInvite{});
  VoiceController &voice = *f.providers->voiceController(f.roomId);
  ASSERT_TRUE(waitUntil([&] { return voice.hasValue() && !voice.isLoading(); }));
  wait(voice.join(QString()));
  ASSERT_TRUE(voice.connected());
  ASSERT_FALSE(voice.muted());
  MicrophoneTone mic(500);

  QQmlEngine engine;
  auto window = std::make_unique<ScreenWindow>(engine, QSize(1000, 760));
  const struct {
    const char *what;
    std::function<void()> act;
    bool read;
  } steps[] = {
      {"in the call, no screen", [] {}, false},
      {"the screen shown", [&] { ASSERT_NE(open(*window, f), nullptr); }, true},
      {"its window minimised", [&] { window->window()->showMinimized(); }, false},
      {"shown again", [&] { window->window()->showNormal(); }, true},
      {"its window hidden", [&] { window->window()->hide(); }, false},
      {"shown again", [&] { window->window()->show(); }, true},
      {"the microphone off", [&] { wait(voice.toggleMute()); }, false},
      {"on again", [&] { wait(voice.toggleMute()); }, true},
      {"the screen closed", [&] { window.reset(); }, false},
  };
  for (const auto &step : steps) {
    step.act();
    if (HasFatalFailure()) return;
    // The step has reached the call once a meter is counted as seen or not (a window's state
    // comes as an event); should it never be, the reading below tells.
    waitUntil([&] { return (voice.inputLevelWatchers() > 0) == step.read; }, 5000);
    EXPECT_EQ(levelRead(), step.read) << step.what;
    if (step.read)
      EXPECT_TRUE(waitUntil([&] { return voice.inputLevel() > 0.05; }, 5000)) << step.what;
    else
      EXPECT_EQ(voice.inputLevel(), 0.0) << step.what;
  }
  EXPECT_EQ(voice.inputLevelWatchers(), 0);
  EXPECT_TRUE(voice.connected());
}

}  // namespace
}  // namespace hv::test
