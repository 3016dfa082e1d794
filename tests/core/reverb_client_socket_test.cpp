#include "core/realtime/reverb_client.h"

#include "fake_clock.h"
#include "mute_tcp_server.h"
#include "pending_auth.h"
#include "scripted_http_server.h"
#include "scripted_ws_server.h"
#include "wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::ScriptedWsServer;
using test::waitFor;
using Ms = std::chrono::milliseconds;

// How long the client waits for the opening handshake.
constexpr Ms kHandshakeLimit = 10000ms;

const QString kChannel = QStringLiteral("private-chat.room.r1");
const QString kSubscribe = QStringLiteral(
    R"({"event":"pusher:subscribe","data":{"auth":"app-key:signature","channel":"private-chat.room.r1"}})");

using test::answerNow;
using test::answerWhenReleased;
using test::PendingAuth;
QCoro::Task<std::optional<QString>> failNow() {
  throw std::runtime_error("authorisation failed");
  co_return std::nullopt;
}

RealtimeConfig localConfig(quint16 port, const char *scheme = "ws") {
  return RealtimeConfig::fromJson({{"enabled", true},
                                   {"key", "app-key"},
                                   {"host", "127.0.0.1"},
                                   {"port", port},
                                   {"scheme", scheme},
                                   {"auth_url", "https://elsewhere.example/auth"}});
}

// Lets queued socket traffic settle when the test expects nothing to happen.
void settle() { QTest::qWait(100); }

class ReverbClientLive : public ::testing::Test {
 protected:
  enum class Auth { Sign, Refuse, Fail, Pending };

  void SetUp() override { Clock::setInstance(&clock); }
  void TearDown() override {
    client.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Clock::setInstance(nullptr);
  }

  // A server that greets every connection and confirms every subscription.
  void scriptPusher(ScriptedWsServer &s, bool confirm = true) {
    s.onConnection = [](QWebSocket &socket) {
      socket.sendTextMessage(ScriptedWsServer::established(QStringLiteral("123.456")));
    };
    s.onText = [confirm](QWebSocket &socket, const QString &text) {
      if (confirm && text.contains(QStringLiteral("pusher:subscribe"))) {
        socket.sendTextMessage(ScriptedWsServer::subscribed(kChannel));
      }
    };
  }

  void makeClient(RealtimeConfig config, std::optional<QSslConfiguration> ssl = std::nullopt) {
    client = std::make_unique<ReverbClient>(
        [this](QString channel, QString socketId) -> QCoro::Task<std::optional<QString>> {
          authCalls.push_back({channel, socketId});
          switch (auth) {
            case Auth::Refuse:
              return answerNow(std::nullopt);
            case Auth::Fail:
              return failNow();
            case Auth::Pending:
              return answerWhenReleased(pending);
            case Auth::Sign:
              break;
          }
          return answerNow(QStringLiteral("app-key:signature"));
        },
        std::move(config), std::move(ssl));
    QObject::connect(client.get(), &ReverbClient::statusChanged,
                     [this](bool value) { statuses.push_back(value); });
    QObject::connect(client.get(), &ReverbClient::eventReceived,
                     [this](const RealtimeEvent &e) { events.push_back(e); });
  }

  // The reconnect delays scheduled so far: every timer start except the handshake limits.
  std::vector<Ms> reconnectDelays() const {
    std::vector<Ms> delays;
    for (Ms start : clock.starts) {
      if (start != kHandshakeLimit) delays.push_back(start);
    }
    return delays;
  }

  // Connects and waits until the server confirmed the subscription.
  void connectAndSubscribe(ScriptedWsServer &s) {
    scriptPusher(s);
    makeClient(localConfig(s.port()));
    test::wait(client->connect(kChannel));
    ASSERT_TRUE(waitFor([&] { return client->connected(); }));
  }

  FakeClock clock;
  std::unique_ptr<ReverbClient> client;
  std::vector<bool> statuses;
  std::vector<RealtimeEvent> events;
  std::vector<std::pair<QString, QString>> authCalls;
  Auth auth = Auth::Sign;
  std::shared_ptr<PendingAuth> pending = std::make_shared<PendingAuth>();
};

