// The chat screen with a room of 10,000 messages, beside the same texts in a bare ListView
// of plain Text delegates (the floor), in one run, one offscreen window and the same way for
// both: each opening is a new page pushed into that window over a model that is already
// complete, the two taking turns.
// - the time from pushing the page to the first frame that shows messages (median of 5
//   openings; the chat's first opening, with the service, is reported apart);
// - the frame times while scrolling the whole list from top to bottom (median, 99th
//   percentile), once every page of the room is loaded;
// - the resident memory the page adds once scrolled through, from a trimmed heap.
// A frame is a synchronous render of the window (polish, sync, render, read back).

#include "devserver.h"
#include "memory_secure_store.h"
#include "root/hv_app.h"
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

#include <malloc.h>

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
    // Between frames the loop runs as the program's would: rows scrolled out are deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  return frames;
}

struct Figures {
  std::vector<double> firsts;  // pushing the page to its first frame with messages, per run
  std::vector<double> frames;  // scrolling the whole list, the last run
  double memoryMb = 0;         // what the last run's page added, once scrolled through
};

// One page of a list, pushed into the stage as the program pushes a screen: made from its
// component, given the window's size, waited for until its list shows rows, one frame.
// The model behind it exists before the clock starts, for the floor and the chat alike.
class Page {
 public:
  Page(QQmlEngine &engine, const QByteArray &qml, const QVariantMap &properties) {
    component_ = std::make_unique<QQmlComponent>(&engine);
    component_->setData(qml, QUrl());
    item_.reset(qobject_cast<QQuickItem *>(component_->createWithInitialProperties(properties)));
    if (!item_) std::fprintf(stderr, "%s\n", qPrintable(component_->errorString()));
  }
  QQuickItem *item() const { return item_.get(); }

 private:
  std::unique_ptr<QQmlComponent> component_;
  std::unique_ptr<QQuickItem> item_;
};

// Pushes a page, renders until its list shows rows; on the measured run also scrolls it
// through and takes the memory it added. Returns false when the page did not come up.
bool pushAndMeasure(QQuickWindow &window, QQmlEngine &engine, const QByteArray &qml,
                    const QVariantMap &properties, bool measured, Figures &f) {
  settle(100);
  ::malloc_trim(0);
  const double before = rssMb();
  QElapsedTimer t;
  t.start();
  Page page(engine, qml, properties);
  if (!page.item()) return false;
  page.item()->setParentItem(window.contentItem());
  page.item()->setSize(window.contentItem()->size());
  QQuickItem *list = page.item()->objectName() == QLatin1String("messageList")
                         ? page.item()
                         : page.item()->findChild<QQuickItem *>(QStringLiteral("messageList"));
  test::waitUntil(
      [&] {
        QCoreApplication::processEvents();
        return list && list->property("count").toInt() > 0 && list->isVisible();
      },
      30000);
  if (!list) return false;
  frame(window);
  f.firsts.push_back(double(t.nsecsElapsed()) / 1e6);
  if (measured) {
    // The chat settles at its newest message over its first frames; the scroll starts after.
    test::waitUntil(
        [&] {
          QCoreApplication::processEvents();
          for (const char *name : {"settleAtEnd", "scrollAnimation"}) {
            const QObject *motion = page.item()->findChild<QObject *>(QLatin1String(name));
            if (motion && motion->property("running").toBool()) return false;
          }
          return !list->property("moving").toBool();
        },
        5000);
    f.frames = scrollFrames(window, *list);
    f.memoryMb = rssMb() - before;
  }
  return true;
}

constexpr char kFloorPage[] = R"(
  import QtQuick
  ListView {
    objectName: "messageList"
    delegate: Text { required property string display; width: ListView.view.width; text: display; wrapMode: Text.Wrap; color: "white" }
  })";

