// Measures the chat holder: one incoming message merged into a history of 10,000 messages,
// and the whole load of a room (detail, 80 cached rows, a 50-message page stored and merged)
// against the development service on loopback, 30 times. Prints one BENCH line per figure.

#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "devserver.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/providers.h"
#include "test_providers.h"
#include "wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using namespace hv;

class BenchSecureStore final : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<> write(QString key, QString value) override {
    values.insert(key, value);
    co_return;
  }
  QCoro::Task<> remove(QString key) override {
    values.remove(key);
    co_return;
  }
  QMap<QString, QString> values;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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

ChatMessage message(qint64 id, const QDateTime &at, qint64 userId) {
  ChatMessage m;
  m.id = id;
  m.roomPublicId = QStringLiteral("bench-room");
  m.userId = userId;
  m.userName = QStringLiteral("Участник %1").arg(userId);
  m.body = QStringLiteral("Сообщение номер %1 с обычным текстом средней длины").arg(id);
  m.createdAt = at;
  return m;
}

// The part on the UI loop (merge, publish, list model) and, separately, until the cache
// write has finished too.
std::pair<double, double> benchAddIncoming(const QString &dir) {
  BenchSecureStore store;
  Providers providers(test::TestProviders(QStringLiteral("http://127.0.0.1:9/api"))
                          .database(dir + QStringLiteral("/incoming.sqlite"))
                          .store(&store));
  spinUntil([&] { return providers.authController().value() != nullptr; });
  ChatController chat(providers, QStringLiteral("bench-room"));

  const QDateTime start = QDateTime::currentDateTime().addDays(-30);
  ChatState state;
  for (qint64 i = 1; i <= 10000; ++i) state.messages.append(message(i, start.addSecs(i), i % 7));
  chat.publish(state);

  std::vector<double> uiPart;
  std::vector<double> withCache;
  qint64 next = 10001;
  for (int round = 0; round < 300; ++round, ++next) {
    QElapsedTimer timer;
    timer.start();
    auto task = chat.addIncoming({message(next, start.addSecs(next), 3)});
    uiPart.push_back(double(timer.nsecsElapsed()) / 1e6);
    test::wait(std::move(task));
    withCache.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  if (chat.value()->messages.size() != 10300 || chat.messagesModel()->rowCount() != 10300) {
    std::fprintf(stderr, "unexpected list size\n");
  }
  return {median(uiPart), median(withCache)};
}

std::optional<double> benchBuildRoom(const QString &dir) {
  test::DevServer server;
  const auto owner = server.createUser(QStringLiteral("Анна"));
  const QString room = server.createRoomId(owner, QStringLiteral("Замеры"));
  for (int i = 0; i < 60; ++i) {
    server.postMessage(owner, room, Json{{"body", "сообщение " + std::to_string(i)}});
  }
  // 80 cached rows from earlier visits, older than anything on the page.
  {
    AppDatabase db(dir + QStringLiteral("/build.sqlite"));
    QList<ChatMessage> cached;
    const QDateTime start = QDateTime::currentDateTime().addDays(-2);
    for (qint64 i = 0; i < 80; ++i) {
      ChatMessage m = message(100000 + i, start.addSecs(i), owner.id);
      m.roomPublicId = room;
      cached.append(m);
    }
    test::wait(db.upsertMessages(cached));
  }

  BenchSecureStore store;
  store.values.insert(SecureKeys::kAuthToken, owner.token);
  Providers providers(test::TestProviders(server.apiBaseUrl())
                          .database(dir + QStringLiteral("/build.sqlite"))
                          .store(&store));
  spinUntil([&] {
    const AuthState *auth = providers.authController().value();
    return auth && auth->status == AuthStatus::Authenticated;
  });
  ChatController &chat = providers.chatController(room);
  spinUntil([&] { return chat.hasValue() && !chat.isLoading(); });
  spinUntil([&] { return chat.realtimeConnected(); }, 5000);

  // The first build stored the page beside the 80 older rows. Every rebuild reads the newest
  // 80 rows of the cache, the page's 50 among them, and merges them with the page: 80.
  const int expected = AppDatabase::kRoomReadLimit;
  std::vector<double> times;
  for (int round = 0; round < 30; ++round) {
    QElapsedTimer timer;
    timer.start();
    chat.rebuild();
    spinUntil([&] { return !chat.isLoading(); });
    times.push_back(double(timer.nsecsElapsed()) / 1e6);
    if (!chat.hasValue() || chat.hasError() || chat.value()->messages.size() != expected) {
      std::fprintf(stderr, "round %d: the room did not load as expected (%d messages)\n", round,
                   chat.value() ? chat.value()->messages.size() : -1);
      return std::nullopt;
    }
    // Let the realtime set-up of this round settle before the next rebuild.
    spinUntil([&] { return chat.realtimeConnected(); }, 5000);
  }
  return median(times);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const auto [incomingUi, incomingWithCache] = benchAddIncoming(dir.path());
  const std::optional<double> build = benchBuildRoom(dir.path());
  std::printf("\nchat_add_incoming_10k_with_cache_write %.3f ms (informational)\n",
              incomingWithCache);
  std::printf("BENCH chat_add_incoming_10k %.3f ms target <= 1\n", incomingUi);
  if (!build) return 1;  // a figure of a room that did not load would mislead
  std::printf("BENCH chat_build_room %.3f ms target <= 50\n", *build);
  return 0;
}
