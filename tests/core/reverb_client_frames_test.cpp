#include "core/realtime/reverb_client.h"

#include "fake_clock.h"
#include "pending_auth.h"
#include "wait.h"

#include <QCoreApplication>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using Ms = std::chrono::milliseconds;

const QString kChannel = QStringLiteral("private-chat.room.r1");

using test::answerNow;
using test::answerWhenReleased;
using test::PendingAuth;

struct AuthCall {
  QString channel, socketId;
};

// Everything a client published, in order.
struct Recorder {
  std::vector<bool> statuses;
  std::vector<RealtimeEvent> events;
  void attach(ReverbClient &client) {
    QObject::connect(&client, &ReverbClient::statusChanged,
                     [this](bool value) { statuses.push_back(value); });
    QObject::connect(&client, &ReverbClient::eventReceived,
                     [this](const RealtimeEvent &e) { events.push_back(e); });
  }
};

RealtimeConfig config(Json json) { return RealtimeConfig::fromJson(json); }

// Opening fails at once without any I/O: QWebSocket refuses the scheme.
RealtimeConfig unopenable() {
  return config(
      {{"enabled", true}, {"key", "k"}, {"host", "127.0.0.1"}, {"port", 1}, {"scheme", "bogus"}});
}

RealtimeConfig disabled() { return config({{"enabled", false}, {"key", "k"}, {"host", "h"}}); }