TEST_F(ReverbClientLive, SubscribesWithTheSignatureAndAnswersPings) {
  ScriptedWsServer server;
  connectAndSubscribe(server);
  EXPECT_EQ(server.paths, QStringList({"/app/app-key?protocol=7&client=hv-client&version=1.0"}));
  ASSERT_EQ(authCalls.size(), 1u);
  EXPECT_EQ(authCalls[0], std::make_pair(kChannel, QStringLiteral("123.456")));
  EXPECT_EQ(server.received, QStringList({kSubscribe}));
  EXPECT_EQ(statuses, std::vector<bool>({true}));

  server.sendText(QStringLiteral(R"({"event":"pusher:ping","data":{}})"));
  ASSERT_TRUE(waitFor([&] { return server.received.size() == 2; }));
  EXPECT_EQ(server.received[1], R"({"event":"pusher:pong","data":{}})");
  EXPECT_TRUE(reconnectDelays().empty());
  EXPECT_EQ(clock.activeTimers(), 0);  // the handshake limit ended with the handshake
}

TEST_F(ReverbClientLive, DeliversExactlyTheApplicationEventsOfItsChannel) {
  ScriptedWsServer server;
  connectAndSubscribe(server);

  const char *frames[] = {
      R"({"event":"message.sent","channel":"private-chat.room.r1","data":"{\"id\":1}"})",
      R"({"event":"message.sent","channel":"private-chat.room.r1","data":{"id":2}})",
      R"({"event":"typing.started","channel":"private-chat.room.r1","data":""})",
      R"({"event":"message.sent","channel":"private-chat.room.r2","data":{"id":3}})",
      R"({"event":"message.deleted","data":{"id":4}})",
      R"({"event":"pusher_internal:member_added","channel":"private-chat.room.r1","data":{}})",
      R"({"event":"pusher:subscription_error","channel":"private-chat.room.r1","data":{}})",
      "not json",
      R"({"event":"message.sent","data":{"id":5})",
      "[1,2,3]",
      R"({"event":"done","data":{}})",
  };
  for (const char *frame : frames) server.sendText(QString::fromUtf8(frame));
  server.sendBinary(R"({"event":"message.sent","data":{"id":6}})");
  server.sendText(QStringLiteral(R"({"event":"last","data":{}})"));
  ASSERT_TRUE(waitFor([&] { return !events.empty() && events.back().event == "last"; }));

  std::vector<std::pair<QString, Json>> got;
  for (const auto &e : events) got.emplace_back(e.event, e.data);
  const std::vector<std::pair<QString, Json>> want = {
      {"message.sent", {{"id", 1}}},      {"message.sent", {{"id", 2}}},
      {"typing.started", Json::object()}, {"message.deleted", {{"id", 4}}},
      {"done", Json::object()},           {"last", Json::object()},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(statuses, std::vector<bool>({true}));
}

TEST_F(ReverbClientLive, ServerErrorReportsFalseAndKeepsTheConnection) {
  ScriptedWsServer server;
  connectAndSubscribe(server);
  server.sendText(QStringLiteral(R"({"event":"pusher:error","data":{"message":"x","code":4001}})"));
  ASSERT_TRUE(waitFor([&] { return !client->connected(); }));
  settle();
  EXPECT_EQ(statuses, std::vector<bool>({true, false}));
  EXPECT_NE(server.current(), nullptr);
  EXPECT_TRUE(reconnectDelays().empty());
  EXPECT_EQ(server.connections, 1);
}

TEST_F(ReverbClientLive, AuthoriserRefusalLeavesTheSocketOpenWithoutSubscription) {
  ScriptedWsServer server;
  scriptPusher(server);
  auth = Auth::Refuse;
  makeClient(localConfig(server.port()));
  test::wait(client->connect(kChannel));
  ASSERT_TRUE(waitFor([&] { return !authCalls.empty(); }));
  settle();
  EXPECT_EQ(statuses, std::vector<bool>({false}));
  EXPECT_TRUE(server.received.isEmpty());
  EXPECT_NE(server.current(), nullptr);
  EXPECT_TRUE(reconnectDelays().empty());
}

