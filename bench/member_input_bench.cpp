// How long the UI loop stops while hostile member input is handled: sending long, mixed and
// pasted texts through the chat holder to the development service (plain and end-to-end
// rooms, until the service's copy or the refusal is shown), and a QML TextArea receiving a
// paste offscreen. A 1 ms heartbeat timer runs throughout; the longest gap between two of
// its ticks, less the period, is the stall. Prints one BENCH line per case.

#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "devserver.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/providers.h"
#include "test_providers.h"
#include "wait.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMap>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include "memory_secure_store.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

using namespace hv;

// The longest time the loop did not get to a 1 ms timer while `run` was going on.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this]() { tick(); });
  }
  double measure(const std::function<void()> &start, const std::function<bool()> &done,
                 int limitMs = 120000) {
    maxGapNs_ = 0;
    clock_.start();
    last_ = 0;
    timer_.start();
    // Started from the loop, so that any work it does synchronously shows as a gap.
    QTimer::singleShot(5, start);
    QElapsedTimer elapsed;
    elapsed.start();
    bool started = false;
    QTimer::singleShot(5, [&started]() { started = true; });
    while (!(started && done()) && elapsed.elapsed() < limitMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // A few more turns, for what the outcome sets off (a repaint, a cache write).
    QElapsedTimer tail;
    tail.start();
    while (tail.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    timer_.stop();
    tick();
    return std::max(0.0, double(maxGapNs_) / 1e6 - 1.0);
  }

 private:
  void tick() {
    const qint64 now = clock_.nsecsElapsed();
    maxGapNs_ = std::max(maxGapNs_, now - last_);
    last_ = now;
  }
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 maxGapNs_ = 0;
};

QString repeated(const QString &piece, int times) {
  QString out;
  out.reserve(piece.size() * times);
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

QString tenMegabytes() {
  const QString line = QStringLiteral("строка журнала: 2026-12-15 12:00:00 INFO all good ✓\n");
  return repeated(line, int(10 * 1024 * 1024 / line.toUtf8().size()) + 1);
}

void report(const char *name, double ms) {
  std::printf("BENCH ui_loop_max_stall_%s %.1f ms target <= 50\n", name, ms);
  std::fflush(stdout);
}

bool spinUntil(const std::function<bool()> &done, int limitMs = 30000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Sends `text` and waits until its bubble is settled (confirmed or failed).
double stallOfSend(Heartbeat &heartbeat, ChatController &chat, const QString &text) {
  const qsizetype before = chat.value()->messages.size();
  std::optional<QString> localId;
  bool failedEarly = false;
  auto start = [&]() {
    [](ChatController &c, QString t, bool &failed) -> QCoro::Task<> {
      try {
        auto sending = c.send(std::move(t));
        co_await std::move(sending);
      } catch (...) {
        failed = true;
      }
    }(chat, text, failedEarly);
  };
  auto done = [&]() {
    if (failedEarly) return true;
    const auto &messages = chat.value()->messages;
    if (!localId) {
      if (messages.size() <= before) return false;
      localId = messages.last().localId;
    }
    for (const ChatMessage &m : messages) {
      if (m.localId == localId) return m.isFailed();
    }
    return true;
  };
  return heartbeat.measure(start, done);
}

// A bare TextArea: what Qt's own paste costs. And a field as the screens build them (the
// access request, the room topic): the paste comes in cut to the field's limit.
const char *kBareAreaQml = R"(
import QtQuick
import QtQuick.Controls
Window {
  width: 800; height: 600; visible: true
  property alias area: area
  ScrollView {
    anchors.fill: parent
    TextArea { id: area; wrapMode: TextEdit.Wrap; focus: true }
  }
}
)";

const char *kLimitedFieldQml = R"(
import QtQuick
import QtQuick.Controls
import Halvarn.Elements
Window {
  width: 800; height: 600; visible: true
  property alias area: area
  ScrollView {
    anchors.fill: parent
    TextArea {
      id: area; wrapMode: TextEdit.Wrap; focus: true
      Keys.onPressed: (event) => {
        if (event.matches(StandardKey.Paste)) {
          PasteLimit.pasteInto(area, 4000)
          event.accepted = true
        }
      }
    }
  }
}
)";

// Pastes `text` with Ctrl+V into the area of `qml` and waits until it shows at least
// `expected` code units.
double stallOfPaste(Heartbeat &heartbeat, QQmlApplicationEngine &engine, const char *qml,
                    const QString &text, qsizetype expected) {
  QQmlComponent component(&engine);
  component.setData(qml, QUrl());
  std::unique_ptr<QObject> window(component.create());
  if (!window) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return -1;
  }
  auto *area = window->property("area").value<QQuickItem *>();
  auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
  spinUntil([] { return false; }, 200);  // shown and rendered once
  area->forceActiveFocus();
  QGuiApplication::clipboard()->setText(text);
  bool pasted = false;
  const double stall = heartbeat.measure(
      [&]() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier);
        QCoreApplication::sendEvent(quickWindow, &press);
        QCoreApplication::sendEvent(quickWindow, &release);
        pasted = true;
      },
      [&]() { return pasted && area->property("length").toInt() >= expected; });
  return stall;
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  Heartbeat heartbeat;

  // The empty loop: the floor every other figure stands on.
  report("idle", heartbeat.measure([] {}, [] { return true; }));

  test::DevServer server;
  const test::DevServer::User anna = server.createUser(QStringLiteral("Анна"));
  const QString plainRoom = server.createRoomId(anna, QStringLiteral("Открытая"), false);
  const QString e2eRoom = server.createRoomId(anna, QStringLiteral("Тайная"), true);
  QTemporaryDir dir;
  test::MemorySecureStore store;
  store.values.insert(SecureKeys::kAuthToken, anna.token);
  const ProvidersOptions options =
      test::TestProviders(server.apiBaseUrl()).cacheIn(dir).store(&store);
  {
    Providers providers(options);
    AuthController &auth = providers.authController();
    if (!spinUntil([&] { return auth.value() && !auth.isLoading(); }) || !auth.signedIn()) return 1;
    ChatController &plain = providers.chatController(plainRoom);
    ChatController &sealed = providers.chatController(e2eRoom);
    if (!spinUntil([&] { return plain.value() && sealed.value(); })) return 1;
    test::wait(sealed.setE2eKey(QStringLiteral("общий ключ комнаты")));

    const QString family = QStringLiteral(
        "👨‍👩‍👧‍👦🇷🇺🇺🇦👍🏽 שלום \u202Eabc\u200B");
    report("send_4000", stallOfSend(heartbeat, plain, QString(4000, QChar(u'ж'))));
    report("send_emoji_rtl", stallOfSend(heartbeat, plain, repeated(family, 100)));
    report("send_combining",
           stallOfSend(heartbeat, plain,
                       QStringLiteral("Z") + repeated(QStringLiteral("\u0336\u0301"), 1000)));
    report("send_paste_10mb", stallOfSend(heartbeat, plain, tenMegabytes()));
    report("send_e2e_5000", stallOfSend(heartbeat, sealed, QString(5000, QChar(u'ж'))));
    report("send_e2e_paste_10mb", stallOfSend(heartbeat, sealed, tenMegabytes()));
    spinUntil([] { return false; }, 300);
  }

  QQmlApplicationEngine engine;
  const QString ten = tenMegabytes();
  report("field_paste_4000",
         stallOfPaste(heartbeat, engine, kLimitedFieldQml, QString(4000, QChar(u'ж')), 4000));
  report("field_paste_10mb", stallOfPaste(heartbeat, engine, kLimitedFieldQml, ten, 4000));
  report("bare_textarea_paste_4000",
         stallOfPaste(heartbeat, engine, kBareAreaQml, QString(4000, QChar(u'ж')), 4000));
  report("bare_textarea_paste_10mb",
         stallOfPaste(heartbeat, engine, kBareAreaQml, ten, ten.size() / 2));
  return 0;
}
