// The chat screen with a room of 10,000 messages, beside the same texts in a bare ListView
// of plain Text delegates (the floor), in one run and one offscreen window size:
// - the time from pushing the screen to the first frame that shows messages (median of 5
//   openings of the loaded room; the first opening, with the service, is reported apart);
// - the frame times while scrolling the whole list from top to bottom (median, 99th
//   percentile), once every page of the room is loaded;
// - the resident memory the open room adds.
// A frame is a synchronous render of the window (polish, sync, render, read back), the same
// for both lists.

#include "devserver.h"
#include "memory_secure_store.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/providers.h"
#include "test_providers.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace hv;

constexpr int kMessages = 10000;
constexpr int kRuns = 5;
constexpr int kScrollStep = 300;  // pixels per frame while scrolling

double rssMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  }
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

void settle(int ms = 50) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The application window as the program makes it, holding one page item.
struct Stage {
  explicit Stage(QQmlEngine &engine) {
    QQmlComponent component(&engine);
    component.setData(R"(
      import QtQuick
      import QtQuick.Controls
      import QtQuick.Controls.Material
      import Halvarn.Theme
      ApplicationWindow {
        width: 1280; height: 800; visible: true
        color: HvTheme.background
        font.family: HvTheme.bodyFamily
        Material.theme: Material.Dark
      })",
                      QUrl());
    window.reset(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
  }
  std::unique_ptr<QQuickWindow> window;
};

// Renders one frame and returns its time in milliseconds.
double frame(QQuickWindow &window) {
  QElapsedTimer t;
  t.start();
  window.grabWindow();
  return double(t.nsecsElapsed()) / 1e6;
}

// Scrolls `list` from top to bottom, one frame per step.
std::vector<double> scrollFrames(QQuickWindow &window, QQuickItem &list) {
  std::vector<double> frames;
  QMetaObject::invokeMethod(&list, "positionViewAtBeginning");
  frame(window);
  for (int guard = 0; guard < 100000; ++guard) {
    const qreal y = list.property("contentY").toReal();
    const qreal end =
        list.property("originY").toReal() + list.property("contentHeight").toReal() - list.height();
    if (y >= end - 1) break;
    list.setProperty("contentY", std::min(end, y + kScrollStep));
    frames.push_back(frame(window));
  }
  return frames;
}

struct Figures {
  double firstFrameMs = 0;
  std::vector<double> frames;
  double memoryMb = 0;
};

// The floor: the same texts in a ListView of Text delegates.
Figures floorFigures(QQmlEngine &engine, const QStringList &texts) {
  Figures f;
  std::vector<double> firsts;
  for (int run = 0; run < kRuns; ++run) {
    Stage stage(engine);
    settle();
    QStringListModel model(texts);
    const double before = rssMb();
    QElapsedTimer t;
    t.start();
    QQmlComponent component(&engine);
    component.setData(R"(
      import QtQuick
      ListView {
        anchors.fill: parent
        delegate: Text { required property string display; width: ListView.view.width; text: display; wrapMode: Text.Wrap; color: "white" }
      })",
                      QUrl());
    auto *list = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(&model)}}));
    list->setParentItem(stage.window->contentItem());
    frame(*stage.window);
    firsts.push_back(double(t.nsecsElapsed()) / 1e6);
    if (run == kRuns - 1) {
      f.frames = scrollFrames(*stage.window, *list);
      f.memoryMb = rssMb() - before;
    }
    delete list;
  }
  f.firstFrameMs = median(firsts);
  return f;
}

// The chat screen of the room. The first open builds the room's holder (the service's
// detail and newest page, the cache); every later open finds it loaded, as when the member
// comes back to the room, and is the one compared with the floor. Every page is loaded
// before the scroll, so the list holds all the room's messages, as the floor does.
struct ChatFigures : Figures {
  double coldFirstFrameMs = 0;
};

