// The chat and invite screens in the program's window (AppRoot.qml), offscreen, against the
// development service: what a member does with the keys and the mouse there reaches the
// service, and the rooms are read, sealed and opened as the member sees them.
#include "core/crypto/e2e_crypto.h"
#include "features/chat/chat_screen_actions.h"
#include "features_fixture.h"
#include "root/hv_app.h"
#include "root_window.h"
#include "screen_window.h"
#include "state/chat_controller.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>

namespace hv::test {
namespace {

// One run of the program's window over a client of its own, signed in as one member.
class RoomWindow : public WithService {
 protected:
  ~RoomWindow() override { stop(); }
  // Ends the run: the window first, as it shows the app.
  void stop() {
    program.close();
    app.reset();
    client.reset();
  }

  // Signs `user` in and shows the window with the main shell.
  void start(const DevServer::User &user) {
    client = std::make_unique<Client>(api());
    wait(client->keyring.write(SecureKeys::kAuthToken, user.token));
    app = std::make_unique<HvApp>(*client->providers, InitialInvite{});
    ASSERT_TRUE(client->settled());
    ASSERT_TRUE(program.open());
    ASSERT_TRUE(waitUntil([&] {
      return program.home() && program.home()->objectName() == QStringLiteral("mainShell");
    }));
  }
  QString textRoom(const DevServer::User &owner, const QString &name, bool e2e = false) {
    return service->createRoomId(owner, name, e2e);
  }
  ChatController &holder(const QString &room) { return client->providers->chatController(room); }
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
    // Pushed to the end: the page slides in, and its buttons are clicked where they stay.
    if (!waitUntil([&] { return atEnd(page) && !program.navigator()->property("busy").toBool(); }))
      return nullptr;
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
      if (row->property("shownText").toString() == text && listed(row)) return row;
    }
    return nullptr;
  }
  // A row of the list that shows a message: one the list keeps for reuse stays visible,
  // only hidden from drawing, with the index -1 and the last message it showed.
  static bool listed(const QQuickItem *row) {
    return shown(row) && row->property("index").toInt() >= 0;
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
  // The popup named `name` (under `root`, else anywhere in the window) once it has opened.
  QObject *opened(const QString &name, QObject *root = nullptr) {
    QObject *popup = nullptr;
    waitUntil([&] {
      popup = (root ? root : program.window)->findChild<QObject *>(name);
      return popup && popup->property("opened").toBool();
    });
    return popup && popup->property("opened").toBool() ? popup : nullptr;
  }
  static bool closed(QObject *popup) {
    return waitUntil([&] { return !popup->property("visible").toBool(); });
  }
  // Whether the keyboard is somewhere in `item`.
  bool focusedIn(QQuickItem *item) const {
    QQuickItem *focused = program.window->activeFocusItem();
    return item && focused && (focused == item || item->isAncestorOf(focused));
  }
  // Presses the shown button named `name` of a dialog.
  static void press(QObject *dialog, const char *name) {
    QQuickItem *button = findItem(dialog, QString::fromUtf8(name));
    ASSERT_TRUE(button && shown(button)) << name;
    QMetaObject::invokeMethod(button, "clicked");
  }
  // The room key dialog, opened with the key button of the app bar.
  QObject *keyDialog(QQuickItem *page) {
    QQuickItem *button = findItem(page, QStringLiteral("keyButton"));
    if (!button || !waitUntil([&] { return shown(button); })) return nullptr;
    click(button);
    return opened(QStringLiteral("keyDialog"), page);
  }
  // Types `passphrase` into the key dialog's field and presses Enter.
  void enterKey(QObject *dialog, const QString &passphrase) {
    QQuickItem *field = findItem(dialog, QStringLiteral("keyField"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(waitUntil([&] { return focusedIn(field); }));
    program.type(passphrase);
    ASSERT_EQ(field->property("text").toString(), passphrase);
    QTest::keyClick(program.window, Qt::Key_Return);
  }
  // The passphrase the keyring holds for the room.
  std::optional<QString> storedKey(const QString &room) {
    return wait(client->keyring.read(SecureKeys::e2eKey(room)));
  }
  // The text of the page's snack bar while it shows one.
  static QString notice(QQuickItem *page) {
    QObject *snack = page->findChild<QObject *>(QStringLiteral("snackBar"));
    return snack && snack->property("visible").toBool() ? snack->property("text").toString()
                                                        : QString();
  }
  // What the page's rows show, top to bottom: the opened text, else the state of a sealed
  // message in angle brackets ("<locked>", "<failed>", "<decrypting>").
  static QStringList rowsShown(QQuickItem *page) {
    QQuickItem *list = findItem(page, QStringLiteral("messageList"));
    auto *content = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content) return {};
    QList<QQuickItem *> rows;
    for (QQuickItem *row : content->childItems()) {
      if (listed(row) && row->property("textState").isValid()) rows << row;
    }
    std::sort(rows.begin(), rows.end(),
              [](const QQuickItem *a, const QQuickItem *b) { return a->y() < b->y(); });
    QStringList shownRows;
    for (const QQuickItem *row : rows) {
      const QString state = ChatMessagesModel::textStateName(row->property("textState").toInt());
      shownRows << (state == QLatin1String("plain") ? row->property("shownText").toString()
                                                    : QLatin1Char('<') + state + QLatin1Char('>'));
    }
    return shownRows;
  }
  // A message body sealed under `key` as another client of the service seals it.
  static Json sealed(const QByteArray &key, const QString &text) {
    return Json{{"payload", E2eCrypto::encryptSync(key, text)}};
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
  EXPECT_EQ(client->providers->viewedRoom(), QString());

  QQuickItem *page = openChat(p.room);
  ASSERT_TRUE(page);
  EXPECT_TRUE(waitUntil([&] { return unread(p.owner, p.room) == 0; }));
  EXPECT_TRUE(waitUntil([&] { return client->providers->viewedRoom() == p.room; }));

  // Something pushed over the chat: the room is no longer viewed; back, it is again.
  app->openInvite(QStringLiteral("Code1234"));
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 3; }));
  EXPECT_EQ(client->providers->viewedRoom(), QString());
  QTest::keyClick(program.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 2; }));
  EXPECT_TRUE(waitUntil([&] { return client->providers->viewedRoom() == p.room; }));

  QTest::keyClick(program.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 1; }));
  EXPECT_EQ(client->providers->viewedRoom(), QString());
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
    stop();
  }
}

