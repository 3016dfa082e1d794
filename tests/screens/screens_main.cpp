// Renders the program's screens offscreen into PNG files, against a private development
// service, at the widths where their layouts change:
//
//   QT_QPA_PLATFORM=offscreen hv_screens [--out DIR] [NAME-PART ...]
//
// Every shot starts the program's window (AppRoot.qml) anew over a client of its own, brings
// it into the state the shot shows through the real service and the real screens, and saves
// DIR/<name>.png (default DIR: /tmp/hv-shots). NAME-PARTs pick the shots whose names contain
// one of them; without any, all are made. Prints one line per file.
#include "api_proxy.h"
#include "core/storage/secure_store.h"
#include "devserver.h"
#include "fake_clock.h"
#include "features/auth/login_form.h"
#include "features/shell/tray_icon.h"
#include "memory_secure_store.h"
#include "root/hv_app.h"
#include "state/auth_controller.h"
#include "state/notifications_controller.h"
#include "state/rooms_controller.h"
#include "state/providers.h"
#include "theme/fonts.h"
#include "wait.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(Halvarn_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_ElementsPlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_AppPlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_AccessPlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_RoomsPlugin)
Q_IMPORT_QML_PLUGIN(Halvarn_ProfilePlugin)

namespace hv::screens {
namespace {

using test::ApiProxy;
using test::DevServer;
using test::wait;
using test::waitUntil;

// The program's window over a client of its own (its own cache file, an in-memory store).
class Program {
 public:
  Program(const QString &apiBaseUrl, const QString &token = {}) {
    if (!token.isEmpty()) store.values.insert(SecureKeys::kAuthToken, token);
    providers = std::make_unique<Providers>(ProvidersOptions{
        .apiBaseUrl = apiBaseUrl,
        .timeouts = {},
        .databasePath = dir.filePath(QStringLiteral("halvarn.sqlite")),
        .secureStore = &store,
        .toasts = nullptr,
        .clock = &clock,
    });
    app = std::make_unique<HvApp>(*providers, InitialInvite{});
  }
  ~Program() {
    engine.reset();
    app.reset();
    providers.reset();
  }

  AuthController &auth() { return providers->authController(); }
  bool settled(NotifierBase &holder) {
    QCoreApplication::processEvents();
    return waitUntil([&] { return !holder.isLoading(); });
  }
  bool open(int width, int height = 800) {
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Shell/AppRoot.qml")));
    if (engine->rootObjects().isEmpty()) return false;
    window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    if (!window) return false;
    window->resize(width, height);
    window->show();
    window->requestActivate();
    return QTest::qWaitForWindowExposed(window);
  }
  QQuickItem *home() const {
    auto *loader = window->findChild<QObject *>(QStringLiteral("home"));
    return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
  }
  bool homeIs(const char *name) {
    return waitUntil([&] { return home() && home()->objectName() == QLatin1String(name); });
  }
  // Lets the window settle (bindings, layouts, pictures) and takes what it shows.
  QImage grab() {
    for (int i = 0; i < 10; ++i) {
      QCoreApplication::processEvents();
      QTest::qWait(15);
    }
    return window->grabWindow();
  }

  QTemporaryDir dir;
  test::FakeClock clock;
  test::MemorySecureStore store;
  std::unique_ptr<Providers> providers;
  std::unique_ptr<HvApp> app;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow *window = nullptr;
};

struct Demo {
  DevServer service;
  DevServer::User member;      // with access, rooms and no unread notifications
  DevServer::User reader;      // with access and unread notifications
  DevServer::User visitor;     // without access, no request yet
  DevServer::User applicant;   // without access, request pending
  QString memberEmail;
  QString memberPassword = QStringLiteral("klub-parol-2024");

