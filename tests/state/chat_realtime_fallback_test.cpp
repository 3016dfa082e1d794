// An open room keeps receiving messages when the realtime server cannot be used: the chat
// holder falls back to polling the development service, whatever broke the realtime channel.
#include "api_proxy.h"
#include "chat_test_support.h"
#include "core/async/clock.h"
#include "core/storage/secure_store.h"
#include "devserver.h"
#include "fake_clock.h"
#include "fault_proxy.h"
#include "mute_tcp_server.h"
#include "scripted_ws_server.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/providers.h"
#include "test_providers.h"
#include "wait.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::ApiProxy;
using test::DevServer;
using test::waitFor;

const QByteArray kRealtimeSettings = "/api/communication/realtime";
const QByteArray kBroadcastAuth = "/api/communication/broadcast/auth";
constexpr std::chrono::milliseconds kHandshakeLimit = 10000ms;
constexpr std::chrono::milliseconds kFirstPollDelay = 3000ms;
constexpr std::chrono::milliseconds kSecondReconnectDelay = 2000ms;

bool hasMessage(const ChatController &chat, const QString &body) {
  if (!chat.value()) return false;
  const auto &messages = chat.value()->messages;
  return std::any_of(messages.begin(), messages.end(),
                     [&](const ChatMessage &m) { return m.body == body; });
}

// What keeps the realtime channel from working for one member's client.
enum class Breakage {
  ClosedPort,       // the advertised realtime port has nobody listening
  MutePort,         // the advertised port accepts and never completes the handshake
  AuthServerError,  // the channel authorisation answers 500
  AuthSilence,      // the channel authorisation never answers (the client times out)
  AuthHangUp,       // the channel authorisation connection closes without an answer
};

// Анна's client talks to the service through a proxy that breaks one thing; Борис posts
// straight to the service. One fake clock drives the holders and the realtime client, so
// that the handshake limit, the reconnects and the polls happen when the test says.
class ChatRealtimeFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::setInstance(&clock);
    anna = server.createUser(QStringLiteral("Анна"));
    boris = server.createUser(QStringLiteral("Борис"));
    room = server.createRoomId(anna, QStringLiteral("Комната"));
    server.setRoomRole(room, boris.id, QStringLiteral("member"));
  }
  void TearDown() override {
    stop();
    Clock::setInstance(nullptr);
  }

  // Анна's client against `apiBaseUrl`, signed in, with the room open.
  ChatController &openRoom(const QString &apiBaseUrl, const QString &name) {
    keyring.emplace(QStringLiteral("Halvarn-test-") +
                    QUuid::createUuid().toString(QUuid::WithoutBraces));
    test::wait(keyring->write(SecureKeys::kAuthToken, anna.token));
    providers = test::TestProviders(apiBaseUrl)
                    .quickTimeouts()
                    .cacheIn(dir, name + QStringLiteral(".sqlite"))
                    .store(&*keyring)
                    .clock(&clock)
                    .make();
    AuthController &auth = providers->authController();
    if (!waitFor([&] { return auth.value() && !auth.isLoading(); }, 20000)) {
      throw std::runtime_error("sign-in state not loaded");
    }
    ChatController &chat = providers->chatController(room);
    if (!waitFor([&] { return chat.value() && !chat.isLoading(); }, 20000)) {
      throw std::runtime_error("room did not load: " + chat.errorMessage().toStdString());
    }
    return chat;
  }

  void stop() {
    if (!providers) return;
    // Background calls (read marks, polls) are let finish before their holders end.
    QTest::qWait(250);
    providers.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::wait(keyring->remove(SecureKeys::kAuthToken));
    keyring.reset();
  }

  bool reconnectScheduled(std::chrono::milliseconds delay) const {
    return std::find(clock.starts.begin(), clock.starts.end(), delay) != clock.starts.end();
  }

  test::FakeClock clock;
  DevServer server;
  QTemporaryDir dir;
  DevServer::User anna;
  DevServer::User boris;
  QString room;
  std::optional<PlatformSecureStore> keyring;
  std::unique_ptr<Providers> providers;
};