// The key dialog of an end-to-end room whose messages are sealed: "Создать ключ" asks first
// there, a typed passphrase opens the messages, forgetting it locks them again, and a key
// created after all is kept and shown but opens none of them. In an empty room the key is
// created at the first press.
TEST_F(RoomWindow, TheKeyDialogOpensLocksAndCreatesTheRoomKey) {
  const Pair p = pair(QStringLiteral("Сейф"), true);
  const QString passphrase = QStringLiteral("ключ-от-сейфа-7");
  const QByteArray key = E2eCrypto::deriveKeySync(passphrase, p.room);
  service->postMessage(p.other, p.room, sealed(key, QStringLiteral("первое")));
  service->postMessage(p.other, p.room, sealed(key, QStringLiteral("второе")));
  const QString empty = textRoom(p.owner, QStringLiteral("Пустой сейф"), true);
  start(p.owner);
  QQuickItem *page = openChat(p.room);
  ASSERT_TRUE(page);
  const QStringList locked{QStringLiteral("<locked>"), QStringLiteral("<locked>")};
  const QStringList open{QStringLiteral("первое"), QStringLiteral("второе")};
  ASSERT_TRUE(waitUntil([&] { return rowsShown(page) == locked; }))
      << rowsShown(page).join('|').toStdString();
  QQuickItem *banner = findItem(page, QStringLiteral("e2eBanner"));
  QQuickItem *savedIcon = findItem(page, QStringLiteral("keySavedIcon"));
  ASSERT_TRUE(banner && savedIcon);
  EXPECT_TRUE(shown(banner));
  auto *actions = qobject_cast<ChatScreenActions *>(page->property("actions").value<QObject *>());
  ASSERT_TRUE(actions);
  QSignalSpy created(actions, &ChatScreenActions::keyCreated);

  // A new key would not open what is there: the first press only asks.
  QObject *dialog = keyDialog(page);
  ASSERT_TRUE(dialog);
  press(dialog, "createKeyButton");
  EXPECT_TRUE(dialog->property("confirmingCreate").toBool());
  EXPECT_TRUE(shown(findItem(dialog, QStringLiteral("confirmCreateText"))));
  QTest::keyClick(program.window, Qt::Key_Escape);
  ASSERT_TRUE(closed(dialog));

  // The banner's "Ключ", the passphrase typed, Enter.
  click(findItem(page, QStringLiteral("bannerKeyButton")));
  ASSERT_TRUE((dialog = opened(QStringLiteral("keyDialog"), page)));
  EXPECT_FALSE(dialog->property("confirmingCreate").toBool()) << "the question outlived Esc";
  enterKey(dialog, passphrase);
  EXPECT_TRUE(waitUntil([&] { return rowsShown(page) == open; }))
      << rowsShown(page).join('|').toStdString();
  EXPECT_TRUE(closed(dialog));
  EXPECT_EQ(storedKey(p.room), passphrase);
  EXPECT_FALSE(shown(banner));
  EXPECT_TRUE(shown(savedIcon));

  // "Сменить ключ", then "Забыть ключ": gone from the keyring and from the rows.
  ASSERT_TRUE((dialog = keyDialog(page)));
  EXPECT_TRUE(shown(findItem(dialog, QStringLiteral("savedText"))));
  press(dialog, "changeKeyButton");
  press(dialog, "confirmChangeButton");
  EXPECT_TRUE(waitUntil([&] { return rowsShown(page) == locked; }))
      << rowsShown(page).join('|').toStdString();
  EXPECT_TRUE(closed(dialog));
  EXPECT_EQ(storedKey(p.room), std::nullopt);
  EXPECT_TRUE(shown(banner));
  EXPECT_FALSE(shown(savedIcon));

  // Created after all: the new key is shown and kept, and the older messages stay shut.
  ASSERT_TRUE((dialog = keyDialog(page)));
  press(dialog, "createKeyButton");
  ASSERT_TRUE(dialog->property("confirmingCreate").toBool());
  press(dialog, "createKeyButton");
  QQuickItem *generated = findItem(dialog, QStringLiteral("generatedKey"));
  ASSERT_TRUE(generated);
  ASSERT_TRUE(waitUntil([&] { return shown(generated); }));
  const QString made = generated->property("text").toString();
  EXPECT_GE(made.size(), 8);
  EXPECT_EQ(storedKey(p.room), made);
  EXPECT_TRUE(waitUntil([&] {
    return rowsShown(page) == QStringList{QStringLiteral("<failed>"), QStringLiteral("<failed>")};
  })) << rowsShown(page).join('|').toStdString();
  EXPECT_EQ(created.size(), 1) << "a key was made by the press that only asked";
  QTest::keyClick(program.window, Qt::Key_Escape);
  ASSERT_TRUE(closed(dialog));
  QTest::keyClick(program.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 1; }));

  page = openChat(empty);
  ASSERT_TRUE(page);
  ASSERT_TRUE((dialog = keyDialog(page)));
  press(dialog, "createKeyButton");
  EXPECT_FALSE(dialog->property("confirmingCreate").toBool());
  generated = findItem(dialog, QStringLiteral("generatedKey"));
  ASSERT_TRUE(generated);
  ASSERT_TRUE(waitUntil([&] { return shown(generated); }));
  EXPECT_EQ(storedKey(empty), generated->property("text").toString());
  EXPECT_TRUE(holder(empty).e2eUnlocked());
}