class ReverbClientUnit : public ::testing::Test {
 protected:
  void SetUp() override { Clock::setInstance(&clock); }
  void TearDown() override {
    Clock::setInstance(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::unique_ptr<ReverbClient> makeClient(RealtimeConfig c) {
    auto client = std::make_unique<ReverbClient>(
        [this](QString channel, QString socketId) {
          authCalls.push_back({channel, socketId});
          if (pending) return answerWhenReleased(pending);
          return answerNow(QStringLiteral("key:signature"));
        },
        std::move(c));
    recorder.attach(*client);
    return client;
  }

  FakeClock clock;
  Recorder recorder;
  std::vector<AuthCall> authCalls;
  std::shared_ptr<PendingAuth> pending;
};

TEST_F(ReverbClientUnit, FailedOpensRetryAfterTheScheduleAndStopAfterTheSixth) {
  auto client = makeClient(unopenable());
  test::wait(client->connect(kChannel));
  ASSERT_EQ(clock.starts, std::vector<Ms>({1000ms}));
  for (int retry = 1; retry <= 5; ++retry) ASSERT_TRUE(clock.fireNext());
  EXPECT_EQ(clock.starts, std::vector<Ms>({1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms}));
  // The sixth retry fails as well: nothing more is scheduled.
  ASSERT_TRUE(clock.fireNext());
  EXPECT_EQ(clock.activeTimers(), 0);
  EXPECT_FALSE(clock.fireNext());
  EXPECT_EQ(clock.starts.size(), 6u);
  EXPECT_FALSE(client->connected());
  // The first failure tells the owner to poll; the later ones leave its schedule alone.
  EXPECT_EQ(recorder.statuses, std::vector<bool>({false}));
}

TEST_F(ReverbClientUnit, OnlyASuccessfulSubscriptionResetsTheSchedule) {
  struct Case {
    const char *name;
    QByteArray frame;
    Ms nextDelay;
  } cases[] = {
      {"subscription succeeded",
       R"({"event":"pusher_internal:subscription_succeeded","channel":"private-chat.room.r1"})",
       1000ms},
      {"connection established", R"({"event":"pusher:connection_established","data":{}})", 8000ms},
      {"error", R"({"event":"pusher:error","data":{"code":4009}})", 8000ms},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clock.starts.clear();
    auto client = makeClient(unopenable());
    test::wait(client->connect(kChannel));
    ASSERT_TRUE(clock.fireNext());
    ASSERT_TRUE(clock.fireNext());  // three failed opens: 1, 2 and 4 s scheduled
    client->handleFrame(c.frame, true);
    ASSERT_TRUE(clock.fireNext());
    EXPECT_EQ(clock.starts, std::vector<Ms>({1000ms, 2000ms, 4000ms, c.nextDelay}));
    client->dispose();
  }
}

TEST_F(ReverbClientUnit, DisposeCancelsThePendingReconnectAndSilencesEverything) {
  auto client = makeClient(unopenable());
  test::wait(client->connect(kChannel));
  ASSERT_EQ(clock.activeTimers(), 1);
  ASSERT_EQ(recorder.statuses, std::vector<bool>({false}));  // the failed open
  recorder = {};
  client->dispose();
  EXPECT_EQ(clock.activeTimers(), 0);
  EXPECT_FALSE(clock.fireNext());

  client->handleFrame(R"({"event":"pusher_internal:subscription_succeeded"})", true);
  client->handleFrame(R"({"event":"pusher:error"})", true);
  client->handleFrame(R"({"event":"message.sent","data":{"id":1}})", true);
  EXPECT_TRUE(recorder.statuses.empty());
  EXPECT_TRUE(recorder.events.empty());

  // A disposed client is not reused.
  test::wait(client->connect(kChannel));
  EXPECT_EQ(clock.activeTimers(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(client->findChild<QWebSocket *>(), nullptr);
}

TEST_F(ReverbClientUnit, IncompleteOrDisabledSettingsPublishFalseAndOpenNothing) {
  const std::pair<const char *, Json> cases[] = {
      {"enabled as text", {{"enabled", "true"}, {"key", "k"}, {"host", "127.0.0.1"}}},
      {"enabled absent", {{"key", "k"}, {"host", "127.0.0.1"}}},
      {"no key", {{"enabled", true}, {"host", "127.0.0.1"}}},
      {"null host", {{"enabled", true}, {"key", "k"}, {"host", nullptr}}},
  };
  for (const auto &[name, json] : cases) {
    SCOPED_TRACE(name);
    recorder = {};
    auto client = makeClient(config(json));
    test::wait(client->connect(kChannel));
    EXPECT_EQ(recorder.statuses, std::vector<bool>({false}));
    EXPECT_EQ(client->findChild<QWebSocket *>(), nullptr);
    EXPECT_EQ(clock.activeTimers(), 0);
  }
}

TEST(RealtimeConfigUri, DefaultsToWssOnPort443AndAlwaysWritesThePort) {
  const auto c =
      RealtimeConfig::fromJson({{"enabled", true}, {"key", "app-key"}, {"host", "rt.example"}});
  EXPECT_EQ(c.uri().toString(),
            "wss://rt.example:443/app/app-key?protocol=7&client=hv-client&version=1.0");
  EXPECT_EQ(c.uri().port(), 443);
}

// Frames fed straight to the handler, as the socket's listener would.
class ReverbFrames : public ReverbClientUnit {
 protected:
  void SetUp() override {
    ReverbClientUnit::SetUp();
    client = makeClient(disabled());
    test::wait(client->connect(kChannel));
    recorder = {};
  }
  std::unique_ptr<ReverbClient> client;
};

TEST_F(ReverbFrames, ApplicationEventsAreDeliveredWithTheirDataAsAnObject) {
  struct Case {
    const char *name;
    QByteArray frame;
    std::optional<Json> data;  // none: nothing delivered
    QString event = QStringLiteral("message.sent");
  } cases[] = {
      {"data as JSON text",
       R"({"event":"message.sent","channel":"private-chat.room.r1","data":"{\"id\":7,\"b\":[1]}"})",
       Json{{"id", 7}, {"b", {1}}}},
      {"data as object",
       R"({"event":"message.sent","channel":"private-chat.room.r1","data":{"id":7}})",
       Json{{"id", 7}}},
      {"empty data text", R"({"event":"message.sent","data":""})", Json::object()},
      {"data text of an array", R"({"event":"message.sent","data":"[1,2]"})", Json::object()},
      {"data text not JSON", R"({"event":"message.sent","data":"{\"id\":"})", Json::object()},
      {"data a number", R"({"event":"message.sent","data":5})", Json::object()},
      {"data absent", R"({"event":"message.sent"})", Json::object()},
      {"data null", R"({"event":"message.sent","data":null})", Json::object()},
      {"no channel", R"({"event":"message.sent","data":{"id":7}})", Json{{"id", 7}}},
      {"null channel", R"({"event":"message.sent","channel":null,"data":{}})", Json::object()},
      {"other channel", R"({"event":"message.sent","channel":"private-chat.room.r2","data":{}})",
       std::nullopt},
      {"no event", R"({"data":{"x":1}})", Json{{"x", 1}}, QString()},
      {"numeric event", R"({"event":12,"data":{}})", Json::object(), QStringLiteral("12")},
      {"unknown internal event", R"({"event":"pusher_internal:member_added","data":{}})",
       std::nullopt},
      {"subscription error", R"({"event":"pusher:subscription_error","data":{"status":403}})",
       std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    recorder = {};
    client->handleFrame(c.frame, true);
    EXPECT_TRUE(recorder.statuses.empty());
    if (!c.data) {
      EXPECT_TRUE(recorder.events.empty());
      continue;
    }
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].event, c.event);
    EXPECT_EQ(recorder.events[0].data, *c.data);
  }
}

TEST_F(ReverbFrames, ProtocolEventsChangeTheStatus) {
  client->handleFrame(R"({"event":"pusher_internal:subscription_succeeded","data":"{}"})", true);
  EXPECT_TRUE(client->connected());
  client->handleFrame(R"({"event":"pusher:error","data":{"message":"x","code":4201}})", true);
  EXPECT_FALSE(client->connected());
  EXPECT_EQ(recorder.statuses, std::vector<bool>({true, false}));
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ReverbFrames, ConnectionEstablishedAuthorisesWithTheSocketIdOnce) {
  const QByteArray frames[] = {
      R"({"event":"pusher:connection_established","data":"{\"socket_id\":\"123.456\"}"})",
      R"({"event":"pusher:connection_established","data":{"socket_id":"123.456"}})",
  };
  for (const auto &frame : frames) {
    authCalls.clear();
    client->handleFrame(frame, true);
    ASSERT_EQ(authCalls.size(), 1u) << frame.constData();
    EXPECT_EQ(authCalls[0].socketId, "123.456");
    EXPECT_EQ(authCalls[0].channel, kChannel);
  }
  authCalls.clear();
  client->handleFrame(R"({"event":"pusher:connection_established","data":{}})", true);
  EXPECT_TRUE(authCalls.empty());
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ReverbFrames, InvalidFramesAreIgnored) {
  QByteArray deep(100000, '[');
  QByteArray deepData = R"({"event":"message.sent","data":")" + QByteArray(5000, '[') + "\"}";
  QByteArray huge = R"({"event":"message.sent","data":")" + QByteArray(8 << 20, 'x');
  const std::pair<QByteArray, bool> frames[] = {
      {R"({"event":"message.sent","data":{}})", false},  // binary
      {R"({"event":"message.sent","data":{})", true},    // truncated
      {"", true},
      {"not json", true},
      {"[1,2]", true},
      {"\"text\"", true},
      {"null", true},
      {"\xff\xfe{\"event\":\"x\"}", true},
      {"{\"event\":\"\xc3\x28\"}", true},  // invalid UTF-8
      {deep, true},
      {huge, true},
  };
  for (const auto &[frame, isText] : frames) client->handleFrame(frame, isText);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_TRUE(recorder.statuses.empty());

  // Nesting beyond the limit inside the data text still delivers the event, with empty data.
  client->handleFrame(deepData, true);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].data, Json::object());
}

