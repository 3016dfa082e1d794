// The chat screen's shots: an empty room, a busy room (replies, an edit, a failed message,
// the typing line), an end-to-end room locked and unlocked, the member sheet as a moderator
// and as a member, the key dialog with a generated key, the edit and delete dialogs, and
// the pulse sheet in each status, with and without its QR code and key.
#include "screens_support.h"

#include "features/chat/pulse_sheet_actions.h"
#include "state/chat_controller.h"

#include <QVariantMap>

namespace hv::screens {
namespace {

// Carries both values because openChat needs the name for the title as well as the id.
struct RoomRef {
  QString id;
  QString name;
};

// The room is created by `demo.member`, and `demo.reader` joins with the plain "member" role. The
// reader can therefore post in it, and the member sheet can be shown from both sides.
RoomRef makeRoom(Demo &demo, const QString &name, bool e2e = false) {
  const QString id = demo.service.createRoomId(demo.member, name, e2e);
  demo.service.setRoomRole(id, demo.reader.id, QStringLiteral("member"));
  return {id, name};
}

// Posts through the service as `who`, without the program's window. The body goes out as given, so
// this serves the rooms without encryption.
void post(Demo &demo, const DevServer::User &who, const RoomRef &room, const std::string &body,
          std::optional<qint64> replyTo = std::nullopt) {
  Json json{{"body", body}};
  if (replyTo) json["reply_to_id"] = *replyTo;
  demo.service.postMessage(who, room.id, json);
}

// Returns null when the screen does not appear before the wait runs out; the caller turns that
// into a failed shot.
QQuickItem *chatScreen(Program &program) {
  QQuickItem *found = nullptr;
  waitUntil([&] {
    found = program.window->findChild<QQuickItem *>(QStringLiteral("chatScreen"));
    return found != nullptr;
  });
  return found;
}

// Accepts a null root and then returns null, so a lookup can follow another one that found
// nothing.
QObject *findIn(QObject *root, const char *name) {
  return root ? root->findChild<QObject *>(QString::fromLatin1(name)) : nullptr;
}

// The shell at `width` with the chat screen of `room` pushed; `act` brings it into the
// shot's state.
QImage chatShot(Demo &demo, int width, const RoomRef &room,
                const std::function<bool(Program &, ChatController &, QQuickItem &)> &act,
                const DevServer::User *as = nullptr, ApiProxy *proxy = nullptr) {
  // With a proxy, all of the program's requests pass through it, while the shot's own calls to
  // `demo.service` still go straight to the service. Without `as`, the window belongs to
  // `demo.member`, who created the room.
  Program program(proxy ? proxy->apiBaseUrl() : demo.service.apiBaseUrl(),
                  (as ? *as : demo.member).token);
  // The stored token has to be accepted before the window opens, because the main shell expected
  // below is shown only to a signed-in member.
  if (!program.settled(program.auth())) return fail("the sign-in state did not settle");
  if (!program.open(width)) return fail("the window did not open");
  if (!program.homeIs("mainShell")) return fail("no main shell");
  program.app->openChat(room.id, room.name);
  QQuickItem *screen = chatScreen(program);
  if (!screen) return fail("no chat screen");
  ChatController &chat = program.providers->chatController(room.id);
  // A value alone is not enough: it may be there while a newer load is still running, and `act`
  // would then work on rows about to be replaced.
  if (!waitUntil([&] { return chat.hasValue() && !chat.isLoading(); }))
    return fail("the room did not load");
  QTest::qWait(350);  // the page slides in
  // An `act` that returns false gives a failed shot instead of a picture of the wrong state.
  if (act && !act(program, chat, *screen)) return fail("the chat screen did not get there");
  // Lets whatever `act` opened or changed finish its animation before the picture is taken.
  QTest::qWait(300);
  return program.grab();
}

// For shots whose state is reached as soon as the room has loaded.
bool nothing(Program &, ChatController &, QQuickItem &) { return true; }

// The pulse sheet over a room, after the service made a pulse; `status` moves it on.
QImage pulseShot(Demo &demo, int width, bool e2e, bool qr,
                 const std::function<void(Demo &, const QString &code)> &status,
                 int secondsLeft = 14 * 60 + 37) {
  const RoomRef room =
      makeRoom(demo, e2e ? QStringLiteral("Тайная комната") : QStringLiteral("Книжный клуб"), e2e);
  return chatShot(
      demo, width, room, [&](Program &program, ChatController &chat, QQuickItem &screen) {
        // In an encrypted room the key is set before the pulse button is pressed, so that the
        // sheet opens over an unlocked room.
        if (e2e) {
          // The result is kept in a variable so that it lives until the wait below is over.
          auto keying = chat.setE2eKey(QStringLiteral("северное-сияние-42"));
          if (!waitUntil([&] { return chat.e2eUnlocked(); })) return false;
        }
        // Emits the button's signal directly, so the shot does not depend on where the button lies
        // at this width.
        QMetaObject::invokeMethod(findIn(&screen, "pulseButton"), "clicked");
        QObject *sheet = nullptr;
        // The sheet is looked up again on each try, as it may not exist yet right after the press.
        // `opened` turns true only when the opening transition has ended.
        if (!waitUntil([&] {
              sheet = program.window->findChild<QObject *>(QStringLiteral("pulseSheet"));
              return sheet && sheet->property("opened").toBool();
            }))
          return false;
        auto *logic =
            qobject_cast<PulseSheetActions *>(sheet->property("logic").value<QObject *>());
        if (!logic) return false;
        // The shots' clock is fixed in the past: the pulse ends where a fresh one would.
        PulseInvite shown = logic->pulse();
        // Counted from the program's own clock, so the remaining time in the picture is the same
        // on each run: the default of 14 * 60 + 37 is 877 seconds, or 14:37.
        shown.expiresAt = program.clock.now().addSecs(secondsLeft);
        logic->setPulse(shown);
        if (status) {
          // The change is made on the service under the pulse's code, as another person's client
          // would do it; the sheet learns of it only by asking.
          status(demo, logic->pulse().code);
          // Asks at once instead of waiting for the sheet's next regular poll. Leaving "waiting"
          // ends the wait, whichever status comes next.
          logic->pollNow();
          waitUntil([&] { return logic->statusName() != QLatin1String("waiting"); }, 3000);
        }
        if (qr) {
          // The code is revealed after the status step, and the pause gives the sheet time to grow
          // before the picture.
          sheet->setProperty("qrShown", true);
          QTest::qWait(400);
        }
        return true;
      });
}

}  // namespace

// Only builds the list: 17 shots at each of 2 widths, 34 in all. The work is done when a shot's
// function is called with a Demo, so each function copies `width` instead of referring to the loop
// variable.
QList<Shot> chatShots() {
  QList<Shot> all;
  // The widths lie on either side of the shell's layout steps at 900 and 1180. The width ends each
  // name, as in "chat-empty-800", which keeps the names unique.
  for (const int width : {800, 1280}) {
    const QString w = QString::number(width);
    all.append({"chat-empty-" + w, [width](Demo &demo) {
                  return chatShot(demo, width, makeRoom(demo, QStringLiteral("Новая комната")),
                                  nothing);
                }});
    all.append(
        {"chat-busy-" + w, [width](Demo &demo) {
           // The conversation is posted before the program starts, so the room's first load
           // already contains it.
           const RoomRef room = makeRoom(demo, QStringLiteral("Книжный клуб"));
           post(demo, demo.reader, room, "Всем привет! Кто уже дочитал «Пикник на обочине»?");
           post(demo, demo.reader, room, "Я на середине, но уже не могу оторваться.");
           post(demo, demo.member, room,
                "Я дочитала вчера. Обсудим в пятницу? Подборка: https://halvarn.example/books");
           // Posted without the helper because the answer is needed: its id is what the next
           // message replies to.
           const Json last = demo.service.postMessage(demo.reader, room.id,
                                                      Json{{"body", "Отлично, пятница подходит"}});
           post(demo, demo.member, room, "Тогда в семь, как обычно.", last["id"].get<qint64>());
           return chatShot(
               demo, width, room, [&](Program &, ChatController &chat, QQuickItem &screen) {
                 // An edit, the typing line, and a message that failed to go out.
                 const auto message = chat.messageForKey(
                     chat.messagesModel()
                         ->data(chat.messagesModel()->index(chat.messagesModel()->count() - 1),
                                ChatMessagesModel::KeyRole)
                         .toString());
                 // The last row is the reply posted above by the member this window belongs to, so
                 // it is their own message that gets edited.
                 if (!message) return false;
                 auto editing = chat.editMessage(
                     *message, QStringLiteral("Тогда в семь, как обычно. Захвачу чай."));
                 // The row is looked up anew on each try, because `message` was taken before the
                 // edit and does not show it. A message with id 42 has the key "server-42".
                 waitUntil(
                     [&] {
                       return chat.messageForKey(QStringLiteral("server-") +
                                                 QString::number(*message->id)) &&
                              chat.messageForKey(QStringLiteral("server-") +
                                                 QString::number(*message->id))
                                  ->editedAt;
                     },
                     3000);
                 // Sent by the reader, since the line tells of others typing, and sent after the
                 // edit, so that the line is fresh when the picture is taken.
                 demo.service.call("POST", "/communication/rooms/" + room.id + "/typing",
                                   demo.reader.token);
                 waitUntil([&] { return !chat.typingName().isEmpty(); }, 4000);
                 (void)screen;
                 return true;
               });
         }});
    all.append(
        {"chat-failed-" + w, [width](Demo &demo) {
           const RoomRef room = makeRoom(demo, QStringLiteral("Походы и горы"));
           post(demo, demo.reader, room, "Маршрут на выходные готов, выкладываю?");
           // Lives in this function because chatShot takes it by pointer and the step below by
           // reference; it must outlast the whole program run.
           ApiProxy proxy(demo.service.apiBaseUrl());
           return chatShot(
               demo, width, room,
               [&](Program &, ChatController &chat, QQuickItem &screen) {
                 // The fault is set only now, after the room has loaded. Set earlier, it could
                 // break the loading of the messages, and the shot would end before the composer
                 // is used.
                 proxy.setFault("/api/communication/rooms/" + room.id.toUtf8() + "/messages",
                                ApiProxy::Fault::ServerError);
                 auto *composer = findIn(&screen, "composerField");
                 // The text is put into the field and sent with the button, so the message fails
                 // on the same path as one the member types.
                 composer->setProperty("text", QStringLiteral("Да, давай! Я возьму палатку."));
                 QMetaObject::invokeMethod(findIn(&screen, "sendButton"), "clicked");
                 return waitUntil(
                     [&] {
                       // The list is checked for being empty first, since the last index of an
                       // empty list would be -1.
                       const MessageList &shown = chat.messagesModel()->shown();
                       return !shown.isEmpty() && shown.ref(shown.size() - 1)->message.isFailed();
                     },
                     5000);
               },
               nullptr, &proxy);
         }});
    // No key is set in this program, so the encrypted room stays locked.
    all.append({"chat-e2e-locked-" + w, [width](Demo &demo) {
                  return chatShot(demo, width,
                                  makeRoom(demo, QStringLiteral("Тайная комната"), true), nothing);
                }});
    all.append({"chat-e2e-unlocked-" + w, [width](Demo &demo) {
                  const RoomRef room = makeRoom(demo, QStringLiteral("Тайная комната"), true);
                  return chatShot(
                      demo, width, room, [&](Program &, ChatController &chat, QQuickItem &) {
                        auto keying = chat.setE2eKey(QStringLiteral("северное-сияние-42"));
                        if (!waitUntil([&] { return chat.e2eUnlocked(); })) return false;
                        // Sent by the client itself, which holds the key; a message posted through
                        // the service would not be encrypted.
                        auto sending = chat.send(QStringLiteral("Теперь нас никто не подслушает."));
                        // The room starts empty, so one row means that the sent message is shown.
                        return waitUntil([&] { return chat.messagesModel()->count() == 1; });
                      });
                }});
    // Signed in as the room's creator, the default of chatShot.
    all.append({"chat-members-moderator-" + w, [width](Demo &demo) {
                  const RoomRef room = makeRoom(demo, QStringLiteral("Кино по пятницам"));
                  return chatShot(
                      demo, width, room,
                      [&](Program &program, ChatController &, QQuickItem &screen) {
                        QMetaObject::invokeMethod(findIn(&screen, "membersButton"), "clicked");
                        return waitUntil([&] {
                          auto *sheet =
                              program.window->findChild<QObject *>(QStringLiteral("memberSheet"));
                          return sheet && sheet->property("opened").toBool();
                        });
                      });
                }});
    // The same sheet seen by `demo.reader`, whose role in the room is "member"; only the signed-in
    // user differs from the shot before.
    all.append({"chat-members-member-" + w, [width](Demo &demo) {
                  const RoomRef room = makeRoom(demo, QStringLiteral("Кино по пятницам"));
                  return chatShot(
                      demo, width, room,
                      [&](Program &program, ChatController &, QQuickItem &screen) {
                        QMetaObject::invokeMethod(findIn(&screen, "membersButton"), "clicked");
                        return waitUntil([&] {
                          auto *sheet =
                              program.window->findChild<QObject *>(QStringLiteral("memberSheet"));
                          return sheet && sheet->property("opened").toBool();
                        });
                      },
                      &demo.reader);
                }});
    all.append(
        {"chat-key-generated-" + w, [width](Demo &demo) {
           const RoomRef room = makeRoom(demo, QStringLiteral("Тайная комната"), true);
           return chatShot(
               demo, width, room, [&](Program &program, ChatController &, QQuickItem &screen) {
                 QMetaObject::invokeMethod(findIn(&screen, "keyButton"), "clicked");
                 auto *dialog = program.window->findChild<QObject *>(QStringLiteral("keyDialog"));
                 // The dialog has to exist as soon as the button is pressed; only its opening is
                 // waited for.
                 if (!dialog || !waitUntil([&] { return dialog->property("opened").toBool(); }))
                   return false;
                 // Looked up inside the dialog, so the press cannot land on an item of the screen
                 // behind it.
                 QMetaObject::invokeMethod(findIn(dialog, "createKeyButton"), "clicked");
                 return waitUntil(
                     [&] { return !dialog->property("generated").toString().isEmpty(); });
               });
         }});
    all.append(
        {"chat-edit-dialog-" + w, [width](Demo &demo) {
           const RoomRef room = makeRoom(demo, QStringLiteral("Фотография"));
           post(demo, demo.member, room, "Завтра выходим снимать рассвет на набережной.");
           return chatShot(
               demo, width, room, [&](Program &program, ChatController &chat, QQuickItem &screen) {
                 // The room holds a single message, so row 0 is the one to edit.
                 const QString key =
                     chat.messagesModel()
                         ->data(chat.messagesModel()->index(0), ChatMessagesModel::KeyRole)
                         .toString();
                 // Untyped parameters of a QML function are QVariant, so the arguments must be
                 // passed as that type or the call would not find the function. The text repeats
                 // the posted body, as the dialog opens with it.
                 QMetaObject::invokeMethod(
                     &screen, "openEdit", Q_ARG(QVariant, key),
                     Q_ARG(QVariant,
                           QStringLiteral("Завтра выходим снимать рассвет на набережной.")));
                 auto *dialog = program.window->findChild<QObject *>(QStringLiteral("editDialog"));
                 return dialog && waitUntil([&] { return dialog->property("opened").toBool(); });
               });
         }});
    all.append(
        {"chat-delete-dialog-" + w, [width](Demo &demo) {
           const RoomRef room = makeRoom(demo, QStringLiteral("Фотография"));
           post(demo, demo.member, room, "Это сообщение сейчас исчезнет.");
           return chatShot(
               demo, width, room, [&](Program &program, ChatController &chat, QQuickItem &screen) {
                 const QString key =
                     chat.messagesModel()
                         ->data(chat.messagesModel()->index(0), ChatMessagesModel::KeyRole)
                         .toString();
                 // Deleting needs only the key, where openEdit above takes the text too.
                 QMetaObject::invokeMethod(&screen, "openDelete", Q_ARG(QVariant, key));
                 auto *dialog =
                     program.window->findChild<QObject *>(QStringLiteral("deleteDialog"));
                 return dialog && waitUntil([&] { return dialog->property("opened").toBool(); });
               });
         }});
    // An empty `status` leaves the pulse as the service made it.
    all.append({"pulse-waiting-" + w,
                [width](Demo &demo) { return pulseShot(demo, width, false, false, {}); }});
    // 42 seconds left shows the countdown below one minute.
    all.append({"pulse-last-minute-" + w,
                [width](Demo &demo) { return pulseShot(demo, width, false, false, {}, 42); }});
    all.append({"pulse-waiting-qr-" + w,
                [width](Demo &demo) { return pulseShot(demo, width, false, true, {}); }});
    // The encrypted room gives the sheet a key to show beside the QR code.
    all.append({"pulse-key-qr-" + w,
                [width](Demo &demo) { return pulseShot(demo, width, true, true, {}); }});
    // The visitor only looks at the invitation, without redeeming it.
    all.append({"pulse-opened-" + w, [width](Demo &demo) {
                  return pulseShot(demo, width, false, false, [](Demo &d, const QString &code) {
                    d.service.call("GET", "/communication/invites/" + code, d.visitor.token);
                  });
                }});
    // Here the visitor redeems the code straight away, with no separate look at it first.
    all.append({"pulse-redeemed-" + w, [width](Demo &demo) {
                  return pulseShot(demo, width, false, false, [](Demo &d, const QString &code) {
                    d.service.call("POST", "/communication/invites/" + code + "/redeem",
                                   d.visitor.token);
                  });
                }});
    // Two clocks have to agree on the end: the service's moves 16 * 60 = 960 seconds ahead, so
    // that it answers as expired, and -5 puts the end shown in the sheet 5 seconds before the
    // program's fixed time.
    all.append({"pulse-expired-" + w, [width](Demo &demo) {
                  return pulseShot(
                      demo, width, false, false,
                      [](Demo &d, const QString &) { d.service.advanceClock(16 * 60); }, -5);
                }});
  }
  return all;
}

}  // namespace hv::screens
