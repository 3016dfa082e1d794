// The client's holders against the development service behind a proxy that breaks what the
// service answers: late answers past each time-out, server errors, pages of HTML, JSON that
// does not parse or is cut short, connections reset mid-answer, and TLS certificates that
// must not be trusted. Every holder reports the failure with its Russian text, nothing waits
// forever, nothing the member had is lost, and once the fault ends the same holders recover
// without a restart.
#include "core/api_exception.h"
#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "devserver.h"
#include "fake_clock.h"
#include "fault_proxy.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/notifications_controller.h"
#include "state/providers.h"
#include "state/rooms_controller.h"
#include "test_providers.h"
#include "wait.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace hv::test {
namespace {

using Fault = FaultProxy::Fault;

// Short enough to run many faults, long enough that a loaded machine never trips them on a
// healthy answer.
constexpr ApiTimeouts kTimeouts{.connect = 4000ms, .send = 4000ms, .receive = 4000ms};
// How long any one operation may take under a fault before the test calls it a hang.
constexpr int kSettleMs = 20000;

enum class Certificate { Valid, OtherName, Expired };

struct FaultCase {
  const char *name;
  Fault fault;              // on every request while the fault lasts
  Certificate certificate;  // the proxy's certificate while the fault lasts
  // What the member is told: the ApiException text, or none for an answer the client cannot
  // read at all (not an ApiException; screens show their fixed text, a failed send
  // "Не отправлено").
  std::optional<QString> text;
  std::optional<int> status;
};

const QString kOverloaded = QStringLiteral("Сервис временно перегружен.");
const QString kNotSent = QStringLiteral("Не отправлено");

std::vector<FaultCase> faultCases() {
  using namespace texts;
  return {
      {"answer_past_receive_timeout", Fault::Delay, Certificate::Valid, kTimeout, {}},
      {"body_stalls_past_receive_timeout", Fault::StallBody, Certificate::Valid, kTimeout, {}},
      {"handshake_past_connect_timeout", Fault::StallHandshake, Certificate::Valid, kTimeout, {}},
      {"request_not_read_past_timeout", Fault::StallRequest, Certificate::Valid, kTimeout, {}},
      {"server_error_500", Fault::ServerError, Certificate::Valid, kRequestFailed, 500},
      {"server_error_500_with_text", Fault::ServerErrorJson, Certificate::Valid, kOverloaded, 500},
      {"bad_gateway_502_html", Fault::BadGateway, Certificate::Valid, kRequestFailed, 502},
      {"malformed_json", Fault::MalformedJson, Certificate::Valid, std::nullopt, {}},
      {"truncated_json", Fault::TruncatedJson, Certificate::Valid, std::nullopt, {}},
      {"reset_mid_answer", Fault::ResetMidAnswer, Certificate::Valid, kNoConnection, {}},
      {"closed_without_answer", Fault::HangUp, Certificate::Valid, kNoConnection, {}},
      {"certificate_for_another_name", Fault::None, Certificate::OtherName, kRequestFailed, {}},
      {"expired_certificate", Fault::None, Certificate::Expired, kRequestFailed, {}},
  };
}

void PrintTo(const FaultCase &c, std::ostream *out) { *out << c.name; }

// How an operation ended.
struct Outcome {
  bool finished = false;
  bool ok = false;
  bool api = false;  // failed with an ApiException
  QString text;
  std::optional<int> status;
};

template <typename T>
Outcome settle(QCoro::Task<T> task) {
  Outcome out;
  try {
    wait(std::move(task), kSettleMs);
    out.ok = true;
  } catch (const ApiException &e) {
    out.api = true;
    out.text = e.message();
    out.status = e.statusCode();
  } catch (const std::runtime_error &e) {
    if (QByteArray(e.what()) == "task did not finish in time") return out;  // a hang
  } catch (...) {
  }
  out.finished = true;
  return out;
}

// The failure a member is shown, as the case expects it.
void expectReported(const Outcome &o, const FaultCase &c, const char *what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(o.finished) << "still waiting";
  ASSERT_FALSE(o.ok) << "succeeded";
  if (c.text) {
    ASSERT_TRUE(o.api) << "not an ApiException";
    EXPECT_EQ(o.text, *c.text);
    EXPECT_EQ(o.status, c.status);
  } else {
    EXPECT_FALSE(o.api) << o.text.toStdString();
  }
}

// A holder's error as its screen reads it: the text, or empty for its fixed text.
void expectHolderError(const NotifierBase &holder, const FaultCase &c, const char *what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(waitUntil([&] { return !holder.isLoading(); }, kSettleMs)) << "still loading";
  ASSERT_TRUE(holder.hasError());
  EXPECT_EQ(holder.errorMessage(), c.text.value_or(QString()));
}

::testing::AssertionResult settledWithValue(const NotifierBase &holder) {
  QCoreApplication::processEvents();
  if (waitUntil([&] { return !holder.isLoading() && holder.hasValue() && !holder.hasError(); },
                kSettleMs)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << holder.metaObject()->className() << (holder.isLoading() ? " loading" : "")
         << (holder.hasValue() ? "" : " without value") << " error \""
         << holder.errorMessage().toStdString() << "\" after " << holder.failedBuilds()
         << " failed builds";
}

const ChatMessage *find(const ChatController &chat,
                        const std::function<bool(const ChatMessage &)> &pred) {
  if (!chat.value()) return nullptr;
  for (const ChatMessage &m : chat.value()->messages) {
    if (pred(m)) return &m;
  }
  return nullptr;
}

const ChatMessage *sentWithBody(const ChatController &chat, const QString &body) {
  return find(chat, [&](const ChatMessage &m) { return m.id && m.body == body && !m.isPending(); });
}

// The messages with `body` as the member sees them, for failure reports.
QString describe(const ChatController &chat, const QString &body) {
  QStringList out;
  if (chat.value()) {
    for (const ChatMessage &m : chat.value()->messages) {
      if (m.body != body) continue;
      out.append(QStringLiteral("%1/%2/%3")
                     .arg(m.id ? QString::number(*m.id) : QStringLiteral("-"), m.status,
                          m.error.value_or(QString())));
    }
  }
  return out.join(QLatin1Char(' '));
}

int countOnService(DevServer &server, const DevServer::User &member, const QString &room,
                   const QString &body) {
  const Json page =
      server
          .call("GET", QStringLiteral("/communication/rooms/%1/messages?limit=100").arg(room),
                member.token)
          .body;
  int n = 0;
  for (const Json &m : page.at("data")) n += m.value("body", Json()) == body.toStdString() ? 1 : 0;
  return n;
}

// One member's client on its own keyring entries, cache file and clock, talking https to
// the service through the proxy; a second member, two text rooms and a voice room.
class FaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (certificates_) return;
    certificates_ = std::make_unique<TestCertificates>();
    const QString ip = QStringLiteral("127.0.0.1");
    valid_ = std::make_unique<TestCertificates::Leaf>(certificates_->leaf(ip));
    otherName_ = std::make_unique<TestCertificates::Leaf>(
        certificates_->leaf(ip, QStringLiteral("other.halvarn.test")));
    expired_ = std::make_unique<TestCertificates::Leaf>(certificates_->leaf(ip, {}, true));
  }
  static void TearDownTestSuite() {
    valid_.reset();
    otherName_.reset();
    expired_.reset();
    certificates_.reset();
  }