// A keyring that refuses to keep or to let go of a room key: the member is told, and the key
// in use stays the one the keyring holds (none when it holds none), so what is sealed now
// can be opened again at the next start.
TEST_F(RoomWindow, AKeyringThatRefusesIsReportedAndTheStoredKeyStaysInUse) {
  const QString held = QStringLiteral("ключ-что-хранится");
  const QString other = QStringLiteral("ключ-что-не-сохранится");
  struct Case {
    const char *name;
    bool keyHeld;  // the keyring holds `held` at the start
    bool refuseWrites;
    bool refuseRemoves;
    enum { Save, Create, Forget } action;
    SecureStoreError::Operation refused;
  };
  using Op = SecureStoreError::Operation;
  for (const Case &c :
       {Case{"a typed key", false, true, false, Case::Save, Op::Write},
        Case{"a created key", false, true, false, Case::Create, Op::Write},
        Case{"a key over the held one", true, true, false, Case::Save, Op::Write},
        Case{"forgetting the held key", true, false, true, Case::Forget, Op::Remove}}) {
    SCOPED_TRACE(c.name);
    const Pair p = pair(QStringLiteral("Хрупкий сейф"), true);
    service->postMessage(p.other, p.room,
                         sealed(E2eCrypto::deriveKeySync(held, p.room), QStringLiteral("тайна")));
    start(p.owner);
    if (c.keyHeld) wait(client->keyring.write(SecureKeys::e2eKey(p.room), held));
    QQuickItem *page = openChat(p.room);
    ASSERT_TRUE(page);
    const QStringList before{c.keyHeld ? QStringLiteral("тайна") : QStringLiteral("<locked>")};
    ASSERT_TRUE(waitUntil([&] { return rowsShown(page) == before; }))
        << rowsShown(page).join('|').toStdString();
    client->refusing.refuseWrites = c.refuseWrites;
    client->refusing.refuseRemoves = c.refuseRemoves;
    auto *actions = qobject_cast<ChatScreenActions *>(page->property("actions").value<QObject *>());
    ASSERT_TRUE(actions);
    QSignalSpy created(actions, &ChatScreenActions::keyCreated);

    QObject *dialog = keyDialog(page);
    ASSERT_TRUE(dialog);
    switch (c.action) {
      case Case::Save:
        enterKey(dialog, other);
        break;
      case Case::Create:
        press(dialog, "createKeyButton");  // the room holds a sealed message: asked first
        press(dialog, "createKeyButton");
        break;
      case Case::Forget:
        press(dialog, "changeKeyButton");
        press(dialog, "confirmChangeButton");
        break;
    }
    const QString told = SecureStoreError::textFor(c.refused, SecureKeys::e2eKey(p.room));
    ASSERT_TRUE(waitUntil([&] { return notice(page) == told; })) << notice(page).toStdString();
    EXPECT_EQ(rowsShown(page), before);
    EXPECT_EQ(storedKey(p.room), c.keyHeld ? std::optional(held) : std::optional<QString>());
    EXPECT_EQ(holder(p.room).e2eKeySaved(), c.keyHeld);
    EXPECT_EQ(holder(p.room).e2eUnlocked(), c.keyHeld);
    EXPECT_EQ(shown(findItem(page, QStringLiteral("keySavedIcon"))), c.keyHeld);
    EXPECT_EQ(created.size(), 0);
    EXPECT_FALSE(shown(findItem(dialog, QStringLiteral("generatedKey"))));
    stop();
  }
}

