/*
 * Starts the program's window against a private service and turns one state of a screen into an
 * image. Demo is set up once and lent to each Shot, whose take usually goes through a helper such
 * as loginShot or shellShot. A helper builds a fresh Program, waits for the sign-in state, opens
 * the window, checks which home screen came up, lets the shot act on it and grabs the picture.
 * That order matters, because the home screen depends on the settled sign-in. A step that fails
 * returns a null image through fail(), and the caller counts it.
 */
#pragma once

// What the screen shots share: the program's window over a client of its own, the demo club
// on a private development service, and the shell shot.

#include "api_proxy.h"
#include "core/storage/secure_store.h"
#include "devserver.h"
#include "fake_clock.h"
#include "features/auth/login_actions.h"
#include "memory_secure_store.h"
#include "root/hv_app.h"
#include "root_window.h"
#include "state/auth_controller.h"
#include "state/notifications_controller.h"
#include "state/providers.h"
#include "state/rooms_controller.h"
#include "test_providers.h"
#include "wait.h"

#include <QCoreApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>

namespace hv::screens {

using test::ApiProxy;
using test::DevServer;
using test::wait;
using test::waitUntil;

// The program's window over a client of its own (its own cache file, an in-memory store).
class Program : public test::RootWindow {
 public:
  Program(const QString &apiBaseUrl, const QString &token = {}, VoiceMedia *voiceMedia = nullptr) {
    // The token must be in the store before the providers are made, since they read the sign-in
    // from it. An empty token stores nothing, and the program starts signed out.
    if (!token.isEmpty()) store.values.insert(SecureKeys::kAuthToken, token);
    // The providers receive pointers to this object's own store and clock, so a Program must stay
    // where it was built.
    providers = test::TestProviders(apiBaseUrl)
                    .cacheIn(dir)
                    .store(&store)
                    .clock(&clock)
                    .voiceMedia(voiceMedia)
                    .make();
    app = std::make_unique<HvApp>(*providers, InitialInvite{});
  }
  // The window goes first because its QML uses the app, and the app goes before the providers it
  // was built on. RootWindow's destructor would be too late for close(), as it runs after these
  // members are gone.
  ~Program() {
    close();
    app.reset();
    providers.reset();
  }

  AuthController &auth() { return providers->authController(); }
  bool settled(NotifierBase &holder) {
    // Gives work that is already queued a chance to start, so that a load about to begin is not
    // mistaken for one that has finished.
    QCoreApplication::processEvents();
    return waitUntil([&] { return !holder.isLoading(); });
  }
  bool open(int width, int height = 800) { return RootWindow::open({width, height}); }
  bool homeIs(const char *name) {
    // home() can be null while the root is still choosing a screen, so it is checked on each try.
    // The name is the objectName set in QML.
    return waitUntil([&] { return home() && home()->objectName() == QLatin1String(name); });
  }
  // Lets the window settle (bindings, layouts, pictures) and takes what it shows.
  QImage grab() {
    // Ten rounds of 15 ms give at least 150 ms, and each round lets bindings and layouts changed
    // by the previous one take effect.
    for (int i = 0; i < 10; ++i) {
      QCoreApplication::processEvents();
      QTest::qWait(15);
    }
    return window->grabWindow();
  }

  // Declared first and so destroyed last: the directory with the cache file is removed after the
  // providers that use it are gone.
  QTemporaryDir dir;
  test::FakeClock clock;
  test::MemorySecureStore store;
  std::unique_ptr<Providers> providers;
  std::unique_ptr<HvApp> app;
};

// Shared by all shots, so a shot that needs a special role, ban or invite makes its own room
// instead of altering these. The service is declared first because the constructor creates
// everything else through it.
struct Demo {
  DevServer service;
  DevServer::User member;     // with access, rooms and no unread notifications
  DevServer::User reader;     // with access and unread notifications
  DevServer::User visitor;    // without access, no request yet
  DevServer::User applicant;  // without access, request pending
  QString memberEmail;
  QString memberPassword = QStringLiteral("klub-parol-2024");