  void SetUp() override {
    anna = server.createUser(QStringLiteral("Анна"));
    boris = server.createUser(QStringLiteral("Борис"));
    room = server.createRoomId(anna, QStringLiteral("Комната"));
    secondRoom = server.createRoomId(anna, QStringLiteral("Вторая"));
    for (const QString &r : {room, secondRoom})
      server.setRoomRole(r, boris.id, QStringLiteral("member"));
    const DevServer::Answer voice = server.call(
        "POST", QStringLiteral("/communication/voice"), anna.token,
        Json{{"name", "Голос"}, {"topic", nullptr}, {"max_participants", 12}, {"is_e2e", false}});
    ASSERT_LT(voice.status, 300) << voice.body.dump();
    server.postMessage(boris, room, Json{{"body", "до сбоя"}});

    proxy = std::make_unique<FaultProxy>(server.apiBaseUrl());
    proxy->useTls(valid_->certificate, valid_->key);
    keyring = std::make_unique<PlatformSecureStore>(
        QStringLiteral("Halvarn-faults-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    start(kTimeouts);
  }

  void start(ApiTimeouts timeouts) {
    providers.reset();
    providers = TestProviders(proxy->apiBaseUrl())
                    .timeouts(timeouts)
                    .cacheIn(dir)
                    .store(keyring.get())
                    .clock(&clock)
                    .make();
  }

  void TearDown() override {
    QTest::qWait(250);  // background read marks and list refreshes end first
    providers.reset();
    wait(keyring->remove(SecureKeys::kAuthToken));
  }

  void startFault(const FaultCase &c) {
    if (c.fault != Fault::None) proxy->setFault(c.fault);
    const TestCertificates::Leaf &leaf = c.certificate == Certificate::OtherName ? *otherName_
                                         : c.certificate == Certificate::Expired ? *expired_
                                                                                 : *valid_;
    proxy->useTls(leaf.certificate, leaf.key);
  }
  void endFault() {
    proxy->clearFaults();
    proxy->useTls(valid_->certificate, valid_->key);
  }

  std::optional<QString> storedToken() { return wait(keyring->read(SecureKeys::kAuthToken)); }

  ChatController &signInAndOpen(const QString &roomId) {
    const Outcome o = settle(providers->authController().login(anna.email, anna.password));
    if (!o.ok) throw std::runtime_error("sign-in failed: " + o.text.toStdString());
    ChatController &chat = providers->chatController(roomId);
    if (!settledWithValue(chat)) throw std::runtime_error("room did not load");
    return chat;
  }

  QStringList cachedStatuses(const QString &body) {
    QStringList out;
    for (const CachedMessage &row : wait(providers->database().messagesForRoom(room))) {
      if (row.body == body) out.append(row.status);
    }
    return out;
  }

  inline static std::unique_ptr<TestCertificates> certificates_;
  inline static std::unique_ptr<TestCertificates::Leaf> valid_;
  inline static std::unique_ptr<TestCertificates::Leaf> otherName_;
  inline static std::unique_ptr<TestCertificates::Leaf> expired_;

  DevServer server{DevServer::Options{.realtime = false, .extraArguments = {}}};
  DevServer::User anna;
  DevServer::User boris;
  QString room;
  QString secondRoom;
  QTemporaryDir dir;
  FakeClock clock;
  std::unique_ptr<FaultProxy> proxy;
  std::unique_ptr<PlatformSecureStore> keyring;
  std::unique_ptr<Providers> providers;
};

class ServiceFault : public FaultTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ServiceFault, HoldersReportItKeepWhatTheyHadAndRecover) {
  const FaultCase c = GetParam();
  AuthController &auth = providers->authController();
  RoomsController &rooms = providers->roomsController();
  VoiceRoomsController &voiceRooms = providers->voiceRoomsController();
  NotificationsController &notifications = providers->notificationsController();
  ASSERT_TRUE(settledWithValue(auth));
  ASSERT_FALSE(auth.signedIn());

