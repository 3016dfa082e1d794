// The Linux link service over real local sockets: what a later start hands over, and what a
// running instance does with senders that are broken, hostile or slow.
#include "platform/linux/local_link_service.h"
#include "wait.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// A sender on its own socket, driven by the event loop (the blocking hand-over would wait
// for a receiver running in this same thread).
struct Sender {
  explicit Sender(const QString &name) {
    socket.connectToServer(name);
    ok = waitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; });
  }
  void send(const QByteArray &bytes) {
    socket.write(bytes);
    socket.flush();
  }
  // The receiver hung up; what it answered before.
  bool dropped() {
    if (!waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; })) return false;
    answer += socket.readAll();
    return true;
  }
  QLocalSocket socket;
  QByteArray answer;
  bool ok = false;
};

class LinkServiceTest : public ::testing::Test {
 protected:
  explicit LinkServiceTest(LocalLinkService::Limits limits = {.maxMessageBytes = 64 * 1024,
                                                              .readTimeout = 500ms,
                                                              .maxConnections = 3})
      : service({QStringLiteral("--flag"), QStringLiteral("HALVARN://invite/Start123")}, limits) {
    name = dir.filePath(QStringLiteral("links"));
    listening = service.listen(name);
  }
  // Sends a well-formed message and checks that it arrives in full.
  void expectDelivery(const QStringList &arguments) {
    QSignalSpy links(&service, &LinkService::linkReceived);
    QSignalSpy activations(&service, &LinkService::activationRequested);
    Sender sender(name);
    ASSERT_TRUE(sender.ok);
    sender.send(LocalLinkService::encode(arguments, 64 * 1024));
    ASSERT_TRUE(sender.dropped());
    EXPECT_EQ(sender.answer, "OK\n");
    QStringList received;
    for (const QList<QVariant> &call : links) received << call.at(0).toString();
    EXPECT_EQ(received, arguments);
    EXPECT_EQ(activations.count(), 1);
  }

  QTemporaryDir dir;
  QString name;
  LocalLinkService service;
  bool listening = false;
};

TEST(LinkMessage, RoundTripsAnyArguments) {
  const QStringList arguments{QStringLiteral("halvarn://invite/Code1234#k=a%2Bb"),
                              QString(),
                              QStringLiteral("two\nlines"),
                              QStringLiteral("+ plus % percent"),
                              QStringLiteral("ключ 🔐"),
                              QStringLiteral("\r\n\n")};
  const QByteArray message = LocalLinkService::encode(arguments, 64 * 1024);
  EXPECT_EQ(LocalLinkService::decode(message), arguments);
  EXPECT_EQ(LocalLinkService::decode(LocalLinkService::encode({}, 1024)), QStringList());
  // Every cut short of the end is incomplete, never a shorter list.
  for (qsizetype cut = 0; cut < message.size(); ++cut) {
    EXPECT_FALSE(LocalLinkService::decode(message.left(cut))) << cut;
  }
  EXPECT_TRUE(LocalLinkService::encode({QString(70 * 1024, QLatin1Char('x'))}, 64 * 1024).isNull());
}

TEST_F(LinkServiceTest, DeliversArgumentsInOrder) {
  ASSERT_TRUE(listening);
  expectDelivery(
      {QStringLiteral("halvarn://invite/Code1234#k=a%2Bb"), QStringLiteral("--api-base-url=x")});
  expectDelivery({});
}

TEST_F(LinkServiceTest, InitialLinkIsTheFirstOfTheScheme) {
  EXPECT_EQ(test::wait(service.initialLink()), QStringLiteral("HALVARN://invite/Start123"));
  LocalLinkService none({QStringLiteral("ABCDEFGH"), QStringLiteral("https://x/invite/Web12345")});
  EXPECT_EQ(test::wait(none.initialLink()), std::nullopt);
}

