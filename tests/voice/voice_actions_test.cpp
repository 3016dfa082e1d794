// The voice room screen's own steps: the shared key field (stored key, short key, a store
// that fails) and who may be kicked.

#include "voice_fixture.h"
#include "voice_peer.h"

#include "core/storage/secure_store.h"
#include "features/voice/voice_room_actions.h"
#include "state/voice_controller.h"
#include "wait.h"

#include <QProcessEnvironment>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace hv::test {
namespace {

// Runs VoiceRoomActions against a real controller from the fixture's providers. Each test prepares
// the store or the members first, then takes a controller from loaded(), and judges the outcome by
// the controller's state, the notices and what was stored.
class VoiceActionsTest : public ::testing::Test {
 protected:
  void SetUp() override { HV_SKIP_WITHOUT_VOICE(false); }
  static VoiceController &loaded(VoiceFixture &f) {
    VoiceController &voice = *f.providers->voiceController(f.roomId);
    // Both conditions matter: a controller can hold a value while it is loading again. A timeout
    // throws because gtest's fatal assertions cannot be used in a function that returns a value.
    if (!waitUntil([&] { return voice.hasValue() && !voice.isLoading(); }, 20000))
      throw std::runtime_error("voice room did not load");
    return voice;
  }
};

TEST_F(VoiceActionsTest, StoredKeyFillsTheFieldAndJoinsEncrypted) {
  VoiceFixture f(/*e2e=*/true);
  // The key is stored before the controller is loaded, and the test never calls setKeyText(), so
  // the text checked below can only have come from the store.
  f.store.values.insert(SecureKeys::voiceE2eKey(f.roomId), QStringLiteral("сохранённый ключ"));
  VoiceRoomActions actions;
  actions.setHolder(&loaded(f));
  // Attached after setHolder(), so only changes made from here on are counted.
  QSignalSpy joining(&actions, &VoiceRoomActions::busyChanged);
  wait(actions.runJoin());
  EXPECT_EQ(actions.keyText(), QStringLiteral("сохранённый ключ"));
  EXPECT_TRUE(actions.holder()->connected());
  EXPECT_TRUE(actions.holder()->e2eeEnabled());
  EXPECT_EQ(joining.count(), 2) << "on while joining, off after";
  EXPECT_FALSE(actions.joining());
}

TEST_F(VoiceActionsTest, ShortKeyGivesTheNoticeAndStoresNothing) {
  VoiceFixture f(/*e2e=*/true);
  VoiceRoomActions actions;
  actions.setHolder(&loaded(f));
  QSignalSpy notices(&actions, &VoiceRoomActions::notice);
  actions.setKeyText(QStringLiteral("  семь7ми  "));  // seven characters once trimmed
  wait(actions.runJoin());
  ASSERT_EQ(notices.count(), 1);
  EXPECT_EQ(notices.at(0).at(0).toString(), voice_screen_texts::kEnterKey);
  EXPECT_FALSE(f.store.values.contains(SecureKeys::voiceE2eKey(f.roomId)));
  EXPECT_FALSE(actions.holder()->connected());
  EXPECT_FALSE(f.serviceParticipants().contains(f.owner.id)) << "no token was asked for";
}

TEST_F(VoiceActionsTest, KeyThatCannotBeSavedGivesANoticeAndTheJoinGoesOn) {
  VoiceFixture f(/*e2e=*/true);
  VoiceRoomActions actions;
  actions.setHolder(&loaded(f));
  QSignalSpy notices(&actions, &VoiceRoomActions::notice);
  actions.setKeyText(QStringLiteral(" общий ключ комнаты "));
  // Writes start failing only after the room has loaded. The key itself is long enough, so the
  // notice comes from saving and not from the length check.
  f.store.failingWrites = true;
  wait(actions.runJoin());
  // Later notices are allowed, but the first must be the one about saving.
  ASSERT_GE(notices.count(), 1);
  EXPECT_EQ(notices.at(0).at(0).toString(), voice_screen_texts::kKeyNotSaved);
  EXPECT_TRUE(actions.holder()->connected());
  EXPECT_TRUE(actions.holder()->e2eeEnabled());
}

// Who is offered a kick, by the viewer's role: never oneself, never the owner.
TEST_F(VoiceActionsTest, KickIsOfferedByRole) {
  VoiceFixture f;
  DevServer::User moderator = f.addMember(QStringLiteral("Модератор"));
  f.server.setRoomRole(f.roomId, moderator.id, QStringLiteral("moderator"));
  DevServer::User member = f.addMember(QStringLiteral("Участник"));
  // Asking for a token makes a user a participant in the voice service, which gives the three
  // participants expected below.
  for (const DevServer::User *who : {&f.owner, &moderator, &member}) f.tokenFor(*who);

  struct Case {
    const char *viewer;
    const DevServer::User *as;
    // Ids are listed in ascending order because the offered ones are sorted before comparing; the
    // owner's row relies on the moderator, added first, having the lower id.
    QList<qint64> kickable;
  } cases[] = {
      {"owner", &f.owner, {moderator.id, member.id}},
      {"moderator", &moderator, {member.id}},
      {"member", &member, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.viewer);
    f.signIn(*c.as);
    VoiceController &voice = loaded(f);
    // With three rows certain, an empty list for the member means that no kick was offered, not
    // that the model was empty.
    ASSERT_EQ(voice.participantCount(), 3);
    QAbstractItemModel *model = voice.participantsModel();
    // Roles are looked up by the names QML uses, so the test does not depend on their numbers.
    const int idRole = model->roleNames().key("id");
    const int kickRole = model->roleNames().key("kickable");
    QList<qint64> offered;
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->index(row, 0).data(kickRole).toBool())
        offered.append(model->index(row, 0).data(idRole).toLongLong());
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, c.kickable);
  }
}

}  // namespace
}  // namespace hv::test
