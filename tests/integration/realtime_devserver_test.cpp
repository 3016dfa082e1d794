/*
 * Checks a realtime client against a running development service: that it receives a message
 * another member posts, and how it reports a refused channel. One service process is started for
 * the suite, and the address and room id read from its output are shared through static pointers.
 * Each test signs members in over HTTP, opens a realtime connection for one of them, and reads the
 * statuses and events collected in Member. Those arrive through the Qt event loop, so the tests
 * wait for a condition instead of reading at once.
 */
#include "core/api_client.h"
#include "core/realtime/reverb_client.h"
#include "core/storage/secure_store.h"
#include "data/repositories/communication_repository.h"
#include "memory_secure_store.h"
#include "scripted_ws_server.h"
#include "wait.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace hv {
namespace {

using test::waitFor;

// The environment variable wins over the path compiled in; with neither, the result is empty and
// SetUp skips the tests.
QString devserverBinary() {
  const QByteArray fromEnv = qgetenv("HV_DEVSERVER");
  if (!fromEnv.isEmpty()) return QString::fromLocal8Bit(fromEnv);
#ifdef HV_DEVSERVER_BIN
  return QStringLiteral(HV_DEVSERVER_BIN);
#else
  return {};
#endif
}

// One development service with the demo data, on free ports, for the whole suite.
class DevserverRealtime : public ::testing::Test {
 protected:
  // Reports nothing itself: an early return leaves apiBase null, which SetUp turns into a skip
  // when there is no binary and a failure otherwise.
  static void SetUpTestSuite() {
    const QString binary = devserverBinary();
    if (binary.isEmpty()) return;
    process = new QProcess;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(binary, {"--seed", "demo", "--pbkdf2-iterations", "1000"});
    if (!process->waitForStarted(10000)) return;
    // The start-up line, then the demo lines; the invitation line comes last.
    QString output;
    // The output arrives in pieces, so it is gathered until the last expected line shows up. The
    // 15 seconds apply to each wait, not to the whole loop.
    while (!output.contains(QStringLiteral("DEMO invite")) && process->waitForReadyRead(15000)) {
      output += QString::fromUtf8(process->readAllStandardOutput());
    }
    const auto api = QRegularExpression(QStringLiteral("api=(\\S+)")).match(output);
    // The dot does not match a line break, so the id and "(server)" must stand on the same line;
    // this picks the room without end-to-end encryption.
    const auto room = QRegularExpression(QStringLiteral("DEMO room (\\S+) .*\\(server\\)")).match(output);
    // Both values are set or neither, which lets SetUp check apiBase alone.
    if (api.hasMatch() && room.hasMatch()) {
      apiBase = new QString(api.captured(1));
      roomId = new QString(room.captured(1));
    }
  }
  static void TearDownTestSuite() {
    if (process) {
      process->kill();
      process->waitForFinished(5000);
    }
    delete process;
    delete apiBase;
    delete roomId;
    // Cleared so that a repeated run of the suite in one process does not see freed pointers.
    process = nullptr;
    apiBase = roomId = nullptr;
  }

  void SetUp() override {
    if (devserverBinary().isEmpty()) GTEST_SKIP() << "halvarn-devserver not built (HV_DEVSERVER)";
    ASSERT_NE(apiBase, nullptr) << "the development service did not start";
  }

  // A signed-in member: the API client, the gateway and a realtime client on the room.
  struct Member {
    // The order of these three matters: the API client is built on the store, and the repository
    // on the API client.
    test::MemorySecureStore store;
    ApiClient api;
    CommunicationRepository repo{api};
    std::unique_ptr<ReverbClient> realtime;
    std::vector<bool> statuses;
    std::vector<RealtimeEvent> events;
    explicit Member(const QString &base) : api(store, base) {}
  };

