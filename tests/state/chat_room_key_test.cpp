// The room key of an end-to-end room through the chat holder: only envelopes travel, and
// rows show the texts the key opens, against the development service.
#include "chat_test_support.h"

#include "core/crypto/e2e_crypto.h"
#include "core/storage/secure_store.h"
#include "devserver.h"
#include "scripted_ws_server.h"
#include "state/chat_controller.h"
#include "wait.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::Client;
using test::countWhere;
using test::DevServer;
using test::findMessage;
using test::waitFor;
using ChatControllerTest = test::ChatRoomTest;

// Walks one message from a room without a key to four readers: its sender, the service, a member
// with the same passphrase and a member with another one. Each step uses what the one before left
// behind, so the order matters: the refusals come first, while Анна's room is still empty and
// nothing is saved.
TEST_F(ChatControllerTest, EndToEndRoomRelaysOnlyTheEnvelope) {
  DevServer server;
  makeRoom(server, /*e2e=*/true);
  const auto vera = server.createUser(QStringLiteral("Вера"));
  server.setRoomRole(room, vera.id, QStringLiteral("member"));
  const QString passphrase = QStringLiteral("общий-ключ-комнаты");

  Client annaClient(server, anna, dbPath("anna"));
  ChatController &annaChat = annaClient.open(room);
  EXPECT_FALSE(annaChat.e2eUnlocked());
  EXPECT_FALSE(annaChat.e2eKeySaved());
  // apiFailure hands back the error that the wait raised, or nothing if the send went through. A
  // refused send must not leave a bubble either, hence the check for an empty list below.
  const auto early = test::apiFailure([&] { test::wait(annaChat.send(QStringLiteral("рано"))); });
  ASSERT_TRUE(early) << "sent without a key";
  EXPECT_EQ(early->message(), "Сначала разблокируйте ключ E2E-комнаты.");
  EXPECT_EQ(early->statusCode(), 403);
  EXPECT_TRUE(annaChat.value()->messages.isEmpty());
  // Seven characters is one below the minimum of eight, so this pins the boundary. The refused key
  // must not reach the store.
  const auto shortKey =
      test::apiFailure([&] { test::wait(annaChat.setE2eKey(QStringLiteral("1234567"))); });
  ASSERT_TRUE(shortKey) << "a seven-character key was taken";
  EXPECT_EQ(shortKey->message(), "Ключ E2E должен быть не короче 8 символов.");
  EXPECT_FALSE(annaChat.e2eKeySaved());
  test::wait(annaChat.setE2eKey(passphrase));
  EXPECT_TRUE(annaChat.e2eUnlocked());
  EXPECT_TRUE(annaChat.e2eKeySaved());
  EXPECT_EQ(annaClient.store.values.value(SecureKeys::e2eKey(room)), passphrase);

  test::wait(annaChat.send(QStringLiteral("секрет")));
  // Read straight after the send, so the row must already carry its envelope and no body. The text
  // is available only through decrypt, even to the sender.
  const ChatMessage optimistic = annaChat.value()->messages.last();
  EXPECT_TRUE(optimistic.isE2e);
  EXPECT_FALSE(optimistic.body.has_value());
  ASSERT_TRUE(optimistic.payload.has_value());
  EXPECT_EQ(test::wait(annaChat.decrypt(optimistic)), "секрет");
  ASSERT_TRUE(waitFor([&] {
    return countWhere(annaChat, [](const ChatMessage &m) { return m.isE2e && m.id; }) == 1;
  }));
  // The wait above counts only rows with an id. This count drops that condition, so a bubble left
  // without an id beside the confirmed copy would make it 2.
  EXPECT_EQ(countWhere(annaChat, [](const ChatMessage &m) { return m.isE2e; }), 1);

  // The service holds the envelope and no text.
  const Json stored =
      server.call("GET", QStringLiteral("/communication/rooms/%1/messages").arg(room), anna.token)
          .body.at("data")[0];
  // A missing body and a null one both count as no text.
  EXPECT_TRUE(!stored.contains("body") || stored.at("body").is_null());
  EXPECT_EQ(stored.at("payload").at("alg"), "A256GCM");
  // The envelope opens with the room's key, and only with it.
  const QByteArray roomKey = E2eCrypto::deriveKeySync(passphrase, room);
  EXPECT_EQ(E2eCrypto::decryptSync(roomKey, stored.at("payload")), "секрет");
  // The room is an input of the key derivation: the same passphrase with another room's name gives
  // a different key, and decryption then returns an empty result instead of text.
  EXPECT_FALSE(
      E2eCrypto::decryptSync(E2eCrypto::deriveKeySync(passphrase, "другая"), stored.at("payload")));
  // Searches the whole row as bytes, so the text is caught in any field, not just in body; -1
  // means it was not found.
  EXPECT_EQ(dumpJson(stored).indexOf(QStringLiteral("секрет").toUtf8()), -1);

  // Борис has the same passphrase stored: he reads it. Вера's is another: she reads nothing.
  Client borisClient(server, boris, dbPath("boris"));
  // The passphrase has to be in the store before the room is opened: opening is what picks it up,
  // and the room is then unlocked with no call to setE2eKey.
  borisClient.store.values.insert(SecureKeys::e2eKey(room), passphrase);
  ChatController &borisChat = borisClient.open(room);
  EXPECT_TRUE(borisChat.e2eUnlocked());
  EXPECT_TRUE(borisChat.e2eKeySaved());
  ASSERT_EQ(borisChat.value()->messages.size(), 1);
  // A copy, because the same message is decrypted again after the key is forgotten.
  const ChatMessage received = borisChat.value()->messages[0];
  EXPECT_EQ(test::wait(borisChat.decrypt(received)), "секрет");
  EXPECT_EQ(test::wait(borisChat.decrypt(received)), "секрет");  // from the cache
  // The list model shows the text once its row is decrypted.
  ChatMessagesModel *model = borisChat.messagesModel();
  // decryptRow returns no text here; the result turns up later under the model's TextRole, so the
  // test polls for it.
  borisChat.decryptRow(0);
  EXPECT_TRUE(waitFor([&] {
    return model->data(model->index(0), ChatMessagesModel::TextRole).toString() == "секрет";
  }));

  Client veraClient(server, vera, dbPath("vera"));
  ChatController &veraChat = veraClient.open(room);
  // This key is long enough to be taken, and nothing at this point tells that it is the wrong one.
  // It shows only when decrypt comes back empty.
  test::wait(veraChat.setE2eKey(QStringLiteral("другой-ключ")));
  EXPECT_FALSE(test::wait(veraChat.decrypt(veraChat.value()->messages[0])).has_value());

  test::wait(borisChat.forgetE2eKey());
  EXPECT_FALSE(borisChat.e2eUnlocked());
  EXPECT_FALSE(borisChat.e2eKeySaved());
  EXPECT_FALSE(borisClient.store.values.contains(SecureKeys::e2eKey(room)));
  // This message was decrypted twice above, so its text had been cached. Forgetting the key must
  // also stop the cached text from being handed out.
  EXPECT_FALSE(test::wait(borisChat.decrypt(received)).has_value());

  const QString generated = test::wait(veraChat.generateE2eKey());
  EXPECT_EQ(generated.size(), 43);
  // The generated key replaces the one Вера set earlier: the store holds one value per room under
  // this name.
  EXPECT_EQ(veraClient.store.values.value(SecureKeys::e2eKey(room)), generated);
}

