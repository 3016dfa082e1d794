// The chat and invite screens in the program's window (AppRoot.qml), offscreen, against the
// development service: what a member does with the keys and the mouse there reaches the
// service, and the rooms are read, sealed and opened as the member sees them.
#include "core/crypto/e2e_crypto.h"
#include "features_fixture.h"
#include "root/hv_app.h"
#include "root_window.h"
#include "screen_window.h"
#include "state/chat_controller.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace hv::test {
namespace {

// One run of the program's window over a client of its own, signed in as one member.
class RoomWindow : public WithService {
 protected:
  ~RoomWindow() override {
    program.close();
    app.reset();
    client.reset();
  }

  // Signs `user` in and shows the window with the main shell.
  void start(const DevServer::User &user) {
    client = std::make_unique<Client>(api());
    wait(client->keyring.write(SecureKeys::kAuthToken, user.token));
    app = std::make_unique<HvApp>(client->providers, InitialInvite{});
    ASSERT_TRUE(client->settled());
    ASSERT_TRUE(program.open());
    ASSERT_TRUE(waitUntil([&] {
      return program.home() && program.home()->objectName() == QStringLiteral("mainShell");
    }));
  }
  QString textRoom(const DevServer::User &owner, const QString &name, bool e2e = false) {
    return QString::fromStdString(
        service->createRoom(owner, name, e2e)["public_id"].get<std::string>());
  }
  ChatController &holder(const QString &room) { return client->providers.chatController(room); }
  // Opens the room's chat over what is shown and waits until it shows its newest message.
  QQuickItem *openChat(const QString &room) {
    const int depth = program.depth();
    app->openChat(room, QString());
    if (!waitUntil([&] {
          return program.depth() == depth + 1 &&
                 program.top()->objectName() == QStringLiteral("chatScreen") &&
                 program.top()->property("loaded").toBool();
        })) {
      return nullptr;
    }
    QQuickItem *page = program.top();
    if (!waitUntil([&] { return atEnd(page); })) return nullptr;
    return page;
  }
  static qreal distanceToEnd(QQuickItem *page) {
    QVariant distance;
    QMetaObject::invokeMethod(page, "distanceToEnd", Q_RETURN_ARG(QVariant, distance));
    return distance.toReal();
  }
  // At the newest message, with the opening's settling and scrolling over.
  static bool atEnd(QQuickItem *page) {
    auto *list = findItem(page, QStringLiteral("messageList"));
    auto *settling = page->findChild<QObject *>(QStringLiteral("settleAtEnd"));
    auto *scrolling = page->findChild<QObject *>(QStringLiteral("scrollAnimation"));
    return list && settling && scrolling && !settling->property("running").toBool() &&
           !scrolling->property("running").toBool() && !list->property("moving").toBool() &&
           distanceToEnd(page) < 1;
  }
  // The row of the page's list that shows the message whose opened text is `text`.
  static QQuickItem *rowOf(QQuickItem *page, const QString &text) {
    QQuickItem *list = findItem(page, QStringLiteral("messageList"));
    auto *content = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content) return nullptr;
    const auto rows = content->childItems();
    for (QQuickItem *row : rows) {
      if (row->property("shownText").toString() == text && shown(row)) return row;
    }
    return nullptr;
  }
  // Opens the actions menu of the row showing `text` and chooses the entry named `entry`.
  bool choose(QQuickItem *page, const QString &text, const char *entry) {
    QQuickItem *row = nullptr;
    if (!waitUntil([&] { return (row = rowOf(page, text)) != nullptr; })) return false;
    QMetaObject::invokeMethod(row, "openMenu");
    QObject *menu = program.window->findChild<QObject *>(QStringLiteral("actionsMenu"));
    if (!waitUntil([&] { return menu && menu->property("opened").toBool(); })) return false;
    QQuickItem *item = findItem(menu, QString::fromUtf8(entry));
    if (!item) return false;
    QMetaObject::invokeMethod(item, "triggered");
    QMetaObject::invokeMethod(menu, "close");
    return true;
  }
  // The popup named `name` once it has opened.
  QObject *opened(const QString &name) {
    QObject *popup = nullptr;
    waitUntil([&] {
      popup = program.window->findChild<QObject *>(name);
      return popup && popup->property("opened").toBool();
    });
    return popup && popup->property("opened").toBool() ? popup : nullptr;
  }
  // Types into the composer and sends with Enter.
  void send(QQuickItem *page, const QString &text) {
    QQuickItem *field = findItem(page, QStringLiteral("composerField"));
    ASSERT_TRUE(field);
    field->forceActiveFocus();
    program.type(text);
    QTest::keyClick(program.window, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return field->property("text").toString().isEmpty(); }));
  }
  // Lets the client's requests in flight (a room marked read) reach the service before the
  // test writes there itself.
  static void landed() { QTest::qWait(300); }
  // The room as the service lists it for `user`.
  static Json listed(const DevServer::User &user, const QString &room) {
    const auto rooms = service->call("GET", QStringLiteral("/communication/rooms"), user.token);
    for (const Json &r : rooms.body["data"]) {
      if (r.value("public_id", std::string()) == room.toStdString()) return r;
    }
    return nullptr;
  }
  static qint64 unread(const DevServer::User &user, const QString &room) {
    const Json r = listed(user, room);
    return r.is_object() ? r.value("unread_count", qint64(-1)) : -1;
  }
  // The room's messages as the service keeps them, oldest first.
  static QList<Json> stored(const DevServer::User &user, const QString &room) {
    const auto page =
        service->call("GET", "/communication/rooms/" + room + "/messages", user.token);
    QList<Json> messages;
    for (const Json &m : page.body["data"]) messages << m;
    std::sort(messages.begin(), messages.end(),
              [](const Json &a, const Json &b) { return a["id"] < b["id"]; });
    return messages;
  }
  // The one message the holder shows with `text`, once the service gave it an id.
  qint64 idOf(const QString &room, const QString &text) {
    qint64 id = 0;
    waitUntil([&] {
      ChatMessagesModel &model = *holder(room).messagesModel();
      for (int row = 0; row < model.count(); ++row) {
        if (model.data(model.index(row), ChatMessagesModel::TextRole).toString() == text &&
            model.shown().ref(row)->message.id) {
          id = *model.shown().ref(row)->message.id;
          return true;
        }
      }
      return false;
    });
    return id;
  }
  // A member of a room of their own and a writer who is a member there too.
  struct Pair {
    DevServer::User owner;
    DevServer::User other;
    QString room;
  };
  Pair pair(const QString &roomName, bool e2e = false) {
    Pair p{service->createUser(QStringLiteral("Хозяйка")),
           service->createUser(QStringLiteral("Собеседник")),
           {}};
    p.room = textRoom(p.owner, roomName, e2e);
    service->setRoomRole(p.room, p.other.id, QStringLiteral("member"));
    return p;
  }

  RootWindow program;
  std::unique_ptr<Client> client;
  std::unique_ptr<HvApp> app;
};