  // ---- sign-in
  startFault(c);
  expectReported(settle(auth.login(anna.email, anna.password)), c, "sign-in");
  ASSERT_TRUE(settledWithValue(auth));
  EXPECT_FALSE(auth.signedIn());
  EXPECT_FALSE(storedToken().has_value()) << "a failed sign-in left a token";
  endFault();
  {
    const Outcome o = settle(auth.login(anna.email, anna.password));
    ASSERT_TRUE(o.ok) << o.text.toStdString();
  }
  ASSERT_TRUE(auth.signedIn());
  ASSERT_TRUE(storedToken().has_value());

  // ---- everything loaded, and an own message to edit
  ChatController &chat = providers->chatController(room);
  ASSERT_TRUE(settledWithValue(chat));
  ASSERT_TRUE(waitUntil([&] { return chat.pollingActive() && !chat.pollInFlight(); }));
  for (NotifierBase *holder :
       std::initializer_list<NotifierBase *>{&rooms, &voiceRooms, &notifications}) {
    ASSERT_TRUE(settledWithValue(*holder));
  }
  ASSERT_EQ(rooms.value()->size(), 2);
  ASSERT_EQ(voiceRooms.value()->size(), 1);
  ASSERT_EQ(notifications.value()->items.size(), 1);
  ASSERT_NE(sentWithBody(chat, QStringLiteral("до сбоя")), nullptr);
  ASSERT_TRUE(settle(chat.send(QStringLiteral("моё"))).ok);
  ASSERT_TRUE(waitUntil([&] { return sentWithBody(chat, QStringLiteral("моё")) != nullptr; }));
  const ChatMessage own = *sentWithBody(chat, QStringLiteral("моё"));
  QList<qint64> before;
  for (const ChatMessage &m : chat.value()->messages) before.append(*m.id);

