// Soak run of the chat holders: two members talk in one room over the realtime channel of a
// development service on loopback for a bounded time, while every realtime connection is
// reset every 30 s and the service is killed and started again (same database) once. At the
// end every message the service holds must be shown exactly once by both holders, in the
// service's order, every text the members sent must be on the service exactly once, and the
// resident memory of this process (both clients and the proxy) must stay within a bound.
//
//   hv_soak [--seconds N] [--drop-every S] [--downtime S] [--rss-bound-mb M] [--growth-bound-mb G]
//
// Prints SOAK lines with the figures; exits 1 when a check fails.

#include "core/async/clock.h"
#include "core/storage/secure_store.h"
#include "devserver.h"
#include "fault_proxy.h"
#include "memory_secure_store.h"
#include "state/auth_controller.h"
#include "state/chat/chat_messages_model.h"
#include "state/chat_controller.h"
#include "state/providers.h"
#include "test_providers.h"
#include "wait.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using namespace hv;
using test::DevServer;
using test::waitUntil;

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void spinFor(int ms) {
  waitUntil([] { return false; }, ms);
}

// Texts of varied length and script, each unique by its number.
QString textFor(const QString &who, int n) {
  static const QString pieces[] = {
      QStringLiteral("привет"), QStringLiteral("как дела?"), QStringLiteral("👍🏽"),
      QStringLiteral("ok"),     QStringLiteral("שלום"),      QStringLiteral("длинная мысль, "),
  };
  QString text = QStringLiteral("%1 #%2:").arg(who).arg(n, 5, 10, QChar(u'0'));
  const int words = 1 + (n * 7919) % 40;
  for (int i = 0; i < words; ++i) text += QLatin1Char(' ') + pieces[(n + i) % 6];
  return text;
}

// One member's client: its own secure store, cache file and provider container.
struct Member {
  explicit Member(QString who) : name(std::move(who)) {}
  QString name;
  DevServer::User user;
  test::MemorySecureStore store;
  std::unique_ptr<Providers> providers;
  QPointer<ChatController> chat;
  QStringList sent;  // every text handed to send(), in order
  int sendFailures = 0;
  int retries = 0;

  void start(const QString &apiBaseUrl, const QString &databasePath, const QString &room) {
    store.values.insert(SecureKeys::kAuthToken, user.token);
    providers = test::TestProviders(apiBaseUrl).database(databasePath).store(&store).make();
    AuthController &auth = providers->authController();
    if (!waitUntil([&] { return auth.value() && !auth.isLoading(); }, 20000) || !auth.signedIn())
      throw std::runtime_error("sign-in failed for " + name.toStdString());
    chat = &providers->chatController(room);
    if (!waitUntil([&] { return chat->value() && !chat->isLoading(); }, 20000))
      throw std::runtime_error("room did not load for " + name.toStdString());
  }

  int countWhere(const std::function<bool(const ChatMessage &)> &pred) const {
    int n = 0;
    if (chat && chat->value())
      for (const ChatMessage &m : chat->value()->messages) n += pred(m) ? 1 : 0;
    return n;
  }
  int pending() const {
    return countWhere([](const ChatMessage &m) { return m.isPending(); });
  }
  int failed() const {
    return countWhere([](const ChatMessage &m) { return m.isFailed(); });
  }
};

// Started and not awaited, as the screen's send button does.
QCoro::Task<> sendText(QPointer<ChatController> chat, QString text, int *failures) {
  try {
    if (!chat) co_return;
    auto sending = chat->send(std::move(text));
    co_await std::move(sending);
  } catch (...) {
    ++*failures;
  }
}

QCoro::Task<> retryMessage(QPointer<ChatController> chat, ChatMessage message) {
  try {
    if (!chat) co_return;
    auto retrying = chat->retry(std::move(message));
    co_await std::move(retrying);
  } catch (...) {
    // The bubble stays failed; the next round retries it again.
  }
}

// A member taps "retry" on each of their failed bubbles.
void retryFailed(Member &m) {
  if (!m.chat || !m.chat->value()) return;
  std::vector<ChatMessage> failed;
  for (const ChatMessage &msg : m.chat->value()->messages)
    if (msg.isFailed()) failed.push_back(msg);
  for (ChatMessage &msg : failed) {
    ++m.retries;
    retryMessage(m.chat, std::move(msg));
  }
}

struct ServiceMessage {
  qint64 id = 0;
  QString body;
};