// Shown at the bottom of the active window the room is read, and it is the viewed room (no
// toast repeats its messages) until the member leaves it; away from it, what arrives counts
// as unread again.
TEST_F(RoomWindow, TheShownRoomIsReadAndViewedUntilLeft) {
  const Pair p = pair(QStringLiteral("Читальня"));
  for (int i = 0; i < 3; ++i) {
    service->postMessage(p.other, p.room, Json{{"body", "до входа " + std::to_string(i)}});
  }
  start(p.owner);
  ASSERT_EQ(unread(p.owner, p.room), 3);
  EXPECT_EQ(client->providers.viewedRoom(), QString());

  QQuickItem *page = openChat(p.room);
  ASSERT_TRUE(page);
  EXPECT_TRUE(waitUntil([&] { return unread(p.owner, p.room) == 0; }));
  EXPECT_TRUE(waitUntil([&] { return client->providers.viewedRoom() == p.room; }));

  // Something pushed over the chat: the room is no longer viewed; back, it is again.
  app->openInvite(QStringLiteral("Code1234"));
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 3; }));
  EXPECT_EQ(client->providers.viewedRoom(), QString());
  QTest::keyClick(program.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 2; }));
  EXPECT_TRUE(waitUntil([&] { return client->providers.viewedRoom() == p.room; }));

  QTest::keyClick(program.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 1; }));
  EXPECT_EQ(client->providers.viewedRoom(), QString());
  landed();
  service->postMessage(p.other, p.room, Json{{"body", "пока вас нет"}});
  ASSERT_TRUE(idOf(p.room, QStringLiteral("пока вас нет")));  // the holder still listens
  landed();
  EXPECT_EQ(unread(p.owner, p.room), 1) << "a room the member left was marked read";
}

// Scrolled up to older messages, what arrives waits behind "Новые сообщения" and leaves the
// room unread; the button brings the list down, and the room is read then.
TEST_F(RoomWindow, ScrolledUpNewMessagesWaitBehindTheButton) {
  const Pair p = pair(QStringLiteral("Длинная история"));
  for (int i = 0; i < 40; ++i) {
    service->postMessage(p.other, p.room, Json{{"body", "строка " + std::to_string(i)}});
  }
  start(p.owner);
  QQuickItem *page = openChat(p.room);
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitUntil([&] { return unread(p.owner, p.room) == 0; }));
  QQuickItem *list = findItem(page, QStringLiteral("messageList"));
  QQuickItem *button = findItem(page, QStringLiteral("newMessagesButton"));
  ASSERT_TRUE(list && button);
  EXPECT_FALSE(shown(button));

  QMetaObject::invokeMethod(list, "positionViewAtBeginning");
  ASSERT_TRUE(waitUntil([&] { return distanceToEnd(page) > 220; }));
  const qreal contentY = list->property("contentY").toReal();
  landed();
  service->postMessage(p.other, p.room, Json{{"body", "свежее"}});
  ASSERT_TRUE(idOf(p.room, QStringLiteral("свежее")));
  ASSERT_TRUE(waitUntil([&] { return shown(button); }));
  ASSERT_TRUE(idOf(p.room, QStringLiteral("свежее")));
  EXPECT_EQ(list->property("contentY").toReal(), contentY) << "the reader was moved";
  landed();
  EXPECT_EQ(unread(p.owner, p.room), 1) << "marked read while the member reads older messages";

  click(button);
  EXPECT_TRUE(waitUntil([&] { return atEnd(page) && !shown(button); }));
  EXPECT_TRUE(waitUntil([&] { return unread(p.owner, p.room) == 0; }));
}