  // ---- the fault: every operation at once, while the service goes on without the client
  startFault(c);
  server.postMessage(boris, room, Json{{"body", "во время сбоя"}});
  const QString text = QStringLiteral("не потерять");
  auto sending = chat.send(text);
  auto editing = chat.editMessage(own, QStringLiteral("исправлено"));
  auto roomsRefresh = rooms.refresh();
  auto voiceRefresh = voiceRooms.refresh();
  auto notificationsRefresh = notifications.refresh();
  ChatController &second = providers->chatController(secondRoom);
  clock.advance(NotificationsController::kRefreshPeriod);  // the poll, and the silent refresh

  ASSERT_TRUE(settle(std::move(sending)).ok);  // shown and stored; the post goes on
  ASSERT_TRUE(waitUntil(
      [&] {
        return find(chat, [&](const ChatMessage &m) { return m.body == text && m.isFailed(); });
      },
      kSettleMs))
      << "the send did not end";
  const ChatMessage failed =
      *find(chat, [&](const ChatMessage &m) { return m.body == text && m.isFailed(); });
  EXPECT_EQ(failed.error.value_or(QString()), c.text.value_or(kNotSent));
  // Kept in the cache: still "sending" while the service may hold it (the next start looks
  // for its copy), "failed" only when it certainly never got there (refused, or never on a
  // connection: a post queued behind the hanging requests counts too).
  const QStringList statuses = cachedStatuses(text);
  ASSERT_EQ(statuses.size(), 1) << "not kept in the cache";
  if (statuses.front() == QStringLiteral("failed")) {
    EXPECT_EQ(countOnService(server, anna, room, text), 0)
        << "a post the service holds was taken for a lost one";
  }
  expectReported(settle(std::move(editing)), c, "edit");
  // The refreshes never fail: they end, and their holders show the failure.
  for (QCoro::Task<> *refresh : {&roomsRefresh, &voiceRefresh, &notificationsRefresh}) {
    EXPECT_TRUE(settle(std::move(*refresh)).ok);
  }
  expectHolderError(rooms, c, "rooms");
  expectHolderError(voiceRooms, c, "voice rooms");
  expectHolderError(notifications, c, "notifications");
  expectHolderError(second, c, "chat load");
  ASSERT_TRUE(
      waitUntil([&] { return !chat.pollInFlight() && chat.pollFailures() >= 1; }, kSettleMs))
      << "the poll did not end as failed";

