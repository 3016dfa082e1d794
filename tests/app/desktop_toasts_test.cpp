// Desktop toasts of a Linux desktop against a notification server of the test's own on a
// private session bus: what reaches the server, clicks that open rooms (through the root,
// against the development service), and a desktop without a server.
#include "platform/linux/desktop_toasts.h"
#include "child_process.h"
#include "devserver.h"
#include "fake_clock.h"
#include "memory_secure_store.h"
#include "root/hv_app.h"
#include "route_spy.h"
#include "state/auth_controller.h"
#include "state/notifications_controller.h"
#include "state/providers.h"
#include "test_providers.h"
#include "wait.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::DevServer;
using test::wait;
using test::waitUntil;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A session bus of the test's own: no desktop service on it, and nothing can be started on
// demand.
class PrivateBus {
 public:
  PrivateBus() {
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return;
    // No service directories: nothing on this bus is started on demand.
    file.write(QStringLiteral("<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:tmpdir=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(dir_.path())
                   .toUtf8());
    file.close();
    test::endWithTestProgram(daemon_);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted()) return;
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(30000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (const QString &name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished();
  }
  bool running() const { return !address_.isEmpty(); }
  // A connection of its own to this bus, as another program would have.
  QDBusConnection connect(const QString &role) {
    static int count = 0;
    const QString name = QStringLiteral("hv-toasts-%1-%2").arg(role).arg(++count);
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

}  // namespace

namespace test {

// The desktop's notification server as far as toasts need it: it keeps what it was asked to
// show, numbers toasts from 1 and clicks or closes one on request.
class NotificationServer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Toast {
    uint id = 0;
    QString appName;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
  };

  explicit NotificationServer(QStringList capabilities) : capabilities_(std::move(capabilities)) {}

  void click(uint id) { emit ActionInvoked(id, QStringLiteral("default")); }
  void close(uint id) { emit NotificationClosed(id, 2); }

  QList<Toast> shown;
  QList<uint> closed;  // asked to close by the client
  bool failing = false;

 public slots:
  uint Notify(const QString &appName, uint, const QString &appIcon, const QString &summary,
              const QString &body, const QStringList &actions, const QVariantMap &hints,
              int timeout) {
    if (failing) {
      sendErrorReply(QDBusError::Failed, QStringLiteral("display is gone"));
      return 0;
    }
    shown.append({nextId_, appName, appIcon, summary, body, actions, hints, timeout});
    return nextId_++;
  }
  QStringList GetCapabilities() { return capabilities_; }
  void CloseNotification(uint id) {
    closed.append(id);
    close(id);
  }

 signals:
  void ActionInvoked(uint id, const QString &actionKey);
  void NotificationClosed(uint id, uint reason);

 private:
  QStringList capabilities_;
  uint nextId_ = 1;
};

}  // namespace test

namespace {

using test::NotificationServer;

const QStringList kPlainServer{QStringLiteral("body"), QStringLiteral("actions")};
const QStringList kMarkupServer{QStringLiteral("body"), QStringLiteral("body-markup"),
                                QStringLiteral("actions")};

// A private bus with a notification server on it (unless told otherwise) and the toasts of
// the program as a client on their own connection.
struct Desktop {
  explicit Desktop(QStringList capabilities = kMarkupServer, bool withServer = true)
      : server(std::move(capabilities)) {
    if (withServer) {
      serverBus.registerObject(kPath, &server,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
      serverBus.registerService(kService);
    }
  }
  // Runs the set-up and records every room a click opens, as "room|name".
  bool setUp() {
    if (!bus.running()) return false;
    toasts.setOpenRoomHandler([this](const QString &room, const QString &name) {
      opened << room + QLatin1Char('|') + name;
    });
    wait(toasts.init());
    return toasts.ready();
  }
  void show(std::optional<QString> room, const QString &title, const QString &body) {
    wait(toasts.show(LocalToast{std::move(room), title, body}));
  }

  PrivateBus bus;
  QDBusConnection serverBus = bus.connect(QStringLiteral("server"));
  NotificationServer server;
  FreedesktopToasts toasts{bus.connect(QStringLiteral("client"))};
  QStringList opened;
};

// What the toasts write to the log while it lives.
class LogCapture {
 public:
  LogCapture() {
    lines_.clear();
    previous_ = qInstallMessageHandler(&LogCapture::record);
  }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  QStringList lines() const { return lines_; }

 private:
  static void record(QtMsgType, const QMessageLogContext &, const QString &text) {
    if (text.contains(QStringLiteral("toast"))) lines_ << text;
  }
  static inline QStringList lines_;
  QtMessageHandler previous_ = nullptr;
};

// The application icon as the server receives it: (width, height) of the "image-data" hint.
QSize imageSize(const QVariantMap &hints) {
  const auto image = hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
  if (image.currentType() != QDBusArgument::StructureType) return {};
  int width = 0;
  int height = 0;
  int rowStride = 0;
  bool alpha = false;
  int bitsPerSample = 0;
  int channels = 0;
  QByteArray data;
  // Read whole: a structure left open keeps its reader alive.
  image.beginStructure();
  image >> width >> height >> rowStride >> alpha >> bitsPerSample >> channels >> data;
  image.endStructure();
  return {width, height};
}

// The body goes out as plain text whatever the server does with markup; a blank body raises
// no toast; name, title, click action, icon and lifetime reach the server.
TEST(DesktopToasts, WhatReachesTheServer) {
  struct Case {
    const char *name;
    QStringList capabilities;
    QString summary;
    QString body;
  };
  // A server that reads markup in bodies (dunst among them) may read it in the whole toast.
  const Case cases[] = {
      {"server without markup", kPlainServer, QStringLiteral("Зал <b>"),
       QStringLiteral("a <i>b</i> & c")},
      {"server reading markup", kMarkupServer, QStringLiteral("Зал &lt;b&gt;"),
       QStringLiteral("a &lt;i&gt;b&lt;/i&gt; &amp; c")},
  };
  QImage mark(256, 256, QImage::Format_ARGB32);
  mark.fill(Qt::magenta);
  QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(mark)));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop(c.capabilities);
    ASSERT_TRUE(desktop.setUp());
    desktop.show(QStringLiteral("room-1"), QStringLiteral("Зал <b>"), QStringLiteral(" \t\n "));
    desktop.show(QStringLiteral("room-1"), QStringLiteral("Зал <b>"),
                 QStringLiteral("  a <i>b</i> & c \n"));
    ASSERT_EQ(desktop.server.shown.size(), 1);
    const NotificationServer::Toast &toast = desktop.server.shown.first();
    EXPECT_EQ(toast.appName, QStringLiteral("Halvarn"));
    EXPECT_EQ(toast.summary, c.summary);
    EXPECT_EQ(toast.body, c.body);
    EXPECT_EQ(toast.actions.value(0), QStringLiteral("default"));
    EXPECT_EQ(toast.timeout, -1);
    EXPECT_EQ(toast.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("halvarn"));
    EXPECT_EQ(imageSize(toast.hints), QSize(64, 64));
  }
  QGuiApplication::setWindowIcon(QIcon());
}

// A click opens the toast's room with its title as the name; a toast without room, another
// action, a toast the server closed and a click signalled by someone other than the server
// open nothing.
TEST(DesktopToasts, ClickOpensTheRoomOfThatToast) {
  Desktop desktop;
  ASSERT_TRUE(desktop.setUp());
  desktop.show(QStringLiteral("room-1"), QStringLiteral("Зал"), QStringLiteral("привет"));
  desktop.show(QStringLiteral("room-2"), QString(), QStringLiteral("без названия"));
  desktop.show(std::nullopt, QStringLiteral("Система"), QStringLiteral("без комнаты"));
  desktop.show(QString(), QStringLiteral("Пусто"), QStringLiteral("пустая комната"));
  ASSERT_EQ(desktop.server.shown.size(), 4);
  const uint hall = desktop.server.shown[0].id;
  const uint untitled = desktop.server.shown[1].id;
  const uint roomless = desktop.server.shown[2].id;
  const uint emptyRoom = desktop.server.shown[3].id;

  desktop.server.click(hall);
  ASSERT_TRUE(waitUntil([&] { return desktop.opened.size() == 1; }));
  EXPECT_EQ(desktop.opened.last(), QStringLiteral("room-1|Зал"));

  // Signals reach the client in the order they were sent, so each case is over once the
  // click behind it arrived.
  const auto nothingThenUntitled = [&](const char *name, auto act) {
    SCOPED_TRACE(name);
    const qsizetype before = desktop.opened.size();
    act();
    desktop.server.click(untitled);
    ASSERT_TRUE(waitUntil([&] { return desktop.opened.size() > before; }));
    EXPECT_EQ(desktop.opened.mid(before), QStringList{QStringLiteral("room-2|")});
  };
  nothingThenUntitled("toast without room", [&] { desktop.server.click(roomless); });
  nothingThenUntitled("toast with an empty room", [&] { desktop.server.click(emptyRoom); });
  nothingThenUntitled("another action",
                      [&] { emit desktop.server.ActionInvoked(hall, QStringLiteral("later")); });
  nothingThenUntitled("unknown toast", [&] { desktop.server.click(hall + 100); });
  nothingThenUntitled("click from another program", [&] {
    QDBusConnection other = desktop.bus.connect(QStringLiteral("other"));
    QDBusMessage spoof =
        QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    spoof << hall << QStringLiteral("default");
    ASSERT_TRUE(other.send(spoof));
    // Answered only after the bus passed the signal on.
    other.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
  });
  nothingThenUntitled("closed toast", [&] {
    desktop.server.close(hall);
    desktop.server.click(hall);
  });
  EXPECT_EQ(desktop.toasts.openToasts(), 3);
}

// The member signs out: their toasts leave the desktop and no click opens anything. Toasts
// the server never reports closed are let go past the newest ones, so that the run does not
// keep them all.
TEST(DesktopToasts, SignOutTakesTheToastsAwayAndOnlyTheNewestAreKept) {
  Desktop desktop;
  ASSERT_TRUE(desktop.setUp());
  desktop.show(QStringLiteral("room-1"), QStringLiteral("Зал"), QStringLiteral("секрет"));
  desktop.show(QStringLiteral("room-2"), QStringLiteral("Кухня"), QStringLiteral("ещё"));
  ASSERT_EQ(desktop.server.shown.size(), 2);
  desktop.toasts.forgetAll();
  EXPECT_EQ(desktop.toasts.openToasts(), 0);
  ASSERT_TRUE(waitUntil([&] { return desktop.server.closed.size() == 2; }));
  desktop.server.click(desktop.server.shown[0].id);
  desktop.show(QStringLiteral("room-3"), QStringLiteral("Новый"), QStringLiteral("после"));
  desktop.server.click(desktop.server.shown.last().id);
  ASSERT_TRUE(waitUntil([&] { return !desktop.opened.isEmpty(); }));
  EXPECT_EQ(desktop.opened, QStringList{QStringLiteral("room-3|Новый")});

  for (int i = 0; i < FreedesktopToasts::kKeptToasts + 10; ++i) {
    desktop.show(QStringLiteral("room-x"), QStringLiteral("Много"), QString::number(i));
  }
  EXPECT_EQ(desktop.toasts.openToasts(), FreedesktopToasts::kKeptToasts);
}

// Without a notification server (or without a bus) the set-up says so once; toasts are then
// given up without a word.
TEST(DesktopToasts, WithoutServerNothingIsShown) {
  struct Case {
    const char *name;
    bool bus;
  };
  for (const Case c : {Case{"no server on the bus", true}, Case{"no session bus", false}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    std::unique_ptr<FreedesktopToasts> toasts;
    Desktop desktop(kMarkupServer, false);
    if (c.bus) {
      ASSERT_TRUE(desktop.bus.running());
      toasts = std::make_unique<FreedesktopToasts>(desktop.bus.connect(QStringLiteral("lone")));
    } else {
      toasts = std::make_unique<FreedesktopToasts>(QDBusConnection::connectToBus(
          QStringLiteral("unix:path=/nonexistent/halvarn-bus"), QStringLiteral("hv-toasts-nobus")));
    }
    int opened = 0;
    toasts->setOpenRoomHandler([&](const QString &, const QString &) { ++opened; });
    wait(toasts->init());
    EXPECT_FALSE(toasts->ready());
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Linux toast unavailable: ")))
        << log.lines().first().toStdString();
    wait(toasts->show(
        LocalToast{QStringLiteral("room-1"), QStringLiteral("Зал"), QStringLiteral("привет")}));
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_EQ(opened, 0);
    if (!c.bus) QDBusConnection::disconnectFromBus(QStringLiteral("hv-toasts-nobus"));
  }
}

// A toast the server refuses is logged; the next one is shown.
TEST(DesktopToasts, RefusedToastIsLoggedAndTheNextShown) {
  Desktop desktop;
  ASSERT_TRUE(desktop.setUp());
  LogCapture log;
  desktop.server.failing = true;
  desktop.show(QStringLiteral("room-1"), QStringLiteral("Зал"), QStringLiteral("первое"));
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Linux toast failed: display is gone")});
  desktop.server.failing = false;
  desktop.show(QStringLiteral("room-1"), QStringLiteral("Зал"), QStringLiteral("второе"));
  ASSERT_EQ(desktop.server.shown.size(), 1);
  EXPECT_EQ(desktop.server.shown.first().body, QStringLiteral("второе"));
  EXPECT_EQ(log.lines().size(), 1);
  EXPECT_EQ(desktop.toasts.openToasts(), 1);
}

// The member's client against the development service, its toasts on the private bus: a new
// message raises a toast whose click asks the root for the room's chat screen; none while
// the member reads that room in the active window or while do-not-disturb is on. (An
// offscreen window cannot be deactivated, so a window in the background is not covered.)
TEST(DesktopToasts, NewMessagesThroughTheRoot) {
  DevServer service;
  const DevServer::SharedRoom hall = service.createSharedRoom(QStringLiteral("Зал"));
  const QString &room = hall.id;
  const auto annaWrites = [&](const char *text) {
    service.postMessage(hall.anna, room, Json{{"body", text}});
  };

  Desktop desktop;
  ASSERT_TRUE(desktop.setUp());
  QTemporaryDir dir;
  test::FakeClock clock;
  test::MemorySecureStore store;
  store.values.insert(SecureKeys::kAuthToken, hall.boris.token);
  Providers providers(test::TestProviders(service.apiBaseUrl())
                          .quickTimeouts()
                          .cacheIn(dir)
                          .store(&store)
                          .toasts(&desktop.toasts)
                          .clock(&clock));
  HvApp app(providers, {}, nullptr);
  test::RouteSpy chats(&app, HvApp::Screen::Chat);
  AuthController &auth = providers.authController();
  ASSERT_TRUE(waitUntil([&] {
    return auth.value() && !auth.isLoading() && auth.value()->status == AuthStatus::Authenticated;
  }));
  NotificationsController &notifications = providers.notificationsController();
  const auto tick = [&] {
    QCoreApplication::processEvents();
    if (!waitUntil([&] { return !notifications.isLoading(); })) return false;
    clock.advance(30s);
    return true;
  };
  const auto unreadReaches = [&](qint64 count) {
    const bool reached = waitUntil([&] { return auth.value()->unreadNotifications == count; });
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return reached;
  };
  const auto bodies = [&] {
    QStringList out;
    for (const auto &toast : desktop.server.shown) out << toast.body;
    return out;
  };

  annaWrites("Привет, Борис");
  ASSERT_TRUE(tick());
  ASSERT_TRUE(waitUntil([&] { return desktop.server.shown.size() == 1; }));
  EXPECT_EQ(bodies(), QStringList{QStringLiteral("Привет, Борис")});
  desktop.server.click(desktop.server.shown.first().id);
  ASSERT_TRUE(waitUntil([&] { return chats.size() == 1; }));
  EXPECT_EQ(chats.first().value(0).toString(), room);
  EXPECT_EQ(chats.first().value(1).toString(), desktop.server.shown.first().summary);

  // The chat screen of that room is shown in the active window.
  QWindow window;
  window.show();
  window.requestActivate();
  ASSERT_TRUE(
      waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
  providers.setViewedRoom(room);
  annaWrites("видно и так");
  ASSERT_TRUE(tick());
  ASSERT_TRUE(unreadReaches(2));

  // Another room's chat screen is shown.
  providers.setViewedRoom(QStringLiteral("another-room"));
  annaWrites("из другой комнаты");
  ASSERT_TRUE(tick());
  ASSERT_TRUE(waitUntil([&] { return desktop.server.shown.size() == 2; }));
  EXPECT_EQ(bodies().last(), QStringLiteral("из другой комнаты"));
  providers.setViewedRoom(QString());

  wait(auth.setDnd(true));
  annaWrites("тихо");
  ASSERT_TRUE(tick());
  ASSERT_TRUE(unreadReaches(4));
  wait(auth.setDnd(false));
  annaWrites("снова слышно");
  ASSERT_TRUE(tick());
  ASSERT_TRUE(waitUntil([&] { return desktop.server.shown.size() == 3; }));
  EXPECT_EQ(bodies().last(), QStringLiteral("снова слышно"));
}

}  // namespace
}  // namespace hv

#include "desktop_toasts_test.moc"