// The row of an edited end-to-end message shows the new text at once: the editor's own row
// and, through "message.updated", the other member's.
TEST_F(ChatControllerTest, AnEditedEncryptedMessageShowsItsNewText) {
  DevServer server;
  makeRoom(server, /*e2e=*/true);
  const QString passphrase = QStringLiteral("общий-ключ-комнаты");
  Client annaClient(server, anna, dbPath("anna"));
  Client borisClient(server, boris, dbPath("boris"));
  annaClient.store.values.insert(SecureKeys::e2eKey(room), passphrase);
  borisClient.store.values.insert(SecureKeys::e2eKey(room), passphrase);
  ChatController &annaChat = annaClient.open(room);
  ChatController &borisChat = borisClient.open(room);
  // Борис's row learns of the edit through the realtime connection, so both sides must be
  // connected before anything is sent.
  ASSERT_TRUE(
      waitFor([&] { return annaChat.realtimeConnected() && borisChat.realtimeConnected(); }));

  // The shown text and its state of the row of message `id`.
  auto row = [](ChatController &chat, std::optional<qint64> id) -> std::pair<QString, QString> {
    ChatMessagesModel *model = chat.messagesModel();
    for (int i = 0; i < model->rowCount(); ++i) {
      const QModelIndex index = model->index(i);
      if (id && model->data(index, ChatMessagesModel::MessageIdRole) == QVariant(*id)) {
        return {model->data(index, ChatMessagesModel::TextRole).toString(),
                ChatMessagesModel::textStateName(
                    model->data(index, ChatMessagesModel::TextStateRole).toInt())};
      }
    }
    return {};
  };

  test::wait(annaChat.send(QStringLiteral("до правки")));
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m =
        findMessage(annaChat, [](const ChatMessage &m) { return m.id.has_value(); });
    return m && findMessage(borisChat, [&](const ChatMessage &b) { return b.id == m->id; });
  }));
  const ChatMessage sent =
      *findMessage(annaChat, [](const ChatMessage &m) { return m.id.has_value(); });
  // Both rows must show the old text before the edit. Otherwise the new text could appear as a
  // first decryption, and a stale one kept from before would go unnoticed.
  ASSERT_TRUE(waitFor([&] { return row(borisChat, sent.id).first == "до правки"; }));
  ASSERT_TRUE(waitFor([&] { return row(annaChat, sent.id).first == "до правки"; }));

  test::wait(annaChat.editMessage(sent, QStringLiteral("после правки")));
  // Checked without waiting: the editor's row must be right by the time editMessage finishes.
  // Борис's row depends on the event, so it is polled.
  EXPECT_EQ(row(annaChat, sent.id),
            std::make_pair(QStringLiteral("после правки"), QStringLiteral("plain")));
  EXPECT_TRUE(waitFor([&] { return row(borisChat, sent.id).first == "после правки"; }));
  EXPECT_EQ(row(borisChat, sent.id).second, "plain");
}