ChatFigures chatFigures(QQmlEngine &engine, const test::DevServer &server, const QString &token,
                        const QString &room) {
  ChatFigures f;
  QTemporaryDir dir;
  test::MemorySecureStore store;
  store.values.insert(SecureKeys::kAuthToken, token);
  auto providers = test::TestProviders(server.apiBaseUrl()).cacheIn(dir).store(&store).make();
  AuthController &auth = providers->authController();
  test::waitUntil([&] { return auth.hasValue() && !auth.isLoading(); }, 20000);
  Stage stage(engine);
  settle();
  std::vector<double> warm;
  const double before = rssMb();
  for (int run = 0; run <= kRuns; ++run) {
    QElapsedTimer t;
    t.start();
    ChatController &holder = providers->chatController(room);
    QQmlComponent component(&engine);
    component.setData(R"(
      import QtQuick
      import Halvarn.Chat
      ChatScreen { anchors.fill: parent })",
                      QUrl());
    auto *page = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("holder"), QVariant::fromValue(&holder)},
         {QStringLiteral("roomName"), QStringLiteral("Архив")}}));
    if (!page) {
      std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
      return f;
    }
    page->setParentItem(stage.window->contentItem());
    page->setSize(stage.window->contentItem()->size());
    auto *list = page->findChild<QQuickItem *>(QStringLiteral("messageList"));
    test::waitUntil(
        [&] {
          QCoreApplication::processEvents();
          return list && list->property("count").toInt() > 0 && list->isVisible();
        },
        30000);
    frame(*stage.window);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (run == 0) {
      f.coldFirstFrameMs = ms;
      // Every page of the room.
      while (holder.hasMore()) test::wait(holder.loadOlder());
      settle(200);
    } else {
      warm.push_back(ms);
    }
    if (run == kRuns) {
      f.frames = scrollFrames(*stage.window, *list);
      f.memoryMb = rssMb() - before;
    }
    delete page;
    settle(100);
  }
  f.firstFrameMs = median(warm);
  return f;
}

void bench(const char *name, double value, const char *unit, const char *op, double target) {
  std::printf("BENCH %s %.2f %s target %s %.2f\n", name, value, unit, op, target);
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  test::DevServer server;
  const test::DevServer::User anna = server.createUser(QStringLiteral("Анна"));
  const test::DevServer::User boris = server.createUser(QStringLiteral("Борис"));
  const QString room = QString::fromStdString(
      server.createRoom(anna, QStringLiteral("Архив"))["public_id"].get<std::string>());
  server.setRoomRole(room, boris.id, QStringLiteral("member"));
  QStringList texts;
  texts.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    const QString text =
        QStringLiteral("Сообщение %1: ").arg(i) +
        (i % 7 == 0 ? QStringLiteral("длинное, на несколько строк, чтобы пузырь переносил текст и "
                                     "список видел разные высоты строк. https://halvarn.example/")
                    : QStringLiteral("коротко"));
    server.postMessage(i % 3 == 0 ? boris : anna, room, Json{{"body", text.toStdString()}});
    texts.append(text);
  }

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  const ChatFigures chat = chatFigures(engine, server, anna.token, room);
  const Figures floor = floorFigures(engine, texts);

  std::printf("chat: first open (service, cache, holder) %.1f ms\n", chat.coldFirstFrameMs);
  std::printf("chat: first frame %.1f ms, scroll %zu frames median %.2f ms p99 %.2f ms, +%.1f MB\n",
              chat.firstFrameMs, chat.frames.size(), median(chat.frames),
              percentile(chat.frames, 0.99), chat.memoryMb);
  std::printf(
      "floor: first frame %.1f ms, scroll %zu frames median %.2f ms p99 %.2f ms, +%.1f MB\n",
      floor.firstFrameMs, floor.frames.size(), median(floor.frames), percentile(floor.frames, 0.99),
      floor.memoryMb);
  bench("chat_first_messages_ms", chat.firstFrameMs, "ms", "<=", 150);
  bench("chat_first_open_with_service_ms", chat.coldFirstFrameMs, "ms", "<=", 150);
  bench("chat_first_messages_vs_floor", chat.firstFrameMs / std::max(0.01, floor.firstFrameMs),
        "ratio", "<=", 1.5);
  bench("chat_scroll_frame_median_ms", median(chat.frames), "ms", "<=", 16.7);
  bench("chat_scroll_frame_p99_ms", percentile(chat.frames, 0.99), "ms", "<=", 16.7);
  bench("chat_memory_vs_floor", chat.memoryMb / std::max(0.1, floor.memoryMb), "ratio", "<=", 1.5);
  return 0;
}
