// The chat screen's actions on rows named by their key, as the screen calls them, against the
// development service: what goes out, and every failure as the notice the member reads.
#include "chat_test_support.h"

#include "core/storage/secure_store.h"
#include "devserver.h"
#include "features/chat/chat_screen_actions.h"
#include "state/chat_controller.h"
#include "wait.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::Client;
using test::DevServer;
using test::waitUntil;
using test::withBody;
using ChatScreenActionsTest = test::ChatRoomTest;
using MemberAction = ChatScreenActions::MemberAction;

Json body(const char *text) { return test::body(text); }

// A text that no row shows gives an empty key, so a missing message reaches the action as an
// unknown key instead of a null dereference here.
QString keyOf(const ChatController &chat, const QString &body) {
  const ChatMessage *m = withBody(chat, body);
  return m ? chat::messageKey(*m) : QString();
}

// The notices an action left, emptied for the next one.
QStringList taken(QSignalSpy &notices) {
  QStringList texts;
  // QSignalSpy is itself a QList; as_const keeps the range loop from detaching it. Argument 0 of
  // each emission is the notice's text.
  for (const QList<QVariant> &args : std::as_const(notices)) texts << args.at(0).toString();
  // Clearing here lets the next call see only what came after this one, so each check covers just
  // the steps since the last.
  notices.clear();
  return texts;
}