// Every message of the room as the service holds it, oldest first.
std::vector<ServiceMessage> serviceMessages(DevServer &server, const DevServer::User &user,
                                            const QString &room) {
  std::vector<ServiceMessage> out;
  std::optional<qint64> before;
  for (;;) {
    QString path = QStringLiteral("/communication/rooms/%1/messages?limit=50").arg(room);
    if (before) path += QStringLiteral("&before_id=%1").arg(*before);
    const DevServer::Answer answer = server.call("GET", path, user.token);
    if (answer.status != 200) throw std::runtime_error("service did not list the messages");
    for (const Json &m : answer.body["data"]) {
      const qint64 id = m["id"].get<qint64>();
      out.push_back(
          {id, m["body"].is_string() ? fromStd(m["body"].get<std::string>()) : QString()});
      if (!before || id < *before) before = id;
    }
    if (!answer.body["meta"].value("has_more", false) || answer.body["data"].empty()) break;
  }
  std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
  return out;
}

struct Findings {
  int lost = 0;
  int duplicated = 0;
  bool orderOk = true;
  int received = 0;  // the other member's messages this holder shows
};

// What one member's holder shows against what the service holds: the published list and
// the rows of the list model that QML reads.
Findings compare(const Member &m, const std::vector<ServiceMessage> &service) {
  Findings f;
  const MessageList &shown = m.chat->value()->messages;
  std::vector<qint64> ids;
  QHash<qint64, int> seen;
  for (const ChatMessage &msg : shown) {
    if (!msg.id) continue;  // still pending or failed: counted by the caller
    ids.push_back(*msg.id);
    ++seen[*msg.id];
    if (msg.userId != m.user.id) ++f.received;
  }
  for (auto it = seen.cbegin(); it != seen.cend(); ++it) f.duplicated += it.value() - 1;
  QHash<qint64, QString> bodies;
  for (const ChatMessage &msg : shown)
    if (msg.id) bodies.insert(*msg.id, msg.body.value_or(QString()));
  std::vector<qint64> expected;
  for (const ServiceMessage &s : service) {
    expected.push_back(s.id);
    if (!seen.contains(s.id) || bodies.value(s.id) != s.body) ++f.lost;
  }
  f.orderOk = ids == expected;

  // The rows QML shows: one per message, the same order.
  const ChatMessagesModel &model = *m.chat->messagesModel();
  std::vector<qint64> rows;
  for (int r = 0; r < model.rowCount(); ++r) {
    const QVariant id = model.data(model.index(r), ChatMessagesModel::MessageIdRole);
    if (id.isValid() && !id.isNull()) rows.push_back(id.toLongLong());
  }
  if (rows != ids) f.orderOk = false;
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOptions({
      {"seconds", "Length of the run.", "N", "600"},
      {"drop-every", "Seconds between two resets of the realtime connections.", "S", "30"},
      {"downtime", "Seconds the service stays down when it restarts.", "S", "5"},
      {"rss-bound-mb", "Bound of the peak resident memory.", "M", "64"},
      {"growth-bound-mb", "Bound of the growth after the first minute.", "G", "16"},
  });
  parser.addHelpOption();
  parser.process(app);
  const int seconds = std::max(20, parser.value("seconds").toInt());
  const int dropEvery = std::max(5, parser.value("drop-every").toInt());
  const int downtime = std::max(0, parser.value("downtime").toInt());
  const double rssBound = parser.value("rss-bound-mb").toDouble();
  const double growthBound = parser.value("growth-bound-mb").toDouble();

  QTemporaryDir dir;
  // One database file, so that the restarted service has everything the first one had.
  DevServer::Options serviceOptions;
  serviceOptions.extraArguments = {"--db", dir.filePath("service.sqlite")};
  auto server = std::make_unique<DevServer>(serviceOptions);
  test::FaultProxy proxy(server->apiBaseUrl());

  Member anna(QStringLiteral("Анна"));
  Member boris(QStringLiteral("Борис"));
  anna.user = server->createUser(anna.name);
  boris.user = server->createUser(boris.name);
  const QString room = server->createRoomId(anna.user, QStringLiteral("Долгий разговор"));
  server->setRoomRole(room, boris.user.id, QStringLiteral("member"));
  anna.start(proxy.apiBaseUrl(), dir.filePath("anna.sqlite"), room);
  boris.start(proxy.apiBaseUrl(), dir.filePath("boris.sqlite"), room);
  Member *members[] = {&anna, &boris};
  if (!waitUntil([&] { return anna.chat->realtimeConnected() && boris.chat->realtimeConnected(); },
                 20000)) {
    std::fprintf(stderr, "realtime did not connect\n");
    return 1;
  }

  QElapsedTimer clock;
  clock.start();
  const qint64 endMs = qint64(seconds) * 1000;
  const qint64 restartAtMs = endMs / 2 + 10000;
  bool restarted = false;
  int drops = 0, dropped = 0;
  double peakMb = residentMb(), baselineMb = 0;
  qint64 downtimeMs = 0;

  // Each member speaks every second, the two half a second apart.
  int counter = 0;
  QTimer speak;
  QObject::connect(&speak, &QTimer::timeout, [&] {
    Member &m = *members[counter % 2];
    const QString text = textFor(m.name, ++counter);
    m.sent.append(text);
    sendText(m.chat, text, &m.sendFailures);
  });
  QTimer retry;
  QObject::connect(&retry, &QTimer::timeout, [&] {
    for (Member *m : members) retryFailed(*m);
  });
  QTimer drop;
  QObject::connect(&drop, &QTimer::timeout, [&] {
    ++drops;
    dropped += proxy.dropRealtime();
  });
  QTimer sample;
  QObject::connect(&sample, &QTimer::timeout, [&] {
    const double now = residentMb();
    peakMb = std::max(peakMb, now);
    if (baselineMb == 0 && clock.elapsed() >= 60000) baselineMb = now;
  });
  speak.start(500);
  retry.start(2000);
  drop.start(dropEvery * 1000);
  sample.start(1000);

  while (clock.elapsed() < endMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!restarted && clock.elapsed() >= restartAtMs) {
      // Killed between two posts: a post cut on its way may reach the service without its
      // answer reaching the member, and the retry would post it twice (the API has no
      // idempotency key), which is not what this run looks for.
      if (!waitUntil([&] { return anna.pending() == 0 && boris.pending() == 0; }, 5000)) continue;
      QElapsedTimer down;
      down.start();
      server.reset();
      spinFor(downtime * 1000);  // the members go on meanwhile: posts fail, polls back off
      server = std::make_unique<DevServer>(serviceOptions);
      proxy.repoint(server->apiBaseUrl(), server->realtimeUrl());
      downtimeMs = down.elapsed();
      restarted = true;
    }
  }
  speak.stop();
  drop.stop();

  // Let every bubble settle (retrying the failed ones) and both channels come back.
  const bool settled = waitUntil(
      [&] {
        return anna.pending() + boris.pending() + anna.failed() + boris.failed() == 0 &&
               anna.chat->realtimeConnected() && boris.chat->realtimeConnected();
      },
      120000);
  retry.stop();
  spinFor(3000);  // the last broadcasts
  sample.stop();
  const double endMb = residentMb();
  peakMb = std::max(peakMb, endMb);
  if (baselineMb == 0) baselineMb = endMb;

  const std::vector<ServiceMessage> service = serviceMessages(*server, anna.user, room);
  QHash<QString, int> onService;
  for (const ServiceMessage &s : service) ++onService[s.body];
  int sent = 0, notOnService = 0, postedTwice = 0;
  for (Member *m : members) {
    sent += int(m->sent.size());
    for (const QString &t : m->sent) {
      const int n = onService.value(t.trimmed());
      if (n == 0) ++notOnService;
      if (n > 1) postedTwice += n - 1;
    }
  }
  const Findings a = compare(anna, service);
  const Findings b = compare(boris, service);
  const int lost = notOnService + a.lost + b.lost;
  const int duplicated = postedTwice + a.duplicated + b.duplicated;
  const bool orderOk = a.orderOk && b.orderOk;
  const bool memoryOk = peakMb <= rssBound && endMb - baselineMb <= growthBound;

  std::printf(
      "SOAK duration_s %d drops %d connections_reset %d service_restarts %d downtime_ms %lld\n",
      seconds, drops, dropped, restarted ? 1 : 0, static_cast<long long>(downtimeMs));
  std::printf("SOAK sent %d on_service %zu send_failures %d retries %d settled %s\n", sent,
              service.size(), anna.sendFailures + boris.sendFailures, anna.retries + boris.retries,
              settled ? "yes" : "no");
  std::printf("SOAK received anna %d boris %d shown anna %lld boris %lld\n", a.received, b.received,
              static_cast<long long>(anna.chat->value()->messages.size()),
              static_cast<long long>(boris.chat->value()->messages.size()));
  std::printf("SOAK lost %d duplicated %d order %s\n", lost, duplicated, orderOk ? "ok" : "wrong");
  std::printf(
      "SOAK rss_mb peak %.1f end %.1f after_first_minute %.1f bound peak <= %.0f growth <= %.0f "
      "%s\n",
      peakMb, endMb, baselineMb, rssBound, growthBound, memoryOk ? "ok" : "exceeded");
  std::fflush(stdout);

  // Background calls (read marks, list refreshes) end before their holders do.
  spinFor(500);
  for (Member *m : members) m->providers.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return (settled && lost == 0 && duplicated == 0 && orderOk && memoryOk) ? 0 : 1;
}
