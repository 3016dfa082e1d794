// Two members in one end-to-end room, each on a client of their own: one writes, the other
// reads the opened text; a reply, an edit and a delete reach the other side; a pulse made in
// the room goes from waiting to redeemed when a third person uses it.
#include "features/chat/chat_screen_actions.h"
#include "features/chat/pulse_sheet_actions.h"
#include "features_fixture.h"
#include "state/chat_controller.h"

#include <QSignalSpy>
#include <QTest>

namespace hv::test {
namespace {

class ChatScenario : public WithService {
 protected:
  std::unique_ptr<Client> signedIn(const DevServer::User &user) {
    auto client = std::make_unique<Client>(api());
    wait(client->keyring.write(SecureKeys::kAuthToken, user.token));
    client->auth().recheckStoredSignIn();
    EXPECT_TRUE(client->settled());
    return client;
  }
  static ChatController &open(Client &client, const QString &room) {
    ChatController &chat = client.providers->chatController(room);
    EXPECT_TRUE(waitUntil([&] { return chat.hasValue() && !chat.isLoading(); }));
    return chat;
  }
  static const ChatMessage *shownWithText(ChatController &chat, const QString &text) {
    ChatMessagesModel &model = *chat.messagesModel();
    for (int row = 0; row < model.count(); ++row) {
      if (model.data(model.index(row), ChatMessagesModel::TextRole).toString() == text)
        return &model.shown().ref(row)->message;
    }
    return nullptr;
  }
};

TEST_F(ChatScenario, TwoMembersTalkInAnEncryptedRoomAndAPulseBringsAThird) {
  const DevServer::User boris = service->createUser(QStringLiteral("Борис"));
  const QString room = service->createRoomId(member, QStringLiteral("Штаб"), true);
  service->setRoomRole(room, boris.id, QStringLiteral("member"));
  const QString passphrase = QStringLiteral("северное сияние над фьордом");

  auto anna = signedIn(member);
  auto borisClient = signedIn(boris);
  ChatController &annaChat = open(*anna, room);
  ChatController &borisChat = open(*borisClient, room);
  wait(annaChat.setE2eKey(passphrase));
  wait(borisChat.setE2eKey(passphrase));

  // Анна writes; Борис reads the opened text, the service only ever saw the envelope.
  ChatScreenActions annaActions;
  annaActions.setHolder(&annaChat);
  wait(annaActions.runSend(QStringLiteral("Встречаемся в семь"), {}));
  ASSERT_TRUE(waitUntil([&] { return shownWithText(borisChat, "Встречаемся в семь"); }, 30000));
  const auto page = service->call("GET", "/communication/rooms/" + room + "/messages", boris.token);
  EXPECT_EQ(page.body.dump().find("Встречаемся"), std::string::npos)
      << "plain text reached the service";

  // Борис replies; Анна sees the reply with its quote.
  const QString firstKey =
      borisChat.messagesModel()
          ->data(borisChat.messagesModel()->index(0), ChatMessagesModel::KeyRole)
          .toString();
  ChatScreenActions borisActions;
  borisActions.setHolder(&borisChat);
  wait(borisActions.runSend(QStringLiteral("Буду"), firstKey));
  ASSERT_TRUE(waitUntil([&] { return shownWithText(annaChat, "Буду"); }, 30000));
  const ChatMessage *reply = shownWithText(annaChat, "Буду");
  ASSERT_TRUE(reply->replyTo);
  EXPECT_TRUE(reply->replyTo->isE2e) << "the quote reads \"Зашифровано\"";

  // Анна edits her message; Борис sees the new text marked edited.
  const ChatMessage *mine = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    mine = shownWithText(annaChat, "Встречаемся в семь");
    return mine && mine->id;
  }));
  wait(annaActions.runEdit(chat::messageKey(*mine), QStringLiteral("Встречаемся в восемь")));
  ASSERT_TRUE(waitUntil(
      [&] {
        const ChatMessage *m = shownWithText(borisChat, "Встречаемся в восемь");
        return m && m->editedAt;
      },
      30000));

  // Борис deletes his reply; it leaves Анна's list.
  const ChatMessage *his = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    his = shownWithText(borisChat, "Буду");
    return his && his->id;
  }));
  wait(borisActions.runRemove(chat::messageKey(*his)));
  ASSERT_TRUE(waitUntil([&] { return !shownWithText(annaChat, "Буду"); }, 30000));

  // A pulse with the key inside: a third person redeems it and the sheet says so.
  QSignalSpy pulses(&annaActions, &ChatScreenActions::pulseReady);
  wait(annaActions.runCreateInvite());
  ASSERT_EQ(pulses.size(), 1);
  const PulseInvite pulse = pulses[0][0].value<PulseInvite>();
  EXPECT_TRUE(pulse.url.contains("#k="));
  PulseSheetActions sheet;
  sheet.setHolder(&annaChat);
  sheet.setPulse(pulse);
  sheet.setActive(true);
  EXPECT_EQ(sheet.statusLabel(), "Ждёт получателя");
  const DevServer::User vera = service->createUser(QStringLiteral("Вера"), false);
  service->call("POST", "/communication/invites/" + pulse.code + "/redeem", vera.token);
  ASSERT_TRUE(waitUntil([&] {
    wait(sheet.pollStatus());
    return sheet.statusName() == QLatin1String("redeemed");
  }));
  EXPECT_EQ(sheet.statusLabel(), "Принят: Вера");
  sheet.setActive(false);
  QTest::qWait(200);
}

}  // namespace
}  // namespace hv::test
