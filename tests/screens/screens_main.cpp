// Renders the program's screens offscreen into PNG files, against a private development
// service, at the widths where their layouts change:
//
//   QT_QPA_PLATFORM=offscreen hv_screens [--out DIR] [NAME-PART ...]
//
// Every shot starts the program's window (AppRoot.qml) anew over a client of its own, brings
// it into the state the shot shows through the real service and the real screens, and saves
// DIR/<name>.png (default DIR: /tmp/hv-shots). NAME-PARTs pick the shots whose names contain
// one of them; without any, all are made. Prints one line per file.
#include "features/shell/tray_icon.h"
#include "screens_support.h"
#include "theme/fonts.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>

namespace hv::screens {
namespace {

// Shots run in this order over one shared Demo, and whatever one creates on the service stays for
// the next. A name is also a file name, so two shots with the same name would overwrite each
// other's picture.
QList<Shot> shots() {
  QList<Shot> all;
  for (const int width : {800, 1000}) {
    const QString w = QString::number(width);
    all.append({"login-empty-" + w, [width](Demo &demo) {
                  return loginShot(demo, width, [](Program &, LoginActions &) { return true; });
                }});
    all.append({"login-field-errors-" + w, [width](Demo &demo) {
                  return loginShot(demo, width, [](Program &, LoginActions &form) {
                    // The address has no @, so submit() must return false and fill emailError()
                    // before any request is made.
                    form.setEmail(QStringLiteral("anna.example"));
                    return !form.submit() && !form.emailError().isEmpty();
                  });
                }});
    all.append({"login-busy-" + w, [width](Demo &demo) {
                  ApiProxy proxy(demo.service.apiBaseUrl());
                  // The login request gets no answer, so busy() is still true when the window is
                  // grabbed.
                  proxy.setFault("/api/auth/login", ApiProxy::Fault::Silence);
                  return loginShot(
                      demo, width,
                      [&demo](Program &, LoginActions &form) {
                        form.setEmail(demo.memberEmail);
                        form.setPassword(demo.memberPassword);
                        return form.submit() && form.busy();
                      },
                      {}, &proxy);
                }});
    all.append({"login-service-error-" + w, [width](Demo &demo) {
                  return loginShot(demo, width, [&demo](Program &, LoginActions &form) {
                    form.setEmail(demo.memberEmail);
                    // The email is real and the password is not, so the form accepts the input and
                    // the service refuses it. The error is read once busy() has dropped.
                    form.setPassword(QStringLiteral("не тот пароль"));
                    return form.submit() && waitUntil([&] { return !form.busy(); }) &&
                           !form.error().isEmpty();
                  });
                }});
    all.append(
        {"login-unchecked-" + w, [width](Demo &demo) {
           ApiProxy proxy(demo.service.apiBaseUrl());
           // A stored token with a broken /api/me leaves the sign-in neither confirmed nor
           // refused. The program then shows the sign-in screen with uncheckedSignIn() set, which
           // is the state pictured here.
           proxy.setFault("/api/me", ApiProxy::Fault::HangUp);
           return loginShot(
               demo, width,
               [](Program &, LoginActions &form) { return !form.uncheckedSignIn().isEmpty(); },
               demo.member.token, &proxy);
         }});
  }
  for (const int width : {800, 1000}) {
    const QString w = QString::number(width);
    // Both users land on the same access screen. The visitor has sent no request and gets the
    // form; the applicant's pending request turns it into the waiting view.
    all.append({"access-form-" + w,
                [width](Demo &demo) { return accessShot(demo, width, demo.visitor); }});
    all.append({"access-waiting-" + w,
                [width](Demo &demo) { return accessShot(demo, width, demo.applicant); }});
  }
  all.append({"access-form-error-1000", [](Demo &demo) {
                return accessShot(demo, 1000, demo.visitor, [](Program &program) {
                  // The form is handled as a plain QObject, so its message is set and submit
                  // called by name. Renaming either in the form breaks this at run time, not at
                  // compile time.
                  QObject *form = program.home()->property("form").value<QObject *>();
                  form->setProperty("message", QStringLiteral("Привет"));
                  QMetaObject::invokeMethod(form, "submit");
                });
              }});
  all.append({"access-form-long-1000", [](Demo &demo) {
                return accessShot(demo, 1000, demo.visitor, [](Program &program) {
                  QObject *form = program.home()->property("form").value<QObject *>();
                  // The sentence is 71 characters with its trailing space, so four copies give
                  // 284, enough to show how the field copes with long text.
                  form->setProperty("message",
                                    QStringLiteral("Привет! Меня зовут Глеб, я давно знаю Анну и "
                                                   "Бориса по книжному клубу. ")
                                        .repeated(4));
                });
              }});
  for (const int width : {800, 1000, 1280}) {
    const QString w = QString::number(width);
    all.append({"shell-" + w, [width](Demo &demo) { return shellShot(demo, width, demo.member); }});
    // The reader has the seven unread notifications Demo prepares and the member has none, so the
    // same shell appears with and without a badge.
    all.append(
        {"shell-badge-" + w, [width](Demo &demo) { return shellShot(demo, width, demo.reader); }});
  }
  all.append({"shell-badge-section-1280", [](Demo &demo) {
                return shellShot(demo, 1280, demo.reader, [](Program &, QQuickItem &shell) {
                  shell.setProperty("currentIndex", 2);
                });
              }});
  for (const int width : {1000, 1280}) {
    all.append({"quick-switcher-" + QString::number(width), [width](Demo &demo) {
                  return shellShot(
                      demo, width, demo.member, [](Program &program, QQuickItem &shell) {
                        QTest::keyClick(program.window, Qt::Key_K, Qt::ControlModifier);
                        QObject *switcher = shell.property("quickSwitcher").value<QObject *>();
                        // Letters typed before the switcher has opened would go to whatever had
                        // the focus, so the typing waits for it.
                        waitUntil([&] { return switcher->property("opened").toBool(); });
                        for (const QChar ch : QStringLiteral("ки")) {
                          // QTest::keyClick takes Latin-1 characters, so the Cyrillic letters are
                          // sent as press and release events that carry their text and no key
                          // code. Among the demo rooms, Кино по пятницам and Кинозал begin with
                          // these two letters.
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
                return shellShot(demo, 1000, demo.member, [](Program &program, QQuickItem &) {
                  // The id is a made-up literal, not a room of Demo's, which is enough for a
                  // placeholder page that shows the title.
                  program.app->openChat(QStringLiteral("room"), QStringLiteral("Книжный клуб"));
                });
              }});
  // The tray icon as drawn at 64 pixels, without a count, with one and with "99+".
  all.append({"tray-icons", [](Demo &) {
                // Each 64 pixel icon sits in a 72 pixel cell with a 4 pixel margin: x runs 4, 76,
                // 148, and the last icon ends at 212 of 216. No window or service is involved.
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
  all.append(voiceShots());
  all.append(chatShots());
  all.append(inviteShots());
  return all;
}

}  // namespace
}  // namespace hv::screens

int main(int argc, char **argv) {
  // Set before anything asks for a standard path, so the run uses Qt's test locations and not the
  // user's own data and settings.
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  // Fonts can be registered once the application object exists, and the style has to be chosen
  // before the first QML with controls is loaded, so both stand between the two.
  hv::registerFonts();
  QQuickStyle::setStyle(QStringLiteral("Material"));

  QString out = QStringLiteral("/tmp/hv-shots");
  QStringList wanted;
  // QApplication has already removed the options it handles itself, such as -platform; mid(1)
  // drops the program's name.
  const QStringList arguments = app.arguments().mid(1);
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--out") && i + 1 < arguments.size()) {
      // The increment also consumes the value: "--out shots login" sets `out` to shots and leaves
      // login as the one name part.
      out = arguments[++i];
    } else {
      wanted << arguments[i];
    }
  }
  // mkpath also succeeds for a directory that already exists. A failure ends the run before the
  // development service is started.
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "cannot make %s\n", qPrintable(out));
    return 1;
  }

  // One service and one set of users for the whole run; starting them for each shot would repeat
  // all of Demo's set-up.
  hv::screens::Demo demo;
  int failures = 0;
  for (const auto &shot : hv::screens::shots()) {
    // Matching is by case-sensitive substring, so login-busy picks login-busy-800 and
    // login-busy-1000. A shot that matches several parts is still taken once.
    const bool picked = wanted.isEmpty() ||
                        std::any_of(wanted.begin(), wanted.end(),
                                    [&](const QString &part) { return shot.name.contains(part); });
    if (!picked) continue;
    const QImage image = shot.take(demo);
    const QString file = QDir(out).filePath(shot.name + QStringLiteral(".png"));
    // A null image is how fail() reports a state that was not reached. Either failure is counted
    // and the run goes on, so one broken screen does not hide the rest.
    if (image.isNull() || !image.save(file)) {
      std::fprintf(stderr, "FAILED %s\n", qPrintable(shot.name));
      ++failures;
      continue;
    }
    std::printf("%s\n", qPrintable(file));
    // Output to a pipe is buffered in blocks; flushing shows progress as it happens and keeps the
    // order with the messages on stderr.
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