  // Nothing the member had is gone.
  EXPECT_EQ(rooms.value() ? rooms.value()->size() : 0, 2);
  EXPECT_EQ(voiceRooms.value() ? voiceRooms.value()->size() : 0, 1);
  EXPECT_EQ(notifications.value() ? notifications.value()->items.size() : 0, 1);
  for (qint64 id : before) {
    EXPECT_NE(find(chat, [id](const ChatMessage &m) { return m.id == id; }), nullptr)
        << "message " << id;
  }
  EXPECT_EQ(sentWithBody(chat, QStringLiteral("моё"))->body, QStringLiteral("моё"));
  EXPECT_TRUE(auth.signedIn());
  EXPECT_TRUE(storedToken().has_value());

  // ---- the fault ends: the same holders recover
  endFault();
  // The post may have done its work on the service before its answer broke.
  const int copiesBefore = countOnService(server, anna, room, text);
  EXPECT_LE(copiesBefore, c.fault != Fault::None && FaultProxy::reachesService(c.fault) ? 1 : 0);
  // "Повторить" posts it only if the service does not hold it already: one copy either way.
  ASSERT_TRUE(settle(chat.retry(failed)).ok);
  ASSERT_TRUE(waitUntil(
      [&] {
        return !find(chat, [&](const ChatMessage &m) { return m.body == text && !m.id; }) &&
               countOnService(server, anna, room, text) == 1;
      },
      kSettleMs))
      << "the retry was not confirmed: " << describe(chat, text).toStdString() << ", "
      << countOnService(server, anna, room, text) << " on the service";
  ASSERT_TRUE(waitUntil([&] { return !cachedStatuses(text).contains(QStringLiteral("sending")); }));

  ASSERT_TRUE(settle(chat.editMessage(own, QStringLiteral("исправлено после сбоя"))).ok);
  EXPECT_NE(sentWithBody(chat, QStringLiteral("исправлено после сбоя")), nullptr);

  // The next poll (at most 24 s after failures) brings what was written meanwhile.
  clock.advance(24s);
  ASSERT_TRUE(waitUntil(
      [&] { return sentWithBody(chat, QStringLiteral("во время сбоя")) != nullptr; }, kSettleMs));
  ASSERT_TRUE(waitUntil([&] { return !chat.pollInFlight(); }));
  EXPECT_EQ(chat.pollFailures(), 0);

  // The room that failed to open loads on the container's next attempt.
  // The clock moves on only while no attempt runs: moving it on every turn of the wait would
  // set off a refresh of every list each time, and on a loaded machine that queue of
  // requests alone runs past the time-outs.
  ASSERT_TRUE(waitUntil(
      [&] {
        if (!second.isLoading()) clock.advance(NotifierBase::retryDelay(second.failedBuilds()));
        return second.hasValue() && !second.hasError() && !second.isLoading();
      },
      kSettleMs));

