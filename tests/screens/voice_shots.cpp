// The voice room screen's shots: idle, joining, each error, the key field of an end-to-end
// room, a room with participants (kick offered), and calls on a real media server when one
// is installed (HV_LIVEKIT_SERVER) and a private audio session runs (PULSE_SERVER).
#include "screens_support.h"

#include "state/voice_controller.h"

namespace hv::screens {
namespace {

// Builds the list of named shots, each a closure that makes its own room on the demo's service and
// returns a grabbed picture. The common path is voiceShot: it starts a signed-in Program, opens
// the window at the asked width, pushes the voice room page and hands over to an act function that
// brings the page into its state. Closures run after voiceShots has returned, so they capture the
// width by value. Rooms, guests and proxy faults must be ready before voiceShot is called, because
// the page loads its room as soon as it is pushed.
struct VoiceRoomRef {
  QString id;
  QString name;
};

// The topic goes into the request only when there is one, so a room without a topic is created
// with the field absent, not empty. The limit of 12 is shared with the full-room shot, which seats
// exactly that many guests.
VoiceRoomRef makeVoiceRoom(Demo &demo, const QString &name, bool e2e, const QString &topic = {}) {
  Json body{{"name", name.toStdString()}, {"is_e2e", e2e}, {"max_participants", 12}};
  if (!topic.isEmpty()) body["topic"] = topic.toStdString();
  const QString id = demo.service.createVoiceRoomId(demo.member, body);
  demo.service.setRoomRole(id, demo.reader.id, QStringLiteral("member"));
  return {id, name};
}

// Members in the service's call (they asked for a token), without media.
void seatGuests(Demo &demo, const VoiceRoomRef &room, const QStringList &names) {
  for (const QString &name : names) {
    const DevServer::User guest = demo.service.createUser(name);
    demo.service.setRoomRole(room.id, guest.id, QStringLiteral("member"));
    // The request carries the guest's own token, so the service seats the guest and not
    // demo.member.
    demo.service.call("POST", "/communication/voice/" + room.id + "/token", guest.token);
  }
}

// Polls because the page may not exist yet right after it is pushed. Gives null when the wait runs
// out, which voiceShot turns into a failed shot.
QQuickItem *voiceScreen(Program &program) {
  QQuickItem *found = nullptr;
  waitUntil([&] {
    found = program.window->findChild<QQuickItem *>(QStringLiteral("voiceRoomScreen"));
    return found != nullptr;
  });
  return found;
}

// The shell at `width` with the voice room page pushed; `act` brings it into the shot's state.
QImage voiceShot(Demo &demo, int width, const VoiceRoomRef &room,
                 const std::function<bool(Program &, VoiceController &)> &act,
                 ApiProxy *proxy = nullptr, const DevServer::User *as = nullptr) {
  // With a proxy, this client's API calls pass through it and meet its faults, while the room was
  // already set up directly on the service.
  Program program(proxy ? proxy->apiBaseUrl() : demo.service.apiBaseUrl(),
                  (as ? *as : demo.member).token);
  // Each guard names the step that stopped, so a failed shot tells where it stalled instead of
  // yielding a picture of the wrong screen.
  if (!program.settled(program.auth())) return fail("the sign-in state did not settle");
  if (!program.open(width)) return fail("the window did not open");
  if (!program.homeIs("mainShell")) return fail("no main shell");
  program.app->openVoiceRoom(room.id, room.name);
  if (!voiceScreen(program)) return fail("no voice room screen");
  VoiceController &voice = *program.providers->voiceController(room.id);
  if (!act(program, voice)) return fail("the voice room screen did not get there");
  QTest::qWait(350);  // the page slides in
  return program.grab();
}

// Asks for a value and for no load under way, so that no picture is taken in the middle of a
// refresh. It serves as the whole act of the plain shots and as the first step of those that go on
// to click something.
bool loaded(Program &, VoiceController &voice) {
  return waitUntil([&] { return voice.hasValue() && !voice.isLoading(); });
}

}  // namespace

QList<Shot> voiceShots() {
  QList<Shot> all;
  for (const int width : {800, 1280}) {
    const QString w = QString::number(width);
    all.append({"voice-idle-" + w, [width](Demo &demo) {
                  const auto room = makeVoiceRoom(demo, QStringLiteral("Вечерний эфир"), false,
                                                  QStringLiteral("Болтаем о книгах недели"));
                  return voiceShot(demo, width, room, loaded);
                }});
    // The guests are seated before the client starts, so the first load of the room already has
    // them and loaded is enough.
    all.append({"voice-participants-" + w, [width](Demo &demo) {
                  const auto room = makeVoiceRoom(demo, QStringLiteral("Кинозал"), false);
                  seatGuests(demo, room,
                             {QStringLiteral("Борис Орлов"), QStringLiteral("Дина Ким"),
                              QStringLiteral("Глеб Рощин"), QStringLiteral("Ева Лис")});
                  return voiceShot(demo, width, room, loaded);
                }});
  }
  all.append({"voice-e2e-key-1000", [](Demo &demo) {
                const auto room = makeVoiceRoom(demo, QStringLiteral("Тайная комната"), true);
                return voiceShot(demo, 1000, room, [](Program &program, VoiceController &voice) {
                  if (!loaded(program, voice)) return false;
                  QObject *field = program.window->findChild<QObject *>(QStringLiteral("keyField"));
                  if (!field) return false;
                  // The key is only filled in and join is not clicked, so the picture shows the
                  // form before a call starts.
                  field->setProperty("text", QStringLiteral("общий-ключ"));
                  return true;
                });
              }});
  all.append({"voice-e2e-short-key-1000", [](Demo &demo) {
                const auto room = makeVoiceRoom(demo, QStringLiteral("Тайная комната"), true);
                return voiceShot(demo, 1000, room, [](Program &program, VoiceController &voice) {
                  if (!loaded(program, voice)) return false;
                  QObject *join =
                      program.window->findChild<QObject *>(QStringLiteral("joinButton"));
                  if (!join) return false;
                  // The key field is left as it was. Invoking the signal by name runs the button's
                  // handlers without a mouse event, so neither the layout nor the button's
                  // position matters.
                  QMetaObject::invokeMethod(join, "clicked");
                  QTest::qWait(400);  // the notice fades in
                  return true;
                });
              }});
  all.append({"voice-joining-1000", [](Demo &demo) {
                const auto room = makeVoiceRoom(demo, QStringLiteral("Вечерний эфир"), false);
                ApiProxy proxy(demo.service.apiBaseUrl());
                // Only the token path falls silent. The room itself still loads through the proxy,
                // so loaded succeeds and the join is what hangs.
                proxy.setFault("/api/communication/voice/" + room.id.toUtf8() + "/token",
                               ApiProxy::Fault::Silence);
                return voiceShot(
                    demo, 1000, room,
                    [](Program &program, VoiceController &voice) {
                      if (!loaded(program, voice)) return false;
                      QObject *join =
                          program.window->findChild<QObject *>(QStringLiteral("joinButton"));
                      QMetaObject::invokeMethod(join, "clicked");
                      // The token request gets no answer, so the join is still pending when
                      // voiceShot grabs the window 350 ms later.
                      return waitUntil([&] { return voice.connecting(); });
                    },
                    &proxy);
              }});
  all.append({"voice-connect-error-1000", [](Demo &demo) {
                const auto room = makeVoiceRoom(demo, QStringLiteral("Вечерний эфир"), false);
                return voiceShot(demo, 1000, room, [](Program &program, VoiceController &voice) {
                  if (!loaded(program, voice)) return false;
                  QObject *join =
                      program.window->findChild<QObject *>(QStringLiteral("joinButton"));
                  QMetaObject::invokeMethod(join, "clicked");
                  // No media library in this program: the media connection fails.
                  return waitUntil([&] { return !voice.callError().isEmpty(); });
                });
              }});
  all.append({"voice-room-full-1000", [](Demo &demo) {
                const auto room = makeVoiceRoom(demo, QStringLiteral("Тесная комната"), false);
                QStringList guests;
                // Twelve guests fill the limit set in makeVoiceRoom, so demo.member's join would
                // be the thirteenth and the service refuses it. Change both numbers together.
                for (int i = 1; i <= 12; ++i) guests << QStringLiteral("Гость %1").arg(i);
                seatGuests(demo, room, guests);
                return voiceShot(demo, 1000, room, [](Program &program, VoiceController &voice) {
                  if (!loaded(program, voice)) return false;
                  QObject *join =
                      program.window->findChild<QObject *>(QStringLiteral("joinButton"));
                  QMetaObject::invokeMethod(join, "clicked");
                  return waitUntil([&] { return !voice.callError().isEmpty(); });
                });
              }});
  all.append({"voice-load-error-1000", [](Demo &demo) {
                const auto room = makeVoiceRoom(demo, QStringLiteral("Вечерний эфир"), false);
                ApiProxy proxy(demo.service.apiBaseUrl());
                // Here the fault sits on the room's own path, without the /token ending used for
                // the joining shot, so it is the load that fails.
                proxy.setFault("/api/communication/voice/" + room.id.toUtf8(),
                               ApiProxy::Fault::ServerError);
                return voiceShot(
                    demo, 1000, room,
                    [](Program &, VoiceController &voice) {
                      // The room never gets its value here, so loaded would only time out; the
                      // wait is for an error with no load still running.
                      return waitUntil([&] { return voice.hasError() && !voice.isLoading(); });
                    },
                    &proxy);
              }});
  all.append({"voice-end-dialog-1000", [](Demo &demo) {
                const auto room = makeVoiceRoom(demo, QStringLiteral("Вечерний эфир"), false);
                return voiceShot(demo, 1000, room, [](Program &program, VoiceController &voice) {
                  if (!loaded(program, voice)) return false;
                  QObject *dialog =
                      program.window->findChild<QObject *>(QStringLiteral("endDialog"));
                  if (!dialog) return false;
                  QMetaObject::invokeMethod(dialog, "open");
                  // A Qt Quick popup reports opened only once its enter transition has ended, so
                  // the dialog is not caught half faded in.
                  return waitUntil([&] { return dialog->property("opened").toBool(); });
                });
              }});
  return all;
}

}  // namespace hv::screens