TEST_F(ChatRealtimeFallbackTest, MessagesArriveByPollingWhateverBreaksTheRealtimeChannel) {
  struct Case {
    const char *name;
    Breakage breakage;
  };
  const Case cases[] = {
      {"realtime port closed", Breakage::ClosedPort},
      {"realtime port mute", Breakage::MutePort},
      {"authorisation answers 500", Breakage::AuthServerError},
      {"authorisation times out", Breakage::AuthSilence},
      {"authorisation hangs up", Breakage::AuthHangUp},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clock.starts.clear();
    ApiProxy proxy(server.apiBaseUrl());
    test::MuteTcpServer mute;
    const auto advertisePort = [&proxy](quint16 port) {
      proxy.setRewrite(kRealtimeSettings, [port](Json &settings) { settings["port"] = port; });
    };
    bool authBroken = false;
    switch (c.breakage) {
      case Breakage::ClosedPort:
        advertisePort(test::closedPort());
        break;
      case Breakage::MutePort:
        advertisePort(mute.port());
        break;
      case Breakage::AuthServerError:
        proxy.setFault(kBroadcastAuth, ApiProxy::Fault::ServerError);
        authBroken = true;
        break;
      case Breakage::AuthSilence:
        proxy.setFault(kBroadcastAuth, ApiProxy::Fault::Silence);
        authBroken = true;
        break;
      case Breakage::AuthHangUp:
        proxy.setFault(kBroadcastAuth, ApiProxy::Fault::HangUp);
        authBroken = true;
        break;
    }

    ChatController &chat = openRoom(proxy.apiBaseUrl(), QString::fromUtf8(c.name));
    if (c.breakage == Breakage::MutePort) {
      // Nothing is known until the handshake runs out of time.
      ASSERT_TRUE(waitFor([&] { return mute.accepted == 1; }));
      EXPECT_FALSE(chat.pollingActive());
      clock.advance(kHandshakeLimit);
    }
    // The failure reached the holder: it polls.
    ASSERT_TRUE(waitFor([&] { return chat.pollingActive() && !chat.pollInFlight(); }));
    EXPECT_FALSE(chat.realtimeConnected());

    const QString polled = QString::fromUtf8(c.name) + QStringLiteral(": по опросу");
    server.postMessage(boris, room, Json{{"body", toStd(polled)}});
    clock.advance(kFirstPollDelay);
    ASSERT_TRUE(waitFor([&] { return hasMessage(chat, polled); }));
    EXPECT_FALSE(chat.realtimeConnected());

    if (authBroken) {
      // The retry (1 s) asked again and failed too; once the service signs again, the
      // next retry (2 s) subscribes and realtime takes over from polling.
      ASSERT_TRUE(waitFor([&] { return reconnectScheduled(kSecondReconnectDelay); }));
      proxy.setFault(kBroadcastAuth, ApiProxy::Fault::None);
      clock.advance(kSecondReconnectDelay);
      ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }));
      EXPECT_FALSE(chat.pollingActive());
      // With polling off and the clock standing still, only the channel can bring it.
      const QString live = QString::fromUtf8(c.name) + QStringLiteral(": вживую");
      server.postMessage(boris, room, Json{{"body", toStd(live)}});
      ASSERT_TRUE(waitFor([&] { return hasMessage(chat, live); }));
    }
    stop();
  }
}

// Polling stops once the channel is subscribed, and what the service broadcast before that
// reached no socket of this member: the message must still show, without a poll.
TEST_F(ChatRealtimeFallbackTest, MessagesPostedBeforeTheSubscriptionShowOnceItIsThere) {
  enum class Gap {
    FirstSubscription,  // the channel authorisation comes late, after the first page
    Reconnect,          // the connection is reset; the message comes after the drop's poll
  };
  struct Case {
    const char *name;
    Gap gap;
  };
  const Case cases[] = {
      {"first subscription held back", Gap::FirstSubscription},
      {"connection reset", Gap::Reconnect},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::FaultProxy proxy(server.apiBaseUrl());
    if (c.gap == Gap::FirstSubscription) {
      proxy.setDelay(1500ms);
      proxy.setFault(test::FaultProxy::Fault::Delay, "POST", "/communication/broadcast/auth");
    }
    ChatController &chat = openRoom(proxy.apiBaseUrl(), QString::fromUtf8(c.name));
    if (c.gap == Gap::Reconnect) {
      ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }));
      ASSERT_EQ(proxy.dropRealtime(), 1);
      ASSERT_TRUE(waitFor([&] {
        return !chat.realtimeConnected() && chat.pollingActive() && !chat.pollInFlight();
      }));
    }
    ASSERT_FALSE(chat.realtimeConnected());
    const QString missed = QString::fromUtf8(c.name) + QStringLiteral(": пока канала не было");
    server.postMessage(boris, room, Json{{"body", toStd(missed)}});
    // The reconnect (1 s) comes before the next poll (3 s) would.
    if (c.gap == Gap::Reconnect) clock.advance(1000ms);
    ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }));
    EXPECT_FALSE(chat.pollingActive());
    EXPECT_TRUE(waitFor([&] { return hasMessage(chat, missed); }));
    stop();
  }
}