TEST_F(ReverbFrames, DisposeDuringTheAuthorisersWaitPublishesNothing) {
  for (const auto &answer : {std::optional<QString>(), std::optional<QString>("key:sig")}) {
    pending = std::make_shared<PendingAuth>();
    auto other = makeClient(disabled());
    test::wait(other->connect(kChannel));
    recorder = {};
    other->handleFrame(R"({"event":"pusher:connection_established","data":{"socket_id":"1.2"}})",
                       true);
    other->dispose();
    pending->release(answer);
    EXPECT_TRUE(recorder.statuses.empty());
  }
}

TEST_F(ReverbFrames, DestroyingTheClientDuringTheAuthorisersWaitIsSafe) {
  pending = std::make_shared<PendingAuth>();
  auto other = makeClient(disabled());
  test::wait(other->connect(kChannel));
  other->handleFrame(R"({"event":"pusher:connection_established","data":{"socket_id":"1.2"}})",
                     true);
  other.reset();
  pending->release(std::nullopt);
  SUCCEED();
}

TEST_F(ReverbFrames, AuthoriserRefusalPublishesFalse) {
  pending = std::make_shared<PendingAuth>();
  client->handleFrame(R"({"event":"pusher:connection_established","data":{"socket_id":"1.2"}})",
                      true);
  EXPECT_TRUE(recorder.statuses.empty());
  pending->release(std::nullopt);
  EXPECT_EQ(recorder.statuses, std::vector<bool>({false}));
}

}  // namespace
}  // namespace hv