TEST_F(ChatScreenActionsTest, RowsAreNamedByKeyAndEveryFailureIsANotice) {
  DevServer server;
  makeRoom(server);
  server.postMessage(boris, room, body("вопрос"));
  Client annaClient(server, anna, dbPath("anna"));
  Client borisClient(server, boris, dbPath("boris"));
  ChatController &annaChat = annaClient.open(room);
  ChatController &borisChat = borisClient.open(room);
  // Both rooms have to be live first: later steps wait for one member's message to turn up in the
  // other's list.
  ASSERT_TRUE(
      waitUntil([&] { return annaChat.realtimeConnected() && borisChat.realtimeConnected(); }));
  ChatScreenActions annaRows;
  annaRows.setHolder(&annaChat);
  ChatScreenActions borisRows;
  borisRows.setHolder(&borisChat);
  // A spy records only emissions made after it is built, so these stand before the first action.
  QSignalSpy annaNotices(&annaRows, &ChatScreenActions::notice);
  QSignalSpy borisNotices(&borisRows, &ChatScreenActions::notice);
  QSignalSpy annaSent(&annaRows, &ChatScreenActions::sent);

  test::wait(annaRows.runSend(QStringLiteral("ответ"), keyOf(annaChat, "вопрос")));
  // A row can be in the list before it has an id, so the wait asks for both.
  ASSERT_TRUE(waitUntil([&] {
    const ChatMessage *m = withBody(annaChat, "ответ");
    return m && m->id;
  }));
  // The ASSERT stops the test before the next line dereferences an absent quote.
  ASSERT_TRUE(withBody(annaChat, "ответ")->replyTo);
  EXPECT_EQ(withBody(annaChat, "ответ")->replyTo->id, withBody(annaChat, "вопрос")->id);
  EXPECT_EQ(annaSent.count(), 1);

  // A blank text never leaves the screen.
  test::wait(annaRows.runSend(QStringLiteral("  "), {}));
  // Still 1, the count left by the reply above: the blank text added no `sent`, and the next line
  // shows it added no notice either.
  EXPECT_EQ(annaSent.count(), 1);
  EXPECT_TRUE(taken(annaNotices).isEmpty());

  // Борис may neither edit Анна's message nor moderate: the service's texts are the notices.
  ASSERT_TRUE(waitUntil([&] { return withBody(borisChat, "ответ") != nullptr; }));
  test::wait(borisRows.runEdit(keyOf(borisChat, "ответ"), QStringLiteral("чужое")));
  QStringList notices = taken(borisNotices);
  ASSERT_EQ(notices.size(), 1);
  EXPECT_FALSE(notices[0].isEmpty());
  QSignalSpy borisModerated(&borisRows, &ChatScreenActions::memberActionDone);
  test::wait(borisRows.runMemberAction(anna.id, MemberAction::Mute));
  notices = taken(borisNotices);
  ASSERT_EQ(notices.size(), 1);
  EXPECT_FALSE(notices[0].isEmpty());
  // A refused action gives a notice but no `memberActionDone`; success is the other way round, as
  // Анна's mute shows below.
  EXPECT_EQ(borisModerated.count(), 0);

  test::wait(annaRows.runEdit(keyOf(annaChat, "ответ"), QStringLiteral("ответ!")));
  EXPECT_NE(withBody(annaChat, "ответ!"), nullptr);

  // A refused post turns the bubble failed; retried by its key once allowed, it goes out.
  QSignalSpy annaModerated(&annaRows, &ChatScreenActions::memberActionDone);
  test::wait(annaRows.runMemberAction(boris.id, MemberAction::Mute));
  EXPECT_EQ(annaModerated.count(), 1);
  // The action ends even though the service refuses the post. The refusal is seen on the bubble,
  // so the test polls for its failed state.
  test::wait(borisRows.runSend(QStringLiteral("заглушён"), {}));
  ASSERT_TRUE(waitUntil([&] {
    const ChatMessage *m = withBody(borisChat, "заглушён");
    return m && m->isFailed();
  }));
  test::wait(annaRows.runMemberAction(boris.id, MemberAction::Unmute));
  // The spy is not emptied in between: the mute made 1, the unmute makes 2.
  EXPECT_EQ(annaModerated.count(), 2);
  test::wait(borisRows.runRetry(keyOf(borisChat, "заглушён")));
  ASSERT_TRUE(waitUntil([&] {
    const ChatMessage *m = withBody(borisChat, "заглушён");
    return m && m->id && m->status == "sent";
  }));

  test::wait(annaRows.runRemove(keyOf(annaChat, "ответ!")));
  // There is no polling here: the row has to be gone by the time the removal's task ends.
  EXPECT_EQ(withBody(annaChat, "ответ!"), nullptr);
  EXPECT_TRUE(taken(annaNotices).isEmpty()) << "none of Анна's own steps failed";

  QSignalSpy keySaved(&annaRows, &ChatScreenActions::keySaved);
  test::wait(annaRows.runSaveKey(QStringLiteral("1234567")));
  // Seven characters are one short of the limit. Comparing the whole list also proves there was
  // exactly one notice.
  EXPECT_EQ(taken(annaNotices), QStringList{"Ключ E2E должен быть не короче 8 символов."});
  EXPECT_EQ(keySaved.count(), 0);
  QSignalSpy keyCreated(&annaRows, &ChatScreenActions::keyCreated);
  test::wait(annaRows.runCreateKey());
  ASSERT_EQ(keyCreated.count(), 1);
  const QString passphrase = keyCreated[0][0].toString();
  EXPECT_EQ(passphrase.size(), 43);
  // The passphrase announced by the signal must be the very one stored for this room, or the
  // member would pass on a key that opens nothing.
  EXPECT_EQ(annaClient.store.values.value(SecureKeys::e2eKey(room)), passphrase);
}

// Without a holder every action ends at once and leaves nothing: no notice, no signal.
TEST(ChatScreenActions, WithoutAHolderEveryActionEndsQuietly) {
  // No setHolder call is made, so each action below runs with no room behind it.
  ChatScreenActions rows;
  QSignalSpy notices(&rows, &ChatScreenActions::notice);
  QSignalSpy created(&rows, &ChatScreenActions::keyCreated);
  test::wait(rows.runSend(QStringLiteral("x"), {}));
  test::wait(rows.runRetry(QStringLiteral("k")));
  test::wait(rows.runEdit(QStringLiteral("k"), QStringLiteral("x")));
  test::wait(rows.runMemberAction(1, MemberAction::Ban));
  test::wait(rows.runCreateKey());
  test::wait(rows.runCreateInvite());
  EXPECT_EQ(notices.count(), 0);
  EXPECT_EQ(created.count(), 0);
  EXPECT_FALSE(rows.sending());
  // With no room there is no message to edit, and an empty key is how the result says so.
  EXPECT_TRUE(rows.lastOwnEditable().key.isEmpty());
}

}  // namespace
}  // namespace hv