// The service could not be asked for the signature (an error status, a time-out, no
// network): the owner is told to poll, and a fresh connection asks again on the reconnect
// schedule.
TEST_F(ReverbClientLive, AuthoriserFailureReportsFalseAndRetriesOnAFreshConnection) {
  ScriptedWsServer server;
  scriptPusher(server);
  auth = Auth::Fail;
  makeClient(localConfig(server.port()));
  test::wait(client->connect(kChannel));
  ASSERT_TRUE(waitFor([&] { return !statuses.empty(); }));
  EXPECT_EQ(statuses, std::vector<bool>({false}));
  EXPECT_EQ(reconnectDelays(), std::vector<Ms>({1000ms}));
  // The socket without a subscription is closed rather than left open.
  ASSERT_TRUE(waitFor([&] { return server.current() == nullptr; }));
  EXPECT_TRUE(server.received.isEmpty());

  // The retry fails alike: one more attempt counted, no second status.
  ASSERT_TRUE(clock.fireNext());
  ASSERT_TRUE(waitFor([&] { return reconnectDelays().size() == 2; }));
  EXPECT_EQ(reconnectDelays(), std::vector<Ms>({1000ms, 2000ms}));
  EXPECT_EQ(statuses, std::vector<bool>({false}));

  // The service answers again: the next attempt subscribes.
  auth = Auth::Sign;
  ASSERT_TRUE(clock.fireNext());
  ASSERT_TRUE(waitFor([&] { return client->connected(); }));
  EXPECT_EQ(statuses, std::vector<bool>({false, true}));
  EXPECT_EQ(server.connections, 3);
  EXPECT_EQ(authCalls.size(), 3u);
  EXPECT_EQ(server.received, QStringList({kSubscribe}));
}

TEST_F(ReverbClientLive, TextTrueForEnabledOpensNothing) {
  ScriptedWsServer server;
  scriptPusher(server);
  makeClient(RealtimeConfig::fromJson({{"enabled", "true"},
                                       {"key", "app-key"},
                                       {"host", "127.0.0.1"},
                                       {"port", server.port()},
                                       {"scheme", "ws"}}));
  test::wait(client->connect(kChannel));
  settle();
  EXPECT_EQ(server.connections, 0);
  EXPECT_EQ(statuses, std::vector<bool>({false}));
  EXPECT_TRUE(clock.starts.empty());
}

TEST_F(ReverbClientLive, ASubscriptionAfterThreeFailedOpensResetsTheSchedule) {
  const quint16 port = test::closedPort();
  makeClient(localConfig(port));
  test::wait(client->connect(kChannel));
  ASSERT_TRUE(waitFor([&] { return reconnectDelays().size() == 1; }));
  // Nobody listens: the owner hears false at once, so that it polls meanwhile.
  EXPECT_EQ(statuses, std::vector<bool>({false}));
  for (size_t n = 2; n <= 3; ++n) {
    ASSERT_TRUE(clock.fireNext());
    ASSERT_TRUE(waitFor([&] { return reconnectDelays().size() == n; }));
  }
  EXPECT_EQ(reconnectDelays(), std::vector<Ms>({1000ms, 2000ms, 4000ms}));
  EXPECT_EQ(statuses, std::vector<bool>({false}));

  ScriptedWsServer server(std::nullopt, port);
  scriptPusher(server);
  ASSERT_TRUE(clock.fireNext());
  ASSERT_TRUE(waitFor([&] { return client->connected(); }));

  // A close handshake from the server is one end signal: one reconnect, after 1 s again.
  server.closeCurrent();
  ASSERT_TRUE(waitFor([&] { return reconnectDelays().size() == 4; }));
  settle();
  EXPECT_EQ(reconnectDelays(), std::vector<Ms>({1000ms, 2000ms, 4000ms, 1000ms}));
  EXPECT_EQ(statuses, std::vector<bool>({false, true, false}));

  // The reconnect opens a fresh socket and subscribes again.
  ASSERT_TRUE(clock.fireNext());
  ASSERT_TRUE(waitFor([&] { return client->connected(); }));
  EXPECT_EQ(server.connections, 2);
  EXPECT_EQ(server.received, QStringList({kSubscribe, kSubscribe}));
}