  std::unique_ptr<Member> signIn(const QString &email, const QString &password) {
    auto m = std::make_unique<Member>(*apiBase);
    const Json answer = test::wait(m->api.post(
        QStringLiteral("/auth/login"),
        Json{{"email", toStd(email)}, {"password", toStd(password)}, {"device_name", "test"}}));
    // The API client was given this same store, so its later requests carry the member's token.
    test::wait(m->store.write(SecureKeys::kAuthToken, jsonText(answer.at("token"))));
    return m;
  }

  // Pass `given` for a member who may not fetch the settings. The handlers keep a reference to
  // `m`, so it must stay at its address while the client lives.
  void listen(Member &m, std::optional<RealtimeConfig> given = std::nullopt) {
    const RealtimeConfig config = given ? *given : test::wait(m.repo.realtimeConfig());
    CommunicationRepository *repo = &m.repo;
    // The two arguments change places here; both are QString, so the compiler would not notice a
    // mix-up.
    m.realtime = std::make_unique<ReverbClient>(
        [repo](QString channel, QString socketId) { return repo->broadcastAuth(socketId, channel); },
        config);
    QObject::connect(m.realtime.get(), &ReverbClient::statusChanged,
                     [&m](bool value) { m.statuses.push_back(value); });
    QObject::connect(m.realtime.get(), &ReverbClient::event,
                     [&m](const RealtimeEvent &e) { m.events.push_back(e); });
    // Connecting comes after the handlers are attached, so that the first status is not missed.
    test::wait(m.realtime->connect(QStringLiteral("private-chat.room.") + *roomId));
  }

  static inline QProcess *process = nullptr;
  static inline QString *apiBase = nullptr;
  static inline QString *roomId = nullptr;
};

TEST_F(DevserverRealtime, ReceivesAMessageAnotherMemberPosts) {
  auto anna = signIn("anna@demo.halvarn", "anna-demo-2024");
  auto boris = signIn("boris@demo.halvarn", "boris-demo-2024");
  listen(*anna);
  // Boris posts only once Anna is subscribed, since an event sent earlier would not reach her.
  ASSERT_TRUE(waitFor([&] { return anna->realtime->connected(); }));

  const ChatMessage sent =
      test::wait(boris->repo.sendMessage(*roomId, QStringLiteral("Привет из теста")));
  ASSERT_TRUE(sent.id.has_value());
  ASSERT_TRUE(waitFor([&] {
    for (const auto &e : anna->events) {
      if (e.event == "message.sent") return true;
    }
    return false;
  }));
  const auto it = std::find_if(anna->events.begin(), anna->events.end(),
                               [](const RealtimeEvent &e) { return e.event == "message.sent"; });
  EXPECT_NE(dumpJson(it->data).indexOf("Привет из теста"), -1) << dumpJson(it->data).constData();
  EXPECT_NE(dumpJson(it->data).indexOf(QByteArray::number(*sent.id)), -1);
  // Exactly one `true` means the connection neither dropped nor came back during the test.
  EXPECT_EQ(anna->statuses, std::vector<bool>({true}));
  anna->realtime->dispose();
}

TEST_F(DevserverRealtime, ARefusedAuthorisationReportsFalseAndKeepsTheSocket) {
  // Signed in, but without community access: the service refuses the signature with 403
  // (and its realtime settings, so they come from a member).
  auto anna = signIn("anna@demo.halvarn", "anna-demo-2024");
  auto gleb = signIn("gleb@demo.halvarn", "gleb-demo-2024");
  listen(*gleb, test::wait(anna->repo.realtimeConfig()));
  ASSERT_TRUE(waitFor([&] { return !gleb->statuses.empty(); }));
  // Leaves time for a second status to arrive, so that the comparison below covers more than the
  // first one.
  QTest::qWait(300);
  EXPECT_EQ(gleb->statuses, std::vector<bool>({false}));
  EXPECT_FALSE(gleb->realtime->connected());
  // The socket is found as a child object of the client. It is still open while connected() is
  // false, so connected() speaks of the channel and not of the socket.
  auto *socket = gleb->realtime->findChild<QWebSocket *>();
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
  gleb->realtime->dispose();
}

}  // namespace
}  // namespace hv