// A moderator chooses an action on another member in the member sheet: mute, then unmute
// (the sheet shows the mute when opened again), kick and ban reach the service.
TEST_F(RoomWindow, AModeratorsMemberSheetActionsReachTheService) {
  const DevServer::User owner = service->createUser(QStringLiteral("Хозяйка"));
  const DevServer::User moderator = service->createUser(QStringLiteral("Модератор"));
  const DevServer::User noisy = service->createUser(QStringLiteral("Шумный"));
  const DevServer::User extra = service->createUser(QStringLiteral("Лишний"));
  const DevServer::User rude = service->createUser(QStringLiteral("Грубиян"));
  const QString room = textRoom(owner, QStringLiteral("Модерация"));
  service->setRoomRole(room, moderator.id, QStringLiteral("moderator"));
  for (const DevServer::User *u : {&noisy, &extra, &rude}) {
    service->setRoomRole(room, u->id, QStringLiteral("member"));
  }
  // The member as the room lists them on the service; null when not a member.
  const auto onService = [&](const DevServer::User &u) -> Json {
    const auto detail = service->call("GET", "/communication/rooms/" + room, owner.token);
    for (const Json &m : detail.body["members"]) {
      if (m.value("id", qint64(0)) == u.id) return m;
    }
    return nullptr;
  };
  // Why the service turns the member away from the room ("" when it lets them in).
  const auto refusal = [&](const DevServer::User &u) {
    const auto detail = service->call("GET", "/communication/rooms/" + room, u.token);
    return detail.status == 200 ? std::string() : detail.body.value("code", std::string("?"));
  };
  start(moderator);
  QQuickItem *page = openChat(room);
  ASSERT_TRUE(page);

  struct Case {
    const char *name;
    const DevServer::User &target;
    const char *item;
    const char *itemText;
    std::function<bool()> done;
  };
  const Case cases[] = {
      {"mute", noisy, "muteItem", "Мут 60 минут",
       [&] { return onService(noisy)["muted_until"].is_string(); }},
      {"unmute", noisy, "muteItem", "Снять мут",
       [&] { return onService(noisy)["muted_until"].is_null(); }},
      {"kick", extra, "kickItem", "Исключить",
       [&] { return onService(extra).is_null() && refusal(extra) == "not_member"; }},
      {"ban", rude, "banItem", "Забанить",
       [&] { return onService(rude).is_null() && refusal(rude) == "banned"; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.done());
    click(findItem(page, QStringLiteral("membersButton")));
    QObject *sheet = opened(QStringLiteral("memberSheet"), page);
    ASSERT_TRUE(sheet);
    QQuickItem *row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem *list = findItem(sheet, QStringLiteral("memberList"));
      auto *content = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
      for (QQuickItem *r : content ? content->childItems() : QList<QQuickItem *>()) {
        if (shown(r) && r->property("userId").toLongLong() == c.target.id) row = r;
      }
      return row != nullptr;
    }));
    QQuickItem *menuButton = findItem(row, QStringLiteral("memberMenuButton"));
    ASSERT_TRUE(menuButton && shown(menuButton));
    click(menuButton);
    QQuickItem *item = findItem(row, QString::fromUtf8(c.item));
    ASSERT_TRUE(item);
    auto *menu = item->property("menu").value<QObject *>();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    EXPECT_EQ(item->property("text").toString(), QString::fromUtf8(c.itemText));
    QMetaObject::invokeMethod(item, "triggered");
    QMetaObject::invokeMethod(menu, "close");
    EXPECT_TRUE(closed(sheet)) << "the sheet stayed open";
    EXPECT_TRUE(waitUntil(c.done)) << "not done on the service";
  }
}