// The server accepts the connection and never completes the opening handshake.
TEST_F(ReverbClientLive, AHandshakeWithoutAnswerFailsAfterTenSeconds) {
  test::MuteTcpServer mute;
  const quint16 port = mute.port();
  makeClient(localConfig(port));
  auto connecting = client->connect(kChannel);
  ASSERT_TRUE(waitFor([&] { return mute.accepted == 1; }));
  EXPECT_EQ(clock.starts, std::vector<Ms>({kHandshakeLimit}));
  clock.advance(kHandshakeLimit - 1ms);
  EXPECT_TRUE(statuses.empty());
  clock.advance(1ms);
  EXPECT_EQ(statuses, std::vector<bool>({false}));
  test::wait(std::move(connecting));
  EXPECT_EQ(reconnectDelays(), std::vector<Ms>({1000ms}));
  ASSERT_TRUE(waitFor([&] { return mute.open() == 0; }));  // the hanging connection is dropped

  // The retry hangs as well: one more attempt counted, no second status.
  clock.advance(1000ms);
  ASSERT_TRUE(waitFor([&] { return mute.accepted == 2; }));
  clock.advance(kHandshakeLimit);
  EXPECT_EQ(reconnectDelays(), std::vector<Ms>({1000ms, 2000ms}));
  EXPECT_EQ(statuses, std::vector<bool>({false}));

  // A realtime server answers on that port now: the next attempt subscribes.
  mute.close();
  ScriptedWsServer server(std::nullopt, port);
  scriptPusher(server);
  clock.advance(2000ms);
  ASSERT_TRUE(waitFor([&] { return client->connected(); }));
  EXPECT_EQ(statuses, std::vector<bool>({false, true}));
  EXPECT_EQ(server.received, QStringList({kSubscribe}));
}

// What a broken connection reports: an error, then the end of the stream. It is one
// failure: one status, one attempt counted.
TEST_F(ReverbClientLive, AnErrorFollowedByAnEndSignalCountsAsOneAttempt) {
  ScriptedWsServer server;
  connectAndSubscribe(server);
  auto *socket = client->findChild<QWebSocket *>();
  ASSERT_NE(socket, nullptr);
  emit socket->error(QAbstractSocket::RemoteHostClosedError);
  emit socket->disconnected();
  EXPECT_EQ(reconnectDelays(), std::vector<Ms>({1000ms}));
  EXPECT_EQ(clock.activeTimers(), 1);
  EXPECT_EQ(statuses, std::vector<bool>({true, false}));

  clock.advance(999ms);
  EXPECT_EQ(server.connections, 1);
  clock.advance(1ms);
  ASSERT_TRUE(waitFor([&] { return client->connected(); }));
  EXPECT_EQ(server.connections, 2);
}

TEST_F(ReverbClientLive, ADroppedConnectionReportsFalseAndReconnects) {
  ScriptedWsServer server;
  connectAndSubscribe(server);
  server.abortCurrent();
  ASSERT_TRUE(waitFor([&] { return !reconnectDelays().empty(); }));
  settle();
  EXPECT_FALSE(client->connected());
  EXPECT_EQ(statuses.back(), false);
  ASSERT_TRUE(clock.fireNext());
  ASSERT_TRUE(waitFor([&] { return client->connected(); }));
  EXPECT_EQ(server.connections, 2);
}

TEST_F(ReverbClientLive, DisposeWhileSubscribedClosesSilently) {
  ScriptedWsServer server;
  connectAndSubscribe(server);
  client->dispose();
  ASSERT_TRUE(waitFor([&] { return server.current() == nullptr; }));
  settle();
  EXPECT_EQ(statuses, std::vector<bool>({true}));
  EXPECT_EQ(clock.activeTimers(), 0);
}

// The opening handshake never completes: the server accepts TCP and stays silent.
TEST_F(ReverbClientLive, DisposeOrDestructionDuringTheHandshakePublishesNothing) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "disposed");
    test::ScriptedHttpServer silent;
    silent.setHandler([](const test::HttpRequest &) { return std::nullopt; });
    makeClient(localConfig(silent.port()));
    auto connecting = client->connect(kChannel);
    ASSERT_TRUE(waitFor([&] { return silent.requests.size() == 1; }));
    if (destroy) {
      client.reset();
    } else {
      client->dispose();
    }
    test::wait(std::move(connecting));
    settle();
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(clock.activeTimers(), 0);
    EXPECT_TRUE(reconnectDelays().empty());
  }
}

TEST_F(ReverbClientLive, DisposeDuringTheAuthorisersWaitSendsAndPublishesNothing) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "disposed");
    ScriptedWsServer server;
    scriptPusher(server);
    auth = Auth::Pending;
    pending = std::make_shared<PendingAuth>();
    authCalls.clear();
    makeClient(localConfig(server.port()));
    test::wait(client->connect(kChannel));
    ASSERT_TRUE(waitFor([&] { return authCalls.size() == 1; }));
    if (destroy) {
      client.reset();
    } else {
      client->dispose();
    }
    pending->release(QStringLiteral("app-key:signature"));
    settle();
    EXPECT_TRUE(server.received.isEmpty());
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(clock.activeTimers(), 0);
  }
}

