// The invite screen's shots: the entry form empty and with its error, loading, the card of a
// text room, a voice room and a pulse, each status line, the room key that came with the
// link and the one that did not, and redeeming.
#include "screens_support.h"

#include "features/invite/invite_screen_actions.h"

namespace hv::screens {
namespace {

// Creates the room as demo.member, the one who also makes the invites and pulses below, so a guest
// created later starts outside it. The returned id goes straight into inviteTo, pulseTo or
// setRoomRole.
QString textRoom(Demo &demo, const QString &name, bool e2e, const QString &topic = {}) {
  return demo.service.createRoomId(demo.member, name, e2e, topic);
}

QString voiceRoom(Demo &demo, const QString &name, bool e2e) {
  return demo.service.createVoiceRoomId(demo.member,
                                        Json{{"name", name.toStdString()}, {"is_e2e", e2e}});
}

// The `voice` flag must match the kind of room behind `roomId`, because it selects the path: true
// posts to /communication/voice/<id>/invites, false to /communication/rooms/<id>/invites. With the
// default of one use, a single redemption exhausts the code.
QString inviteTo(Demo &demo, const QString &roomId, bool voice = false, int maxUses = 1) {
  const auto answer = demo.service.call(
      "POST", QStringLiteral("/communication/%1/%2/invites").arg(voice ? "voice" : "rooms", roomId),
      demo.member.token, Json{{"max_uses", maxUses}});
  return QString::fromStdString(answer.body["invite"]["code"].get<std::string>());
}

// Asks for 15 minutes of life; the pulse shot below restates the same 15 minutes on the window's
// clock, so the two numbers have to change together.
QString pulseTo(Demo &demo, const QString &roomId) {
  const auto answer = demo.service.call("POST", "/communication/rooms/" + roomId + "/pulse",
                                        demo.member.token, Json{{"ttl_minutes", 15}});
  return QString::fromStdString(answer.body["pulse"]["code"].get<std::string>());
}

// The shell at `width` as `user`, with the invite screen opened for `link` and `key`;
// `act` brings it into the shot's state.
QImage inviteShot(Demo &demo, int width, const DevServer::User &user, const QString &link,
                  const QString &key, const std::function<bool(InviteScreenActions &)> &act,
                  ApiProxy *proxy = nullptr) {
  // With a proxy the window's client talks to it, while the set-up calls made through demo.service
  // still go directly to the service and are untouched by its faults. The caller owns the proxy,
  // and the program is destroyed on return from here, before the proxy is.
  Program program(proxy ? proxy->apiBaseUrl() : demo.service.apiBaseUrl(), user.token);
  if (!program.settled(program.auth())) return fail("the sign-in state did not settle");
  if (!program.open(width)) return fail("the window did not open");
  if (!program.homeIs("mainShell")) return fail("no main shell");
  // An empty link and key open the plain entry form. The call comes after the main shell is up.
  program.app->openInvite(link, key);
  QQuickItem *screen = nullptr;
  // The result of the wait is not needed: `screen` stays null if the time runs out, and the check
  // below turns that into a failed shot.
  waitUntil([&] {
    screen = program.window->findChild<QQuickItem *>(QStringLiteral("inviteScreen"));
    return screen != nullptr;
  });
  if (!screen) return fail("no invite screen");
  // value() yields null when the property is absent or holds another type, so such a change in the
  // screen ends in the same message as an `act` that returned false.
  auto *logic = screen->property("logic").value<InviteScreenActions *>();
  if (!logic || !act(*logic)) return fail("the invite screen did not get there");
  // `act` has already run, so the state it reached has to last through this wait and the one in
  // grab(). Loading and redeeming would pass too quickly against the plain service, hence the
  // silent proxy in those shots.
  QTest::qWait(350);  // the page slides in
  return program.grab();
}

// Both halves matter: a lookup that ended in an error is no longer loading but has no preview, so
// the wait runs out and the shot fails. The banned, used and member cards pass through here too,
// as they are previews with a status line.
bool loaded(InviteScreenActions &logic) {
  return waitUntil([&] { return !logic.loading() && logic.hasPreview(); });
}

}  // namespace

// Builds descriptions and runs nothing: rooms, users and invites are created when a shot's take is
// called, so shots left out by name cost no requests. The lambdas outlive the loop, which is why
// `width` is captured by value.
QList<Shot> inviteShots() {
  QList<Shot> all;
  for (const int width : {800, 1280}) {
    const QString w = QString::number(width);
    all.append({"invite-form-empty-" + w, [width](Demo &demo) {
                  return inviteShot(demo, width, demo.reader, {}, {},
                                    [](InviteScreenActions &logic) { return !logic.hasPreview(); });
                }});
    all.append({"invite-card-text-" + w, [width](Demo &demo) {
                  const QString room = textRoom(demo, QStringLiteral("Тайный книжный клуб"), true,
                                                QStringLiteral("Читаем медленно, спорим долго"));
                  const auto guest = demo.service.createUser(QStringLiteral("Вера"));
                  // The room key travels in the link's fragment after #k= and the separate key
                  // argument stays empty, so the screen has to take the key out of the link
                  // itself.
                  return inviteShot(
                      demo, width, guest,
                      "halvarn://invite/" + inviteTo(demo, room) + "#k=obshchij-kljuch", {},
                      loaded);
                }});
  }
  all.append({"invite-form-error-1000", [](Demo &demo) {
                return inviteShot(demo, 1000, demo.reader, {}, {}, [](InviteScreenActions &logic) {
                  // Three characters are refused by the form: submit() must return false and leave
                  // an error. The next shot covers the other source of errors, the service's
                  // answer.
                  logic.setCodeText(QStringLiteral("abc"));
                  return !logic.submit() && !logic.error().isEmpty();
                });
              }});
  all.append({"invite-form-service-error-1000", [](Demo &demo) {
                return inviteShot(demo, 1000, demo.reader, QStringLiteral("Unknown12345"), {},
                                  [](InviteScreenActions &logic) {
                                    return waitUntil([&] { return !logic.loading(); }) &&
                                           !logic.error().isEmpty();
                                  });
              }});
  all.append(
      {"invite-loading-1000", [](Demo &demo) {
         const QString code = inviteTo(demo, textRoom(demo, QStringLiteral("Медленная"), false));
         ApiProxy proxy(demo.service.apiBaseUrl());
         // Proxy paths carry the /api prefix that demo.service.call leaves out. Silence on the
         // preview request holds the screen in loading while the picture is taken.
         proxy.setFault("/api/communication/invites/" + code.toUtf8(), ApiProxy::Fault::Silence);
         return inviteShot(
             demo, 1000, demo.reader, code, {},
             [](InviteScreenActions &logic) { return logic.loading(); }, &proxy);
       }});
  all.append({"invite-card-missing-key-1000", [](Demo &demo) {
                const QString room = textRoom(demo, QStringLiteral("Шифрованный чат"), true);
                const auto guest = demo.service.createUser(QStringLiteral("Лев"));
                // The room is encrypted, but the bare code has no #k= part and the key argument is
                // empty, which is what brings up the missing key state.
                return inviteShot(demo, 1000, guest, inviteTo(demo, room), {}, loaded);
              }});
  all.append({"invite-card-voice-1000", [](Demo &demo) {
                const QString room = voiceRoom(demo, QStringLiteral("Вечерний эфир"), false);
                const auto guest = demo.service.createUser(QStringLiteral("Ева"));
                return inviteShot(demo, 1000, guest, inviteTo(demo, room, true), {}, loaded);
              }});
  all.append({"invite-card-pulse-1000", [](Demo &demo) {
                const QString room = textRoom(demo, QStringLiteral("Кино по пятницам"), false);
                const auto guest = demo.service.createUser(QStringLiteral("Олег"));
                const QString code = pulseTo(demo, room);
                // The window runs on the shots' fixed clock: the pulse has 15 minutes left by it.
                ApiProxy proxy(demo.service.apiBaseUrl());
                // The service stamps the expiry from its own clock, which is unrelated to the
                // window's. The rewrite puts it 15 * 60 = 900 seconds after the fake clock's time,
                // so the remaining time is the same on each run.
                const QString expires =
                    test::FakeClock().now().addSecs(15 * 60).toUTC().toString(Qt::ISODate);
                // The link says pulse, yet its preview is fetched from the invites path, so that
                // is the path to rewrite.
                proxy.setRewrite(
                    "/api/communication/invites/" + code.toUtf8(),
                    [expires](Json &body) { body["expires_at"] = expires.toStdString(); });
                return inviteShot(demo, 1000, guest, "halvarn://pulse/" + code, {}, loaded, &proxy);
              }});
  all.append({"invite-card-member-1000", [](Demo &demo) {
                const QString room = textRoom(demo, QStringLiteral("Свои люди"), false);
                // Five uses and none redeemed: the role is set directly on the service, so the
                // status line comes from membership and not from an exhausted code.
                const QString code = inviteTo(demo, room, false, 5);
                demo.service.setRoomRole(room, demo.reader.id, QStringLiteral("member"));
                return inviteShot(demo, 1000, demo.reader, code, {}, loaded);
              }});
  all.append({"invite-card-banned-1000", [](Demo &demo) {
                const QString room = textRoom(demo, QStringLiteral("Строгий клуб"), false);
                const QString code = inviteTo(demo, room, false, 5);
                const auto guest = demo.service.createUser(QStringLiteral("Игорь"));
                demo.service.setRoomRole(room, guest.id, QStringLiteral("member"));
                demo.service.call("POST", "/communication/rooms/" + room + "/bans",
                                  demo.member.token, Json{{"user_id", guest.id}});
                return inviteShot(demo, 1000, guest, code, {}, loaded);
              }});
  all.append({"invite-card-used-1000", [](Demo &demo) {
                const QString room = textRoom(demo, QStringLiteral("Разобранные места"), false);
                const QString code = inviteTo(demo, room);
                const auto first = demo.service.createUser(QStringLiteral("Первый"));
                // The invite allows one use and the first guest takes it, so the second guest
                // finds 1 of 1 gone. Two users are needed, since the first would be looking at the
                // card as a member.
                demo.service.call("POST", "/communication/invites/" + code + "/redeem",
                                  first.token);
                const auto guest = demo.service.createUser(QStringLiteral("Второй"));
                return inviteShot(demo, 1000, guest, code, {}, loaded);
              }});
  all.append({"invite-card-redeeming-1000", [](Demo &demo) {
                const QString room = textRoom(demo, QStringLiteral("Походы и горы"), false);
                const QString code = inviteTo(demo, room);
                const auto guest = demo.service.createUser(QStringLiteral("Соня"));
                ApiProxy proxy(demo.service.apiBaseUrl());
                // The fault names the longer redeem path, so the preview of the same code still
                // gets through and the card can load before accept() is called.
                proxy.setFault("/api/communication/invites/" + code.toUtf8() + "/redeem",
                               ApiProxy::Fault::Silence);
                return inviteShot(
                    demo, 1000, guest, code, {},
                    [](InviteScreenActions &logic) {
                      if (!loaded(logic)) return false;
                      logic.accept();
                      // Read right after accept(), without a wait: the request gets no answer, so
                      // redeeming() stays true until the grab.
                      return logic.redeeming();
                    },
                    &proxy);
              }});
  return all;
}

}  // namespace hv::screens