// In an end-to-end room a message sent, then edited in the edit dialog, and a reply chosen
// from a message's menu all reach the service sealed: no message there carries any text of
// the conversation, and each opens with the room key to what was typed.
TEST_F(RoomWindow, SentEditedAndRepliedMessagesReachTheServiceSealed) {
  const Pair p = pair(QStringLiteral("Тайная переписка"), true);
  const QString passphrase = QStringLiteral("ключ-переписки-3");
  const QByteArray key = E2eCrypto::deriveKeySync(passphrase, p.room);
  const QString question = QStringLiteral("где встречаемся?");
  const QString first = QStringLiteral("у старого моста");
  const QString edited = QStringLiteral("у нового моста");
  const QString answer = QStringLiteral("в семь у фонтана");
  service->postMessage(p.other, p.room, sealed(key, question));
  start(p.owner);
  wait(client->keyring.write(SecureKeys::e2eKey(p.room), passphrase));
  QQuickItem *page = openChat(p.room);
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitUntil([&] { return rowsShown(page) == QStringList{question}; }))
      << rowsShown(page).join('|').toStdString();

  send(page, first);
  ASSERT_TRUE(idOf(p.room, first));

  ASSERT_TRUE(choose(page, first, "editItem"));
  QObject *edit = opened(QStringLiteral("editDialog"), page);
  ASSERT_TRUE(edit);
  QQuickItem *editField = findItem(edit, QStringLiteral("editField"));
  ASSERT_TRUE(editField);
  ASSERT_TRUE(waitUntil([&] { return focusedIn(editField); }));
  EXPECT_EQ(editField->property("text").toString(), first);
  QTest::keyClick(program.window, Qt::Key_A, Qt::ControlModifier);
  program.type(edited);
  ASSERT_EQ(editField->property("text").toString(), edited);
  QTest::keyClick(program.window, Qt::Key_Return);
  ASSERT_TRUE(closed(edit));
  ASSERT_TRUE(waitUntil([&] {
    return rowsShown(page) == QStringList{question, edited};
  })) << rowsShown(page).join('|').toStdString();

  ASSERT_TRUE(choose(page, question, "replyItem"));
  send(page, answer);
  ASSERT_TRUE(idOf(p.room, answer));

  const QList<Json> messages = stored(p.owner, p.room);
  ASSERT_EQ(messages.size(), 3);
  const QStringList expected{question, edited, answer};
  for (int i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string whole = messages[i].dump();
    for (const QString &text : {question, first, edited, answer}) {
      EXPECT_EQ(whole.find(text.toStdString()), std::string::npos)
          << "\"" << text.toStdString() << "\" in the clear: " << whole;
    }
    EXPECT_TRUE(messages[i]["body"].is_null() || messages[i]["body"] == "") << whole;
    EXPECT_EQ(E2eCrypto::decryptSync(key, messages[i]["payload"]), std::optional(expected[i]));
  }
  EXPECT_FALSE(messages[1]["edited_at"].is_null()) << "the edit did not reach the service";
  ASSERT_TRUE(messages[2]["reply_to"].is_object());
  EXPECT_EQ(messages[2]["reply_to"]["id"], messages[0]["id"]);
}