// "Ответить" from a message's menu shows the reply strip; Esc drops the reply and keeps the
// member in the room, so the next message goes without one; a reply sent carries the id of
// the message it answers.
TEST_F(RoomWindow, AReplyIsChosenFromTheMenuAndEscDropsIt) {
  const Pair p = pair(QStringLiteral("Вопросы"));
  const qint64 question =
      service->postMessage(p.other, p.room, Json{{"body", "кто придёт?"}})["id"].get<qint64>();
  start(p.owner);
  QQuickItem *page = openChat(p.room);
  ASSERT_TRUE(page);
  QQuickItem *strip = findItem(page, QStringLiteral("replyStrip"));
  ASSERT_TRUE(strip);

  ASSERT_TRUE(choose(page, QStringLiteral("кто придёт?"), "replyItem"));
  ASSERT_TRUE(waitUntil([&] { return shown(strip); }));
  EXPECT_EQ(shownTexts(strip, QStringLiteral("Ответ Собеседник")).size(), 1);
  QTest::keyClick(program.window, Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return !shown(strip); }));
  EXPECT_EQ(program.depth(), 2) << "Esc left the room instead of dropping the reply";
  send(page, QStringLiteral("без ответа"));

  ASSERT_TRUE(choose(page, QStringLiteral("кто придёт?"), "replyItem"));
  ASSERT_TRUE(waitUntil([&] { return shown(strip); }));
  send(page, QStringLiteral("я приду"));
  EXPECT_TRUE(waitUntil([&] { return !shown(strip); }));
  ASSERT_TRUE(idOf(p.room, QStringLiteral("я приду")));

  const QList<Json> messages = stored(p.owner, p.room);
  ASSERT_EQ(messages.size(), 3);
  EXPECT_EQ(messages[1]["body"], "без ответа");
  EXPECT_TRUE(messages[1]["reply_to"].is_null());
  EXPECT_EQ(messages[2]["body"], "я приду");
  ASSERT_TRUE(messages[2]["reply_to"].is_object());
  EXPECT_EQ(messages[2]["reply_to"]["id"], question);
}

// "Принять приглашение" redeems and the room takes the invite screen's place; a member who is
// in the room already gets "Открыть комнату", which opens it the same way. Either way, back
// from the room is the shell, not the used invitation.
TEST_F(RoomWindow, TheInviteScreenGivesWayToTheRoom) {
  struct Case {
    const char *name;
    bool alreadyMember;
    const char *button;
  };
  for (const Case &c : {Case{"redeem", false, "Принять приглашение"},
                        Case{"already a member", true, "Открыть комнату"}}) {
    SCOPED_TRACE(c.name);
    const DevServer::User owner = service->createUser(QStringLiteral("Хозяйка"));
    const DevServer::User guest = service->createUser(QStringLiteral("Гость"));
    const QString room = textRoom(owner, QStringLiteral("Гостиная"));
    if (c.alreadyMember) service->setRoomRole(room, guest.id, QStringLiteral("member"));
    const auto made = service->call("POST", "/communication/rooms/" + room + "/invites",
                                    owner.token, Json{{"max_uses", 1}});
    ASSERT_EQ(made.status, 201);
    start(guest);
    app->openInvite(QString::fromStdString(made.body["invite"]["code"].get<std::string>()));
    QQuickItem *accept = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      accept = program.find(QStringLiteral("acceptButton"));
      return program.depth() == 2 && accept && shown(accept) && accept->isEnabled();
    }));
    EXPECT_EQ(accept->property("text").toString(), QString::fromUtf8(c.button));
    QMetaObject::invokeMethod(accept, "clicked");
    ASSERT_TRUE(waitUntil([&] {
      return program.top()->objectName() == QStringLiteral("chatScreen") &&
             program.top()->property("loaded").toBool();
    }));
    EXPECT_EQ(program.depth(), 2) << "the room was pushed over the invite screen";
    EXPECT_EQ(program.top()->property("roomPublicId").toString(), room);
    EXPECT_TRUE(listed(guest, room).is_object()) << "not a member of the room";
    program.close();
    app.reset();
    client.reset();
  }
}

}  // namespace
}  // namespace hv::test