// A signature obtained for a socket that closed meanwhile is not sent on its successor.
TEST_F(ReverbClientLive, ASignatureForAReplacedSocketIsDropped) {
  ScriptedWsServer server;
  scriptPusher(server);
  auth = Auth::Pending;
  makeClient(localConfig(server.port()));
  test::wait(client->connect(kChannel));
  ASSERT_TRUE(waitFor([&] { return authCalls.size() == 1; }));
  auto first = pending;
  pending = std::make_shared<PendingAuth>();
  server.closeCurrent();
  ASSERT_TRUE(waitFor([&] { return clock.activeTimers() == 1; }));
  ASSERT_TRUE(clock.fireNext());
  ASSERT_TRUE(waitFor([&] { return authCalls.size() == 2; }));
  first->release(QStringLiteral("stale:signature"));
  pending->release(QStringLiteral("app-key:signature"));
  ASSERT_TRUE(waitFor([&] { return client->connected(); }));
  EXPECT_EQ(server.received, QStringList({kSubscribe}));
}

// wss against a local TLS server whose certificate authority only this test trusts.
class ReverbClientTls : public ReverbClientLive {
 protected:
  void SetUp() override {
    ReverbClientLive::SetUp();
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    QFile ext(d + "/server.ext");
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write(
        "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n");
    ext.close();
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj",
         "/CN=Halvarn Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
         "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/server.ext"},
    };
    for (const auto &args : steps) {
      QProcess openssl;
      openssl.start(QStringLiteral("openssl"), args);
      ASSERT_TRUE(openssl.waitForFinished(30000));
      ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    }
    ca = QSslCertificate::fromPath(d + "/ca.pem").value(0);
    ASSERT_FALSE(ca.isNull());
    QFile keyFile(d + "/server.key");
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    serverTls = QSslConfiguration::defaultConfiguration();
    serverTls.setLocalCertificate(QSslCertificate::fromPath(d + "/server.pem").value(0));
    serverTls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
    serverTls.setPeerVerifyMode(QSslSocket::VerifyNone);
    ASSERT_FALSE(serverTls.localCertificate().isNull());
    ASSERT_FALSE(serverTls.privateKey().isNull());
  }

  QSslConfiguration trusting(const QList<QSslCertificate> &cas,
                             QSslSocket::PeerVerifyMode mode = QSslSocket::VerifyPeer) {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setCaCertificates(cas);
    c.setPeerVerifyMode(mode);
    return c;
  }

  QTemporaryDir dir;
  QSslCertificate ca;
  QSslConfiguration serverTls;
};

TEST_F(ReverbClientTls, SubscribesOverWssWhenTheServerIsTrusted) {
  ScriptedWsServer server(serverTls);
  scriptPusher(server);
  makeClient(localConfig(server.port(), "wss"), trusting({ca}));
  test::wait(client->connect(kChannel));
  ASSERT_TRUE(waitFor([&] { return client->connected(); }));
  EXPECT_EQ(server.received, QStringList({kSubscribe}));
  server.sendText(QStringLiteral(R"({"event":"message.sent","data":{"id":9}})"));
  ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
  EXPECT_EQ(events[0].data, Json({{"id", 9}}));
}

TEST_F(ReverbClientTls, AnUntrustedServerIsRefusedEvenWhenVerificationIsSwitchedOff) {
  const std::pair<const char *, QSslConfiguration> cases[] = {
      {"system authorities", QSslConfiguration::defaultConfiguration()},
      {"no authority, verification off", trusting({}, QSslSocket::VerifyNone)},
  };
  for (const auto &[name, ssl] : cases) {
    SCOPED_TRACE(name);
    clock.starts.clear();
    statuses.clear();
    ScriptedWsServer server(serverTls);
    scriptPusher(server);
    makeClient(localConfig(server.port(), "wss"), ssl);
    test::wait(client->connect(kChannel));
    ASSERT_TRUE(waitFor([&] { return reconnectDelays().size() == 1; }));
    settle();
    EXPECT_EQ(server.connections, 0);
    EXPECT_TRUE(authCalls.empty());
    EXPECT_FALSE(client->connected());
    EXPECT_EQ(statuses, std::vector<bool>({false}));
    client.reset();
  }
}

}  // namespace
}  // namespace hv