  Demo() {
    memberEmail = QStringLiteral("anna@halvarn.example");
    // The member is created through the admin call, not createUser, because the sign-in shots need
    // an email and password they can type. issue_token also returns a token, for the shots that
    // start signed in.
    const auto created = service.admin("POST", "/users",
                                       Json{{"email", memberEmail.toStdString()},
                                            {"name", "Анна Смирнова"},
                                            {"username", "anna.smirnova"},
                                            {"password", memberPassword.toStdString()},
                                            {"access", true},
                                            {"issue_token", true}});
    member.id = created.body["user"]["id"].get<qint64>();
    member.name = QStringLiteral("Анна Смирнова");
    member.token = QString::fromStdString(created.body["token"].get<std::string>());
    reader = service.createUser(QStringLiteral("Борис Орлов"));
    // The false withholds access, which sends this user and the next to the access screen. The
    // request posted below is what tells the applicant from the visitor.
    visitor = service.createUser(QStringLiteral("Глеб"), false);
    applicant = service.createUser(QStringLiteral("Дина"), false);
    service.call("POST", "/communication/access-request", applicant.token,
                 Json{{"message", "Меня пригласила Анна, мы вместе в книжном клубе."}});

    const char *textRooms[] = {"Книжный клуб", "Кино по пятницам", "Походы и горы", "Фотография"};
    QString first;
    for (const char *name : textRooms) {
      // `first` is empty in the first round alone, so Книжный клуб is created encrypted and the
      // other three are not.
      const QString id = service.createRoomId(member, QString::fromUtf8(name), first.isEmpty());
      if (first.isEmpty()) first = id;
      service.setRoomRole(id, reader.id, QStringLiteral("member"));
    }
    for (const char *name : {"Вечерний эфир", "Кинозал"}) {
      const QString id = service.createVoiceRoomId(member, Json{{"name", name}});
      service.setRoomRole(id, reader.id, QStringLiteral("member"));
    }
    // Seven unread notifications for the reader.
    const QString open = service.createRoomId(member, QStringLiteral("Общий чат"));
    // The reader joins before the messages are posted, so they count as unread for the reader. The
    // member is their author and keeps a clean shell.
    service.setRoomRole(open, reader.id, QStringLiteral("member"));
    for (int i = 0; i < 7; ++i) {
      service.postMessage(member, open, Json{{"body", "Привет! Сообщение " + std::to_string(i)}});
    }
  }
};

// `name` becomes the file name without .png. `take` may change the service's data and returns a
// null image when the state was not reached.
struct Shot {
  QString name;
  std::function<QImage(Demo &)> take;
};

// Prints the reason, indented, ahead of the FAILED line that main prints with the shot's name.
inline QImage fail(const char *why) {
  std::fprintf(stderr, "  %s\n", why);
  return {};
}

// Without a token the program opens on the sign-in screen; a token is passed for the case where it
// cannot be checked. `act` must return true once the wanted state is reached. The proxy is
// borrowed and has to outlive the call.
inline QImage loginShot(Demo &demo, int width,
                        const std::function<bool(Program &, LoginActions &)> &act,
                        const QString &token = {}, ApiProxy *proxy = nullptr) {
  Program program(proxy ? proxy->apiBaseUrl() : demo.service.apiBaseUrl(), token);
  if (!program.settled(program.auth())) return fail("the sign-in state did not settle");
  if (!program.open(width)) return fail("the window did not open");
  if (!program.homeIs("loginScreen")) return fail("no sign-in screen");
  auto *form = program.home()->property("form").value<LoginActions *>();
  if (!form || !act(program, *form)) return fail("the sign-in screen did not get there");
  return program.grab();
}

// Unlike in loginShot, `act` is optional and returns nothing, so the picture is taken whatever
// state it leaves.
inline QImage accessShot(Demo &demo, int width, const DevServer::User &user,
                         const std::function<void(Program &)> &act = {}) {
  Program program(demo.service.apiBaseUrl(), user.token);
  if (!program.settled(program.auth())) return fail("the sign-in state did not settle");
  if (!program.open(width)) return fail("the window did not open");
  if (!program.homeIs("accessScreen")) return fail("no access screen");
  if (act) act(program);
  return program.grab();
}

inline QImage shellShot(Demo &demo, int width, const DevServer::User &user,
                        const std::function<void(Program &, QQuickItem &)> &act = {}) {
  Program program(demo.service.apiBaseUrl(), user.token);
  if (!program.settled(program.auth())) return fail("the sign-in state did not settle");
  if (!program.open(width)) return fail("the window did not open");
  if (!program.homeIs("mainShell")) return fail("no main shell");
  // Rooms and notifications load separately from the sign-in, so the list and the badge are waited
  // for before `act` runs and the picture is taken.
  program.settled(program.providers->roomsController());
  program.settled(program.providers->notificationsController());
  if (act) act(program, *program.home());
  return program.grab();
}

// The voice room screen's shots (voice_shots.cpp).
QList<Shot> voiceShots();
// The chat screen's and the pulse sheet's shots (chat_shots.cpp).
QList<Shot> chatShots();
// The invite screen's shots (invite_shots.cpp).
QList<Shot> inviteShots();

}  // namespace hv::screens