constexpr char kChatPage[] = R"(
  import QtQuick
  import Halvarn.Chat
  ChatScreen { })";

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
  const QString room = server.createRoomId(anna, QStringLiteral("Архив"));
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
  QTemporaryDir dir;
  test::MemorySecureStore store;
  store.values.insert(SecureKeys::kAuthToken, anna.token);
  auto providers = test::TestProviders(server.apiBaseUrl()).cacheIn(dir).store(&store).make();
  AuthController &auth = providers->authController();
  test::waitUntil([&] { return auth.hasValue() && !auth.isLoading(); }, 20000);
  // The application root the screens reach through their singletons (Providers, HvApp).
  HvApp root(*providers, InitialInvite{});

  // One window for both lists, as the program has one.
  Stage stage(engine);
  settle();

  // The first opening builds the room's holder (the service's detail and newest page, the
  // cache); it is reported apart. Then every page is loaded, so the chat's list holds all
  // the room's messages, as the floor's model holds all its texts.
  Figures cold;
  ChatController &holder = providers->chatController(room);
  const QVariantMap chatProperties{{QStringLiteral("holder"), QVariant::fromValue(&holder)},
                                   {QStringLiteral("roomName"), QStringLiteral("Архив")}};
  if (!pushAndMeasure(*stage.window, engine, kChatPage, chatProperties, false, cold)) return 1;
  while (holder.hasMore()) test::wait(holder.loadOlder());
  QStringListModel model(texts);
  const QVariantMap floorProperties{{QStringLiteral("model"), QVariant::fromValue(&model)}};

  // The floor and the chat take turns, each a new page in the same window; the last turn
  // of each also scrolls it through and takes its memory.
  Figures floor, chat;
  for (int run = 0; run < kRuns; ++run) {
    const bool last = run == kRuns - 1;
    if (!pushAndMeasure(*stage.window, engine, kFloorPage, floorProperties, last, floor)) return 1;
    if (!pushAndMeasure(*stage.window, engine, kChatPage, chatProperties, last, chat)) return 1;
  }

  const double chatFirst = median(chat.firsts), floorFirst = median(floor.firsts);
  std::printf("chat: first open (service, cache, holder) %.1f ms\n", cold.firsts.front());
  std::printf("chat: first frame %.1f ms, scroll %zu frames median %.2f ms p99 %.2f ms, +%.1f MB\n",
              chatFirst, chat.frames.size(), median(chat.frames), percentile(chat.frames, 0.99),
              chat.memoryMb);
  std::printf(
      "floor: first frame %.1f ms, scroll %zu frames median %.2f ms p99 %.2f ms, +%.1f MB\n",
      floorFirst, floor.frames.size(), median(floor.frames), percentile(floor.frames, 0.99),
      floor.memoryMb);
  bench("chat_first_messages_ms", chatFirst, "ms", "<=", 150);
  bench("chat_first_open_with_service_ms", cold.firsts.front(), "ms", "<=", 150);
  bench("floor_first_messages_ms", floorFirst, "ms", "<=", 150);
  bench("chat_scroll_frame_median_ms", median(chat.frames), "ms", "<=", 16.7);
  bench("chat_scroll_frame_p99_ms", percentile(chat.frames, 0.99), "ms", "<=", 16.7);
  bench("floor_scroll_frame_p99_ms", percentile(floor.frames, 0.99), "ms", "<=", 16.7);
  bench("chat_page_memory_mb", chat.memoryMb, "MB", "<=", 50);
  bench("floor_page_memory_mb", floor.memoryMb, "MB", "<=", 50);
  // A ratio over a floor of nothing says nothing: it is left out, not clamped.
  if (floorFirst > 0) {
    bench("chat_first_messages_vs_floor", chatFirst / floorFirst, "ratio", "<=", 1.5);
  } else {
    std::printf("chat_first_messages_vs_floor: the floor took no measurable time\n");
  }
  if (floor.memoryMb > 0.1) {
    bench("chat_memory_vs_floor", chat.memoryMb / floor.memoryMb, "ratio", "<=", 1.5);
  } else {
    std::printf("chat_memory_vs_floor: the floor added no measurable memory (%.2f MB)\n",
                floor.memoryMb);
  }
  return 0;
}
