#include "core/api_client.h"
#include "core/realtime/reverb_client.h"
#include "core/storage/secure_store.h"
#include "data/repositories/communication_repository.h"
#include "devserver.h"
#include "memory_secure_store.h"
#include "scripted_ws_server.h"
#include "wait.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace hv {
namespace {

using test::DevServer;
using test::waitFor;

// A signed-in member with the real gateway as the realtime client's authoriser.
struct Member {
  Member(const DevServer &server, const DevServer::User &user) : api(store, server.apiBaseUrl()) {
    test::wait(store.write(SecureKeys::kAuthToken, user.token));
  }

  void listen(const QString &roomPublicId) {
    const RealtimeConfig config = test::wait(repo.realtimeConfig());
    CommunicationRepository *gateway = &repo;
    realtime = std::make_unique<ReverbClient>(
        [gateway](QString channel, QString socketId) {
          return gateway->broadcastAuth(socketId, channel);
        },
        config);
    QObject::connect(realtime.get(), &ReverbClient::statusChanged,
                     [this](bool value) { statuses.push_back(value); });
    QObject::connect(realtime.get(), &ReverbClient::eventReceived,
                     [this](const RealtimeEvent &e) { events.push_back(e); });
    test::wait(realtime->connect(QStringLiteral("private-chat.room.") + roomPublicId));
  }

  const RealtimeEvent *find(const QString &name) const {
    const auto it = std::find_if(events.begin(), events.end(),
                                 [&](const RealtimeEvent &e) { return e.event == name; });
    return it == events.end() ? nullptr : &*it;
  }

  test::MemorySecureStore store;
  ApiClient api;
  CommunicationRepository repo{api};
  std::unique_ptr<ReverbClient> realtime;
  std::vector<bool> statuses;
  std::vector<RealtimeEvent> events;
};

class DevserverRealtime : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = server.createUser(QStringLiteral("Анна"));
    room = server.createRoomId(owner, QStringLiteral("Общая"));
  }
  void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  DevServer server;
  DevServer::User owner;
  QString room;
};

TEST_F(DevserverRealtime, ReceivesAMessageAnotherMemberPosts) {
  const auto author = server.createUser(QStringLiteral("Борис"));
  server.setRoomRole(room, author.id, QStringLiteral("member"));
  Member anna(server, owner);
  anna.listen(room);
  ASSERT_TRUE(waitFor([&] { return anna.realtime->connected(); }));

  const Json posted = server.postMessage(author, room, {{"body", "Привет из теста"}});
  ASSERT_TRUE(waitFor([&] { return anna.find("message.sent") != nullptr; }));
  const Json &data = anna.find("message.sent")->data;
  const QByteArray text = dumpJson(data);
  EXPECT_NE(text.indexOf("Привет из теста"), -1) << text.constData();
  EXPECT_NE(text.indexOf(dumpJson(posted.at("id"))), -1) << text.constData();
  EXPECT_EQ(anna.statuses, std::vector<bool>({true}));
  anna.realtime->dispose();
}

TEST_F(DevserverRealtime, ARefusedAuthorisationReportsFalseAndKeepsTheSocket) {
  // A club member who does not belong to the room: the service refuses the signature (403).
  Member outsider(server, server.createUser(QStringLiteral("Вера")));
  outsider.listen(room);
  ASSERT_TRUE(waitFor([&] { return !outsider.statuses.empty(); }));
  QTest::qWait(300);
  EXPECT_EQ(outsider.statuses, std::vector<bool>({false}));
  EXPECT_FALSE(outsider.realtime->connected());
  auto *socket = outsider.realtime->findChild<QWebSocket *>();
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
  outsider.realtime->dispose();
}

}  // namespace
}  // namespace hv