// A message posted while the channel was down reached no socket of this member; messages the
// channel brings after the re-subscription move the poll cursor past it. Whatever becomes of
// the fetch that was to close the gap (it fails, it is deferred behind a poll, the channel
// drops again before it runs), the gap stays open until a fetch from its start succeeds.
TEST_F(ChatRealtimeFallbackTest, AMessageMissedByTheChannelShowsWhateverBecomesOfItsCatchUp) {
  enum class Path {
    CatchUpFails,        // the catch-up answers 502; a message comes live during its back-off
    DeferredBehindPoll,  // a poll is in flight when the channel returns
    DropBeforeDeferred,  // the same, and the channel drops again before the deferred fetch
  };
  struct Case {
    const char *name;
    Path path;
  };
  const Case cases[] = {
      {"catch-up fails", Path::CatchUpFails},
      {"catch-up deferred behind a poll", Path::DeferredBehindPoll},
      {"channel drops before the deferred catch-up", Path::DropBeforeDeferred},
  };
  const auto messagesGet = test::request("GET", "/messages");
  const QByteArray auth = "/communication/broadcast/auth";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The client talks to a holding proxy in front of a proxy that relays the channel.
    test::FaultProxy relay(server.apiBaseUrl());
    test::HoldingProxy proxy(relay.apiBaseUrl());
    ChatController &chat = openRoom(proxy.apiBaseUrl(), QString::fromUtf8(c.name));
    ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected() && !chat.pollInFlight(); }));

    // The channel drops; a message is posted that reaches no socket of Анна.
    if (c.path != Path::CatchUpFails)
      relay.setFault(test::FaultProxy::Fault::ServerError, "POST", auth);
    ASSERT_EQ(relay.dropRealtime(), 1);
    ASSERT_TRUE(waitFor(
        [&] { return !chat.realtimeConnected() && chat.pollingActive() && !chat.pollInFlight(); }));
    const QString missed = QString::fromUtf8(c.name) + QStringLiteral(": мимо канала");
    const QString live = QString::fromUtf8(c.name) + QStringLiteral(": вживую");

    if (c.path == Path::CatchUpFails) {
      server.postMessage(boris, room, Json{{"body", toStd(missed)}});
      relay.setFault(test::FaultProxy::Fault::BadGateway, "GET", "/messages");
      clock.advance(1000ms);  // the reconnect; its catch-up fails
      ASSERT_TRUE(waitFor([&] {
        return chat.realtimeConnected() && !chat.pollInFlight() && chat.pollFailures() > 0;
      }));
      server.postMessage(boris, room, Json{{"body", toStd(live)}});
      ASSERT_TRUE(waitFor([&] { return hasMessage(chat, live); }));
      relay.clearFaults();
      clock.advance(30000ms);  // the catch-up's retry
    } else {
      // A poll is in flight (answered by the service before the message) when the channel
      // comes back.
      proxy.holdNext(messagesGet);
      clock.advance(3000ms);
      ASSERT_TRUE(waitFor([&] { return proxy.held() == 1; }));
      server.postMessage(boris, room, Json{{"body", toStd(missed)}});
      relay.clearFaults();
      for (int i = 0; i < 10 && !chat.realtimeConnected(); ++i) {
        clock.advance(4000ms);
        waitFor([&] { return chat.realtimeConnected(); }, 2000);
      }
      ASSERT_TRUE(chat.realtimeConnected());
      server.postMessage(boris, room, Json{{"body", toStd(live)}});
      ASSERT_TRUE(waitFor([&] { return hasMessage(chat, live); }));
      if (c.path == Path::DropBeforeDeferred) {
        relay.setFault(test::FaultProxy::Fault::ServerError, "POST", auth);
        ASSERT_EQ(relay.dropRealtime(), 1);
        ASSERT_TRUE(waitFor([&] { return !chat.realtimeConnected(); }));
      }
      proxy.release(messagesGet);
      ASSERT_TRUE(waitFor([&] { return !chat.pollInFlight(); }));
      if (c.path == Path::DropBeforeDeferred) clock.advance(3000ms);  // polling goes on
    }
    EXPECT_TRUE(waitFor([&] { return hasMessage(chat, missed); }));
    ASSERT_TRUE(chat.value());
    EXPECT_EQ(std::count_if(chat.value()->messages.begin(), chat.value()->messages.end(),
                            [&](const ChatMessage &m) { return m.body == missed; }),
              1);
    stop();
  }
}

}  // namespace
}  // namespace hv