// An invitation link with the room's key arrives while the member has the room open without
// that key: the key is taken, and the page under the invite screen opens its messages, back
// on it with Esc, without the room being opened again.
TEST_F(RoomWindow, AKeyALinkBringsOpensTheRoomAlreadyOnScreen) {
  const Pair p = pair(QStringLiteral("Ключ по ссылке"), true);
  const QString passphrase = QStringLiteral("kluch-po-ssylke-4");
  const QByteArray key = E2eCrypto::deriveKeySync(passphrase, p.room);
  service->postMessage(p.owner, p.room, sealed(key, QStringLiteral("до ключа")));
  service->postMessage(p.owner, p.room, sealed(key, QStringLiteral("и ещё одно")));
  const auto made = service->call("POST", "/communication/rooms/" + p.room + "/invites",
                                  p.owner.token, Json{{"max_uses", 1}});
  ASSERT_EQ(made.status, 201);
  start(p.other);
  QQuickItem *page = openChat(p.room);
  ASSERT_TRUE(page);
  const QPointer<QQuickItem> stays(page);
  ASSERT_TRUE(waitUntil([&] {
    return rowsShown(page) == QStringList{QStringLiteral("<locked>"), QStringLiteral("<locked>")};
  })) << rowsShown(page).join('|').toStdString();

  QUrl link(QStringLiteral("halvarn://invite/") +
            QString::fromStdString(made.body["invite"]["code"].get<std::string>()));
  link.setFragment(QStringLiteral("k=") + passphrase);
  app->handleUri(link);
  QQuickItem *accept = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    accept = program.find(QStringLiteral("acceptButton"));
    return program.depth() == 3 && accept && shown(accept);
  }));
  EXPECT_EQ(accept->property("text").toString(), QStringLiteral("Открыть комнату"));
  ASSERT_TRUE(waitUntil([&] { return storedKey(p.room) == passphrase; }));
  QTest::keyClick(program.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return program.depth() == 2; }));
  ASSERT_TRUE(stays);
  EXPECT_EQ(program.top(), page) << "the room was opened anew";
  EXPECT_TRUE(waitUntil([&] {
    return rowsShown(page) == QStringList{QStringLiteral("до ключа"), QStringLiteral("и ещё одно")};
  })) << rowsShown(page).join('|').toStdString();
  // The rows open as the key is taken; the banner and the composer follow once the room has
  // loaded again.
  QQuickItem *banner = findItem(page, QStringLiteral("e2eBanner"));
  QQuickItem *composer = findItem(page, QStringLiteral("composer"));
  ASSERT_TRUE(banner && composer);
  EXPECT_TRUE(waitUntil([&] { return !shown(banner) && !composer->property("locked").toBool(); }));
}

}  // namespace
}  // namespace hv::test
