// The chat holder's actions by row key as a screen's script calls them, each settling with
// {ok, error}, against the development service.
#include "chat_test_support.h"

#include "core/storage/secure_store.h"
#include "devserver.h"
#include "features/chat/chat_row_actions.h"
#include "scripted_ws_server.h"
#include "state/chat_controller.h"
#include "wait.h"

#include <QJSEngine>

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::Client;
using test::DevServer;
using test::waitFor;
using test::withBody;
using ChatRowActionsTest = test::ChatRoomTest;

Json body(const char *text) { return test::body(text); }

// What a screen's script receives from an operation it started.
QVariantMap settled(QJSEngine &engine, QCoro::QmlTask task) {
  QJSValue global = engine.globalObject();
  global.deleteProperty(QStringLiteral("outcome"));
  task.then(engine.evaluate(QStringLiteral("(function (result) { outcome = result; })")));
  EXPECT_TRUE(waitFor([&] { return !global.property(QStringLiteral("outcome")).isUndefined(); }));
  return global.property(QStringLiteral("outcome")).toVariant().toMap();
}

QString keyOf(const ChatController &chat, const QString &body) {
  const ChatMessage *m = withBody(chat, body);
  return m ? chat::messageKey(*m) : QString();
}

// Screens name rows by their key and get every failure as a text to show.
TEST_F(ChatRowActionsTest, ScreensActOnRowsByKeyAndSeeFailuresAsText) {
  DevServer server;
  makeRoom(server);
  server.postMessage(boris, room, body("вопрос"));
  Client annaClient(server, anna, dbPath("anna"));
  Client borisClient(server, boris, dbPath("boris"));
  ChatController &annaChat = annaClient.open(room);
  ChatController &borisChat = borisClient.open(room);
  ASSERT_TRUE(
      waitFor([&] { return annaChat.realtimeConnected() && borisChat.realtimeConnected(); }));
  QJSEngine engine;
  ChatRowActions annaRows;
  annaRows.setHolder(&annaChat);
  ChatRowActions borisRows;
  borisRows.setHolder(&borisChat);
  auto ok = QVariantMap{{"ok", true}, {"error", QString()}};

  EXPECT_EQ(settled(engine, annaRows.send(QStringLiteral("ответ"), keyOf(annaChat, "вопрос"))), ok);
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(annaChat, "ответ");
    return m && m->id;
  }));
  ASSERT_TRUE(withBody(annaChat, "ответ")->replyTo);
  EXPECT_EQ(withBody(annaChat, "ответ")->replyTo->id, withBody(annaChat, "вопрос")->id);

  const QVariantMap blank = settled(engine, annaRows.send(QStringLiteral("  ")));
  EXPECT_EQ(blank.value("ok"), false);
  EXPECT_EQ(blank.value("error"), "Пустое сообщение отправить нельзя.");

  // Борис may neither edit Анна's message nor moderate: the service's texts come back.
  ASSERT_TRUE(waitFor([&] { return withBody(borisChat, "ответ") != nullptr; }));
  const QVariantMap foreignEdit =
      settled(engine, borisRows.editMessage(keyOf(borisChat, "ответ"), QStringLiteral("чужое")));
  EXPECT_EQ(foreignEdit.value("ok"), false);
  EXPECT_FALSE(foreignEdit.value("error").toString().isEmpty());
  const QVariantMap foreignMute = settled(engine, borisRows.muteMember(anna.id));
  EXPECT_EQ(foreignMute.value("ok"), false);
  EXPECT_FALSE(foreignMute.value("error").toString().isEmpty());

  EXPECT_EQ(
      settled(engine, annaRows.editMessage(keyOf(annaChat, "ответ"), QStringLiteral("ответ!"))),
      ok);
  EXPECT_NE(withBody(annaChat, "ответ!"), nullptr);

  // A refused post turns the bubble failed; retried by its key once allowed, it goes out.
  EXPECT_EQ(settled(engine, annaRows.muteMember(boris.id)), ok);
  EXPECT_EQ(settled(engine, borisRows.send(QStringLiteral("заглушён"))), ok);
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(borisChat, "заглушён");
    return m && m->isFailed();
  }));
  EXPECT_EQ(settled(engine, annaRows.unmuteMember(boris.id)), ok);
  EXPECT_EQ(settled(engine, borisRows.retry(keyOf(borisChat, "заглушён"))), ok);
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(borisChat, "заглушён");
    return m && m->id && m->status == "sent";
  }));

  EXPECT_EQ(settled(engine, annaRows.deleteMessage(keyOf(annaChat, "ответ!"))), ok);
  EXPECT_EQ(withBody(annaChat, "ответ!"), nullptr);

  const QVariantMap shortKey = settled(engine, annaRows.setE2eKey(QStringLiteral("1234567")));
  EXPECT_EQ(shortKey.value("error"), "Ключ E2E должен быть не короче 8 символов.");
  const QVariantMap created = settled(engine, annaRows.generateE2eKey());
  EXPECT_EQ(created.value("ok"), true);
  EXPECT_EQ(created.value("passphrase").toString().size(), 43);
  EXPECT_EQ(annaClient.store.values.value(SecureKeys::e2eKey(room)), created.value("passphrase"));
}

// Without a holder an action settles as failed with the fixed text; it never hangs.
TEST(ChatRowActions, WithoutAHolderEveryActionFailsWithText) {
  QJSEngine engine;
  ChatRowActions rows;
  for (const QVariantMap &outcome :
       {settled(engine, rows.send(QStringLiteral("x"))), settled(engine, rows.generateE2eKey()),
        settled(engine, rows.muteMember(1))}) {
    EXPECT_EQ(outcome.value("ok"), false);
    EXPECT_FALSE(outcome.value("error").toString().isEmpty());
  }
}

}  // namespace
}  // namespace hv