  ASSERT_TRUE(settle(rooms.refresh()).ok);
  ASSERT_TRUE(settledWithValue(rooms));
  EXPECT_EQ(rooms.value()->size(), 2);
  ASSERT_TRUE(settle(voiceRooms.refresh()).ok);
  ASSERT_TRUE(settledWithValue(voiceRooms));
  EXPECT_EQ(voiceRooms.value()->size(), 1);
  ASSERT_TRUE(settle(notifications.refresh()).ok);
  ASSERT_TRUE(settledWithValue(notifications));
  EXPECT_TRUE(std::any_of(
      notifications.value()->items.begin(), notifications.value()->items.end(),
      [](const AppNotification &n) { return n.body == QStringLiteral("во время сбоя"); }));
  EXPECT_EQ(auth.unreadNotifications(), notifications.value()->unread);
  EXPECT_TRUE(auth.signedIn());
}

// A long paste whose upload the service stops reading: the send time-out ends it (not the
// service's refusal, which never comes), the bubble is kept, and the client goes on.
TEST_F(FaultTest, AnUploadTheServiceStopsReadingEndsInTheSendTimeout) {
  // Only the send time-out is short: the upload must end in it, not in waiting for an answer.
  start({.connect = kTimeouts.connect, .send = kTimeouts.send, .receive = 10min});
  ChatController &chat = signInAndOpen(room);
  // Far more than the socket buffers on both sides take in.
  const QString paste(8 * 1024 * 1024, QChar(u'ж'));
  proxy->setFault(Fault::StallRequest, "POST", "/messages");
  ASSERT_TRUE(settle(chat.send(paste)).ok);
  ASSERT_TRUE(waitUntil(
      [&] { return find(chat, [](const ChatMessage &m) { return m.isFailed(); }); }, kSettleMs))
      << "the upload did not end";
  const ChatMessage failed = *find(chat, [](const ChatMessage &m) { return m.isFailed(); });
  EXPECT_EQ(failed.error, texts::kTimeout);
  EXPECT_EQ(cachedStatuses(paste), QStringList{QStringLiteral("sending")});

  proxy->clearFaults();
  // Sent again, it reaches the service, whose own refusal the member now reads.
  ASSERT_TRUE(settle(chat.retry(failed)).ok);
  ASSERT_TRUE(waitUntil(
      [&] { return find(chat, [](const ChatMessage &m) { return m.isFailed(); }); }, kSettleMs));
  EXPECT_EQ(find(chat, [](const ChatMessage &m) { return m.isFailed(); })->error,
            QStringLiteral("Тело запроса больше 1 МиБ."));
  ASSERT_TRUE(settle(chat.send(QStringLiteral("коротко"))).ok);
  EXPECT_TRUE(waitUntil([&] { return sentWithBody(chat, QStringLiteral("коротко")) != nullptr; },
                        kSettleMs));
  EXPECT_EQ(countOnService(server, anna, room, paste), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, ServiceFault, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                           return std::string(info.param.name);
                         });

// A post the service stored whose answer never made it back: the failed bubble gives way to
// the copy the next poll brings, and retrying the old bubble posts nothing.
TEST_F(FaultTest, APostWhoseAnswerIsLostIsShownOnceAndNeverPostedTwice) {
  ChatController &chat = signInAndOpen(room);
  ASSERT_TRUE(waitUntil([&] { return chat.pollingActive() && !chat.pollInFlight(); }));
  for (const Fault fault : {Fault::TruncatedJson, Fault::ResetMidAnswer}) {
    const QString text =
        QStringLiteral("одна копия ") + QString::fromLatin1(FaultProxy::name(fault));
    auto withText = [&](const ChatMessage &m) { return m.body == text; };
    proxy->setFault(fault, "POST", "/messages");
    ASSERT_TRUE(settle(chat.send(text)).ok);
    ASSERT_TRUE(waitUntil(
        [&] {
          return find(chat, [&](const ChatMessage &m) { return withText(m) && m.isFailed(); });
        },
        kSettleMs));
    const ChatMessage failed =
        *find(chat, [&](const ChatMessage &m) { return withText(m) && m.isFailed(); });
    proxy->clearFaults();
    ASSERT_EQ(countOnService(server, anna, room, text), 1) << FaultProxy::name(fault);

    ASSERT_TRUE(waitUntil(
        [&] {
          if (!chat.pollInFlight()) clock.advance(std::chrono::seconds(3));
          return sentWithBody(chat, text) != nullptr;
        },
        kSettleMs));
    QTest::qWait(100);
    int shown = 0;
    for (const ChatMessage &m : chat.value()->messages) shown += withText(m) ? 1 : 0;
    EXPECT_EQ(shown, 1) << FaultProxy::name(fault) << ": the failed bubble stayed beside the copy";
    EXPECT_TRUE(settle(chat.retry(failed)).ok);
    QTest::qWait(300);
    EXPECT_EQ(countOnService(server, anna, room, text), 1) << FaultProxy::name(fault);
  }
}

}  // namespace
}  // namespace hv::test