  Demo() {
    memberEmail = QStringLiteral("anna@halvarn.example");
    const auto created = service.admin(
        "POST", "/users",
        Json{{"email", memberEmail.toStdString()}, {"name", "Анна Смирнова"},
             {"username", "anna.smirnova"}, {"password", memberPassword.toStdString()},
             {"access", true}, {"issue_token", true}});
    member.id = created.body["user"]["id"].get<qint64>();
    member.name = QStringLiteral("Анна Смирнова");
    member.token = QString::fromStdString(created.body["token"].get<std::string>());
    reader = service.createUser(QStringLiteral("Борис Орлов"));
    visitor = service.createUser(QStringLiteral("Глеб"), false);
    applicant = service.createUser(QStringLiteral("Дина"), false);
    service.call("POST", "/communication/access-request", applicant.token,
                 Json{{"message", "Меня пригласила Анна, мы вместе в книжном клубе."}});

    const char *textRooms[] = {"Книжный клуб", "Кино по пятницам", "Походы и горы",
                               "Фотография"};
    QString first;
    for (const char *name : textRooms) {
      const Json room = service.createRoom(member, QString::fromUtf8(name), first.isEmpty());
      const QString id = QString::fromStdString(room["public_id"].get<std::string>());
      if (first.isEmpty()) first = id;
      service.setRoomRole(id, reader.id, QStringLiteral("member"));
    }
    for (const char *name : {"Вечерний эфир", "Кинозал"}) {
      const auto voice =
          service.call("POST", "/communication/voice", member.token, Json{{"name", name}});
      const QString id =
          QString::fromStdString(voice.body["data"]["public_id"].get<std::string>());
      service.setRoomRole(id, reader.id, QStringLiteral("member"));
    }
    // Seven unread notifications for the reader.
    const QString open = QString::fromStdString(
        service.createRoom(member, QStringLiteral("Общий чат"))["public_id"].get<std::string>());
    service.setRoomRole(open, reader.id, QStringLiteral("member"));
    for (int i = 0; i < 7; ++i) {
      service.postMessage(member, open, Json{{"body", "Привет! Сообщение " + std::to_string(i)}});
    }
  }
};

struct Shot {
  QString name;
  std::function<QImage(Demo &)> take;
};

QImage fail(const char *why) {
  std::fprintf(stderr, "  %s\n", why);
  return {};
}

QImage loginShot(Demo &demo, int width, const std::function<bool(Program &, LoginForm &)> &act,
                 const QString &token = {}, ApiProxy *proxy = nullptr) {
  Program program(proxy ? proxy->apiBaseUrl() : demo.service.apiBaseUrl(), token);
  if (!program.settled(program.auth())) return fail("the sign-in state did not settle");
  if (!program.open(width)) return fail("the window did not open");
  if (!program.homeIs("loginScreen")) return fail("no sign-in screen");
  auto *form = program.home()->property("form").value<LoginForm *>();
  if (!form || !act(program, *form)) return fail("the sign-in screen did not get there");
  return program.grab();
}

QImage accessShot(Demo &demo, int width, const DevServer::User &user,
                  const std::function<void(Program &)> &act = {}) {
  Program program(demo.service.apiBaseUrl(), user.token);
  if (!program.settled(program.auth())) return fail("the sign-in state did not settle");
  if (!program.open(width)) return fail("the window did not open");
  if (!program.homeIs("accessScreen")) return fail("no access screen");
  if (act) act(program);
  return program.grab();
}

QImage shellShot(Demo &demo, int width, const DevServer::User &user,
                 const std::function<void(Program &, QQuickItem &)> &act = {}) {
  Program program(demo.service.apiBaseUrl(), user.token);
  if (!program.settled(program.auth())) return fail("the sign-in state did not settle");
  if (!program.open(width)) return fail("the window did not open");
  if (!program.homeIs("mainShell")) return fail("no main shell");
  program.settled(program.providers->roomsController());
  program.settled(program.providers->notificationsController());
  if (act) act(program, *program.home());
  return program.grab();
}

QList<Shot> shots() {
  QList<Shot> all;
  for (const int width : {800, 1000}) {
    const QString w = QString::number(width);
    all.append({"login-empty-" + w, [width](Demo &demo) {
                  return loginShot(demo, width, [](Program &, LoginForm &) { return true; });
                }});
    all.append({"login-field-errors-" + w, [width](Demo &demo) {
                  return loginShot(demo, width, [](Program &, LoginForm &form) {
                    form.setEmail(QStringLiteral("anna.example"));
                    return !form.submit() && !form.emailError().isEmpty();
                  });
                }});
    all.append({"login-busy-" + w, [width](Demo &demo) {
                  ApiProxy proxy(demo.service.apiBaseUrl());
                  proxy.setFault("/api/auth/login", ApiProxy::Fault::Silence);
                  return loginShot(
                      demo, width,
                      [&demo](Program &, LoginForm &form) {
                        form.setEmail(demo.memberEmail);
                        form.setPassword(demo.memberPassword);
                        return form.submit() && form.busy();
                      },
                      {}, &proxy);
                }});
    all.append({"login-service-error-" + w, [width](Demo &demo) {
                  return loginShot(demo, width, [&demo](Program &, LoginForm &form) {
                    form.setEmail(demo.memberEmail);
                    form.setPassword(QStringLiteral("не тот пароль"));
                    return form.submit() && waitUntil([&] { return !form.busy(); }) &&
                           !form.error().isEmpty();
                  });
                }});
    all.append({"login-unchecked-" + w, [width](Demo &demo) {
                  ApiProxy proxy(demo.service.apiBaseUrl());
                  proxy.setFault("/api/me", ApiProxy::Fault::HangUp);
                  return loginShot(
                      demo, width,
                      [](Program &, LoginForm &form) { return !form.uncheckedSignIn().isEmpty(); },
                      demo.member.token, &proxy);
                }});
  }
  for (const int width : {800, 1000}) {
    const QString w = QString::number(width);
    all.append({"access-form-" + w,
                [width](Demo &demo) { return accessShot(demo, width, demo.visitor); }});
    all.append({"access-waiting-" + w,
                [width](Demo &demo) { return accessShot(demo, width, demo.applicant); }});
  }
  all.append({"access-form-error-1000", [](Demo &demo) {
                return accessShot(demo, 1000, demo.visitor, [](Program &program) {
                  QObject *form = program.home()->property("form").value<QObject *>();
                  form->setProperty("message", QStringLiteral("Привет"));
                  QMetaObject::invokeMethod(form, "submit");
                });
              }});
  all.append({"access-form-long-1000", [](Demo &demo) {
                return accessShot(demo, 1000, demo.visitor, [](Program &program) {
                  QObject *form = program.home()->property("form").value<QObject *>();
                  form->setProperty("message",
                                    QStringLiteral("Привет! Меня зовут Глеб, я давно знаю Анну и "
                                                   "Бориса по книжному клубу. ")
                                        .repeated(4));
                });
              }});
  for (const int width : {800, 1000, 1280}) {
    const QString w = QString::number(width);
    all.append({"shell-" + w,
                [width](Demo &demo) { return shellShot(demo, width, demo.member); }});
    all.append({"shell-badge-" + w,
                [width](Demo &demo) { return shellShot(demo, width, demo.reader); }});
  }
  all.append({"shell-badge-section-1280", [](Demo &demo) {
                return shellShot(demo, 1280, demo.reader, [](Program &, QQuickItem &shell) {
                  shell.setProperty("currentIndex", 2);
                });
              }});
  for (const int width : {1000, 1280}) {
    all.append({"quick-switcher-" + QString::number(width), [width](Demo &demo) {
                  return shellShot(demo, width, demo.member,
                                   [](Program &program, QQuickItem &shell) {
                    QTest::keyClick(program.window, Qt::Key_K, Qt::ControlModifier);
                    QObject *switcher = shell.property("quickSwitcher").value<QObject *>();
                    waitUntil([&] { return switcher->property("opened").toBool(); });
                    for (const QChar ch : QStringLiteral("ки")) {
                      QTest::sendKeyEvent(QTest::Press, program.window, Qt::Key_unknown,
                                          QString(ch), Qt::NoModifier);
                      QTest::sendKeyEvent(QTest::Release, program.window, Qt::Key_unknown,
                                          QString(ch), Qt::NoModifier);
                    }
                    QTest::keyClick(program.window, Qt::Key_Down);
                  });
                }});
  }
  all.append({"placeholder-chat-1000", [](Demo &demo) {
                return shellShot(demo, 1000, demo.member, [](Program &, QQuickItem &shell) {
                  QMetaObject::invokeMethod(&shell, "openChat",
                                            Q_ARG(QString, QStringLiteral("room")),
                                            Q_ARG(QString, QStringLiteral("Книжный клуб")));
                });
              }});
  // The tray icon as drawn at 64 pixels, without a count, with one and with "99+".
  all.append({"tray-icons", [](Demo &) {
                QImage strip(3 * 72, 72, QImage::Format_ARGB32_Premultiplied);
                strip.fill(QColor(0x30, 0x30, 0x38));
                QPainter painter(&strip);
                int x = 4;
                for (const int unread : {0, 7, 150}) {
                  painter.drawImage(x, 4, TrayIcon::imageFor(unread, 64));
                  x += 72;
                }
                return strip;
              }});
  return all;
}

}  // namespace
}  // namespace hv::screens

int main(int argc, char **argv) {
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  hv::registerFonts();
  QQuickStyle::setStyle(QStringLiteral("Material"));

  QString out = QStringLiteral("/tmp/hv-shots");
  QStringList wanted;
  const QStringList arguments = app.arguments().mid(1);
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--out") && i + 1 < arguments.size()) {
      out = arguments[++i];
    } else {
      wanted << arguments[i];
    }
  }
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "cannot make %s\n", qPrintable(out));
    return 1;
  }

  hv::screens::Demo demo;
  int failures = 0;
  for (const auto &shot : hv::screens::shots()) {
    const bool picked = wanted.isEmpty() || std::any_of(wanted.begin(), wanted.end(),
                                                        [&](const QString &part) {
                                                          return shot.name.contains(part);
                                                        });
    if (!picked) continue;
    const QImage image = shot.take(demo);
    const QString file = QDir(out).filePath(shot.name + QStringLiteral(".png"));
    if (image.isNull() || !image.save(file)) {
      std::fprintf(stderr, "FAILED %s\n", qPrintable(shot.name));
      ++failures;
      continue;
    }
    std::printf("%s\n", qPrintable(file));
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