// What the room's key state shows is what the secure store holds: a store that refuses the
// write or the removal leaves the key as it was, and the failure reaches the member.
TEST_F(ChatControllerTest, TheRoomKeyFollowsWhatTheStoreKept) {
  DevServer server;
  makeRoom(server, /*e2e=*/true);
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  const QString passphrase = QStringLiteral("общий-ключ-комнаты");
  // The name of the entry in the secure store, not the key itself.
  const QString stored = SecureKeys::e2eKey(room);

  client.store.failingWrites = true;
  const auto setFailure = test::apiFailure([&] { test::wait(chat.setE2eKey(passphrase)); });
  ASSERT_TRUE(setFailure) << "a key the store refused was taken";
  EXPECT_FALSE(setFailure->message().isEmpty());
  // The error text is meant for the member, so it must not repeat the passphrase.
  EXPECT_FALSE(setFailure->message().contains(passphrase));
  const auto generateFailure = test::apiFailure([&] { test::wait(chat.generateE2eKey()); });
  ASSERT_TRUE(generateFailure) << "a generated key the store refused was taken";
  for (const char *step : {"set", "generate"}) {
    SCOPED_TRACE(step);
    EXPECT_FALSE(chat.hasRoomKey());
    EXPECT_FALSE(chat.e2eUnlocked());
    EXPECT_FALSE(chat.e2eKeySaved());
    EXPECT_FALSE(client.store.values.contains(stored));
  }
  // After the refused writes the room acts as if no key had been entered: sending fails with the
  // same message as in a locked room.
  const auto locked = test::apiFailure([&] { test::wait(chat.send(QStringLiteral("рано"))); });
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->message(), "Сначала разблокируйте ключ E2E-комнаты.");

  client.store.failingWrites = false;
  test::wait(chat.setE2eKey(passphrase));
  ASSERT_TRUE(chat.hasRoomKey());
  // Set only after a key was saved, so that there is something for the removal to fail on.
  client.store.failingRemoves = true;
  const auto forgetFailure = test::apiFailure([&] { test::wait(chat.forgetE2eKey()); });
  ASSERT_TRUE(forgetFailure) << "a key the store kept was dropped";
  // Had the key been dropped despite the failed removal, the room would look locked while the
  // store still held the key, and the next opening would unlock it again.
  EXPECT_TRUE(chat.hasRoomKey());
  EXPECT_TRUE(chat.e2eUnlocked());
  EXPECT_TRUE(chat.e2eKeySaved());
  EXPECT_EQ(client.store.values.value(stored), passphrase);

  // The failed attempt must not block a later one: the same call now clears both the room's state
  // and the store.
  client.store.failingRemoves = false;
  test::wait(chat.forgetE2eKey());
  EXPECT_FALSE(chat.hasRoomKey());
  EXPECT_FALSE(chat.e2eKeySaved());
  EXPECT_FALSE(client.store.values.contains(stored));
}

}  // namespace
}  // namespace hv
