// The client as the host starts it: reports when its first frame is drawn, then signs in
// with the demo member given in HV_PROBE_EMAIL / HV_PROBE_PASSWORD and reports its resident
// memory once the main shell shows the demo club's rooms and notifications.
#include "main.h"
#include "probe_support.h"
#include "root/hv_app.h"
#include "state/auth_controller.h"
#include "state/notifications_controller.h"
#include "state/providers.h"
#include "state/rooms_controller.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

bool shellShowsTheClub(hv::RunningApp &running) {
  auto &providers = *running.providers;
  if (running.app->home() != hv::HvApp::Screen::Shell) return false;
  const auto *rooms = providers.roomsController().value();
  const auto *voice = providers.voiceRoomsController().value();
  const auto *notifications = providers.notificationsController().value();
  return rooms && !rooms->isEmpty() && voice && notifications &&
         !providers.roomsController().isLoading();
}

QCoro::Task<> signIn(hv::AuthController &auth, QString email, QString password) {
  try {
    auto login = auth.login(std::move(email), std::move(password));
    co_await std::move(login);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "the demo sign-in failed: %s\n", e.what());
    QCoreApplication::exit(3);
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  QGuiApplication::setApplicationName(QStringLiteral("Halvarn"));
  QGuiApplication::setOrganizationName(QStringLiteral("Halvarn"));
  QGuiApplication app(argc, argv);
  QStringList arguments = QGuiApplication::arguments();
  arguments.removeFirst();
  // Where the time before the first frame goes: up to the application library's entry point,
  // then the entry point itself (fonts, translations, QML modules, the root's components).
  hv::bench::report("main_start_ms", hv::bench::msSinceProcessStart());
  std::unique_ptr<hv::RunningApp> running = hv::main(arguments);
  if (!running) return 1;
  hv::bench::report("ui_made_ms", hv::bench::msSinceProcessStart());
  const QString email = qEnvironmentVariable("HV_PROBE_EMAIL");
  const QString password = qEnvironmentVariable("HV_PROBE_PASSWORD");

  QObject::connect(
      running->window, &QQuickWindow::frameSwapped, running->window,
      [&] {
        hv::bench::report("first_frame_ms", hv::bench::msSinceProcessStart());
        signIn(running->providers->authController(), email, password);
      },
      Qt::SingleShotConnection);
  running->window->show();

  // Polled rather than wired to every holder: the probe only needs the moment all of them
  // have settled, and a 50 ms step is far below the settling time it waits for.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!shellShowsTheClub(*running)) return;
    poll.stop();
    QTimer::singleShot(1500, [] {
      hv::bench::report("rss_kb", double(hv::bench::residentKb()));
      QCoreApplication::quit();
    });
  });
  poll.start(50);
  QTimer::singleShot(60000, [] {
    std::fprintf(stderr, "the main shell never showed the demo club\n");
    QCoreApplication::exit(2);
  });
  return QGuiApplication::exec();
}