// No sender can crash, stall or flood the running instance: each bad one is cut off without
// an answer, and a good sender still gets through afterwards.
TEST_F(LinkServiceTest, BadSendersAreCutOff) {
  ASSERT_TRUE(listening);
  const QByteArray good =
      LocalLinkService::encode({QStringLiteral("halvarn://invite/Code1234")}, 1024);
  struct Case {
    const char *name;
    QByteArray bytes;
    bool closeAfter;
  };
  const Case cases[] = {
      {"garbage", QByteArray("GET / HTTP/1.1\r\n\r\n"), false},
      {"binary", QByteArray("\x00\xff\x00\xfe", 4), false},
      {"wrong version", QByteArray("HALVARN-LINKS 2\n+x\n\n"), false},
      {"line without marker", QByteArray("HALVARN-LINKS 1\nhalvarn://invite/Code1234\n\n"), false},
      {"huge", QByteArray("HALVARN-LINKS 1\n+") + QByteArray(200 * 1024, 'a'), false},
      {"huge single line", good.left(good.size() - 1) + QByteArray(70 * 1024, 'b'), false},
      {"partial, then silence", good.left(good.size() / 2), false},
      {"header only, then silence", QByteArray("HALVARN-LINKS 1\n"), false},
      {"nothing, then silence", QByteArray(), false},
      {"partial, then hang-up", good.left(good.size() - 1), true},
  };
  QSignalSpy links(&service, &LinkService::linkReceived);
  QSignalSpy activations(&service, &LinkService::activationRequested);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sender sender(name);
    ASSERT_TRUE(sender.ok);
    sender.send(c.bytes);
    if (c.closeAfter) sender.socket.disconnectFromServer();
    ASSERT_TRUE(sender.dropped());
    EXPECT_TRUE(sender.answer.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return service.openConnections() == 0; }));
  }
  EXPECT_EQ(links.count(), 0);
  EXPECT_EQ(activations.count(), 0);
  expectDelivery({QStringLiteral("halvarn://invite/Code1234")});
}

// Senders that hold their connections cannot lock others out for longer than their time
// allows; meanwhile further ones are refused.
TEST_F(LinkServiceTest, ConnectionsAreCapped) {
  ASSERT_TRUE(listening);
  std::vector<std::unique_ptr<Sender>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Sender>(name));
    ASSERT_TRUE(idle.back()->ok);
  }
  ASSERT_TRUE(waitUntil([&] { return service.openConnections() == 3; }));
  Sender refused(name);
  ASSERT_TRUE(refused.dropped());
  EXPECT_EQ(service.openConnections(), 3);
  for (auto &sender : idle) ASSERT_TRUE(sender->dropped());
  ASSERT_TRUE(waitUntil([&] { return service.openConnections() == 0; }));
  expectDelivery({QStringLiteral("after")});
}

// A socket file that a run left behind is taken over; a live one is not, even when its
// owner does not answer in time (here: it runs in this very thread).
TEST_F(LinkServiceTest, ClaimTakesOverOnlyADeadSocket) {
  const QString stale = dir.filePath(QStringLiteral("stale"));
  {
    QFile file(stale);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  LocalLinkService taking({});
  EXPECT_EQ(taking.claim(stale, 2000ms), LocalLinkService::Claim::Listening);

  ASSERT_TRUE(listening);
  QSignalSpy late(&service, &LinkService::linkReceived);
  LocalLinkService second({QStringLiteral("halvarn://invite/Code1234")});
  EXPECT_EQ(second.claim(name, 300ms), LocalLinkService::Claim::Unavailable);
  EXPECT_FALSE(second.isListening());
  // What the impatient start sent still arrives.
  ASSERT_TRUE(waitUntil([&] { return late.count() == 1; }));
  EXPECT_EQ(late.at(0).at(0).toString(), QStringLiteral("halvarn://invite/Code1234"));
  expectDelivery({QStringLiteral("still here")});
}

TEST_F(LinkServiceTest, HandOverFindsNoListenerOnAnEmptyName) {
  EXPECT_EQ(LocalLinkService::handOver(dir.filePath(QStringLiteral("nobody")),
                                       {QStringLiteral("x")}, 2000ms),
            LocalLinkService::HandOver::NoListener);
  LocalLinkService claiming({});
  EXPECT_EQ(claiming.claim(dir.filePath(QStringLiteral("fresh")), 2000ms),
            LocalLinkService::Claim::Listening);
  EXPECT_TRUE(claiming.isListening());
}

TEST(LinkServiceName, BelongsToTheUserAndTheirRuntimeFolder) {
  const QString name = LocalLinkService::defaultServerName();
  EXPECT_TRUE(
      name.contains(QStringLiteral("/halvarn-") + QString::number(::getuid()) + QLatin1Char('-')));
  EXPECT_TRUE(name.startsWith(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)));
}

}  // namespace
}  // namespace hv
