#include "state/chat_controller.h"

#include "core/api_exception.h"
#include "core/realtime/reverb_client.h"
#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "devserver.h"
#include "fake_clock.h"
#include "memory_secure_store.h"
#include "scripted_ws_server.h"
#include "state/auth_controller.h"
#include "state/providers.h"
#include "wait.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace hv {
namespace {

using test::DevServer;
using test::waitFor;

// One member's client: its own secure store, cache file and provider container.
class Client {
 public:
  Client(DevServer &server, const DevServer::User &user, QString databasePath,
         Clock *clock = nullptr)
      : user_(user),
        databasePath_(std::move(databasePath)),
        clock_(clock),
        api_(server.apiBaseUrl()) {
    store.values.insert(SecureKeys::kAuthToken, user.token);
    start();
  }

  void start() {
    ProvidersOptions options;
    options.apiBaseUrl = api_;
    options.databasePath = databasePath_;
    options.secureStore = &store;
    options.clock = clock_;
    providers = std::make_unique<Providers>(options);
    AuthController &auth = providers->authController();
    if (!waitFor([&] { return auth.value() && !auth.isLoading(); }, 20000)) {
      throw std::runtime_error("sign-in state not loaded");
    }
  }
  // The API client does not resume requests it drops when it ends, so the background work
  // (read marks, room list refreshes) is let finish first, except where a stop mid-request
  // is the point.
  ~Client() {
    if (providers) QTest::qWait(250);
  }
  void stop() { providers.reset(); }

  // The room's holder once its first state is there.
  ChatController &open(const QString &room) {
    ChatController &chat = providers->chatController(room);
    if (!waitFor([&] { return chat.value() && !chat.isLoading(); }, 20000)) {
      throw std::runtime_error("room did not load: " + chat.errorMessage().toStdString());
    }
    return chat;
  }

  test::MemorySecureStore store;
  std::unique_ptr<Providers> providers;

 private:
  DevServer::User user_;
  QString databasePath_;
  Clock *clock_;
  QString api_;
};

const ChatMessage *findMessage(const ChatController &chat,
                               const std::function<bool(const ChatMessage &)> &pred) {
  if (!chat.value()) return nullptr;
  for (const ChatMessage &m : chat.value()->messages) {
    if (pred(m)) return &m;
  }
  return nullptr;
}

const ChatMessage *withBody(const ChatController &chat, const QString &body) {
  return findMessage(chat, [&](const ChatMessage &m) { return m.body == body; });
}

int countWhere(const ChatController &chat, const std::function<bool(const ChatMessage &)> &pred) {
  int n = 0;
  if (chat.value()) {
    for (const ChatMessage &m : chat.value()->messages) n += pred(m) ? 1 : 0;
  }
  return n;
}

QList<CachedMessage> cachedRows(const QString &path, const QString &room) {
  AppDatabase db(path);
  return test::wait(db.messagesForRoom(room));
}

Json body(const char *text) { return Json{{"body", text}}; }

class ChatControllerTest : public ::testing::Test {
 protected:
  QString dbPath(const QString &name) { return dir.filePath(name + QStringLiteral(".sqlite")); }

  // A room owned by Анна with Борис as a member.
  void makeRoom(DevServer &server, bool e2e = false) {
    anna = server.createUser(QStringLiteral("Анна"));
    boris = server.createUser(QStringLiteral("Борис"));
    room = QString::fromStdString(
        server.createRoom(anna, QStringLiteral("Комната"), e2e).at("public_id").get<std::string>());
    server.setRoomRole(room, boris.id, QStringLiteral("member"));
  }

  QTemporaryDir dir;
  DevServer::User anna;
  DevServer::User boris;
  QString room;
};

TEST_F(ChatControllerTest, BuildWhileSignedOutFailsWith401) {
  DevServer server;
  test::MemorySecureStore store;
  ProvidersOptions options;
  options.apiBaseUrl = server.apiBaseUrl();
  options.databasePath = dbPath("signed-out");
  options.secureStore = &store;
  Providers providers(options);
  ChatController &chat = providers.chatController(QStringLiteral("any"));
  ASSERT_TRUE(waitFor([&] { return chat.hasError(); }));
  try {
    std::rethrow_exception(chat.state().error());
  } catch (const ApiException &e) {
    EXPECT_EQ(e.statusCode(), 401);
    EXPECT_EQ(e.message(), "Требуется вход в клуб.");
  }
}

TEST_F(ChatControllerTest, OpensFromCacheMergedWithTheNewestPage) {
  DevServer server;
  makeRoom(server);
  const qint64 first = server.postMessage(boris, room, body("первое")).at("id").get<qint64>();
  const qint64 second = server.postMessage(boris, room, body("второе")).at("id").get<qint64>();

  // Cached from an earlier run: an older copy of the second message and one the page no
  // longer holds.
  ChatMessage stale;
  stale.id = second;
  stale.roomPublicId = room;
  stale.userId = boris.id;
  stale.body = QStringLiteral("устаревшее");
  stale.createdAt = QDateTime::currentDateTime().addSecs(-30);
  ChatMessage gone = stale;
  gone.id = 900000;
  gone.body = QStringLiteral("из кэша");
  gone.createdAt = QDateTime::currentDateTime().addSecs(-3600);
  {
    AppDatabase db(dbPath("anna"));
    test::wait(db.upsertMessages({stale, gone}));
  }

  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  const ChatState &state = *chat.value();
  EXPECT_EQ(state.room.name, "Комната");
  EXPECT_EQ(state.members.size(), 2);
  EXPECT_TRUE(state.canModerate);
  EXPECT_TRUE(state.e2eUnlocked);
  EXPECT_FALSE(state.e2eKeySaved);
  EXPECT_FALSE(state.hasMore);
  ASSERT_EQ(state.messages.size(), 3);
  EXPECT_EQ(state.messages[0].body, "из кэша");
  EXPECT_FALSE(state.messages[0].canDelete);  // cached rows allow nothing
  EXPECT_EQ(state.messages[1].id, first);
  EXPECT_EQ(state.messages[2].body, "второе");  // the page wins over the cache
  EXPECT_EQ(chat.messagesModel()->rowCount(), 3);

  // Realtime takes over; nothing polls.
  ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }));
  EXPECT_FALSE(chat.pollingActive());
  // The page went to the cache.
  const QList<CachedMessage> rows = cachedRows(dbPath("anna"), room);
  EXPECT_EQ(rows.size(), 3);
  // The room was marked read for Анна.
  EXPECT_TRUE(waitFor([&] {
    const auto rooms = server.call("GET", "/communication/rooms", anna.token).body.at("data");
    return rooms.size() == 1 && rooms[0].value("unread_count", -1) == 0;
  }));
}

TEST_F(ChatControllerTest, LiveMessagesFromAnotherMemberOverRealtime) {
  DevServer server;
  makeRoom(server);
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }));

  const qint64 id = server.postMessage(boris, room, body("живое")).at("id").get<qint64>();
  ASSERT_TRUE(waitFor([&] { return withBody(chat, "живое") != nullptr; }));
  const ChatMessage &m = *withBody(chat, "живое");
  EXPECT_EQ(m.id, id);
  EXPECT_FALSE(m.canEdit);   // not Анна's
  EXPECT_TRUE(m.canDelete);  // Анна moderates her room
  EXPECT_FALSE(chat.pollingActive());
  EXPECT_TRUE(waitFor([&] {
    const auto rooms = server.call("GET", "/communication/rooms", anna.token).body.at("data");
    return rooms[0].value("unread_count", -1) == 0;
  }));
  EXPECT_TRUE(waitFor([&] { return cachedRows(dbPath("anna"), room).size() == 1; }));
}

TEST_F(ChatControllerTest, PollsWhenRealtimeIsDisabledWithBackOffAndRecovery) {
  DevServer server(DevServer::Options{.realtime = false, .extraArguments = {}});
  makeRoom(server);
  test::FakeClock clock;
  Client client(server, anna, dbPath("anna"), &clock);
  ChatController &chat = client.open(room);
  auto pollDone = [&] { return waitFor([&] { return !chat.pollInFlight(); }); };

  // Realtime off: status false and an immediate poll, then one every 3 s.
  ASSERT_TRUE(pollDone());
  ASSERT_TRUE(waitFor([&] { return chat.pollingActive() && clock.activeTimers() == 1; }));
  EXPECT_FALSE(chat.realtimeConnected());
  EXPECT_EQ(clock.starts.back().count(), 3000);

  server.postMessage(boris, room, body("опрос"));
  ASSERT_TRUE(clock.fireNext());
  ASSERT_TRUE(pollDone());
  EXPECT_NE(withBody(chat, "опрос"), nullptr);
  EXPECT_EQ(clock.starts.back().count(), 3000);

  // Failing polls: Анна loses her access for a while.
  server.admin("POST", QStringLiteral("/users/%1/access").arg(anna.id), Json{{"granted", false}});
  for (qint64 expected : {6000, 12000, 24000, 24000}) {
    ASSERT_TRUE(clock.fireNext());
    ASSERT_TRUE(pollDone());
    EXPECT_EQ(clock.starts.back().count(), expected);
  }
  EXPECT_EQ(chat.pollFailures(), 4);
  server.grantAccess(anna.id);
  server.postMessage(boris, room, body("снова"));
  ASSERT_TRUE(clock.fireNext());
  ASSERT_TRUE(pollDone());
  EXPECT_EQ(chat.pollFailures(), 0);
  EXPECT_EQ(clock.starts.back().count(), 3000);
  EXPECT_NE(withBody(chat, "снова"), nullptr);

  // Hidden: no timer, nothing polls. Shown again: a poll at once.
  chat.onApplicationStateChanged(Qt::ApplicationHidden);
  EXPECT_FALSE(chat.pollingActive());
  EXPECT_EQ(clock.activeTimers(), 0);
  server.postMessage(boris, room, body("после паузы"));
  chat.onApplicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(chat.pollInFlight());
  ASSERT_TRUE(pollDone());
  EXPECT_NE(withBody(chat, "после паузы"), nullptr);
  // Inactive (the window lost the focus) pauses as well.
  chat.onApplicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(chat.pollingActive());
  EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(ChatControllerTest, FallsBackToPollingWhenRealtimeDropsOrIsRefused) {
  DevServer server;
  makeRoom(server);
  test::FakeClock clock;  // polls only; the realtime client reconnects on real time
  Client client(server, anna, dbPath("anna"), &clock);
  ChatController &chat = client.open(room);
  ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }));
  EXPECT_FALSE(chat.pollingActive());
  EXPECT_EQ(clock.activeTimers(), 0);

  // The socket drops: status false and a poll at once; the reconnect brings realtime back.
  auto *socket = chat.realtimeClient()->findChild<QWebSocket *>();
  ASSERT_NE(socket, nullptr);
  socket->abort();
  ASSERT_TRUE(waitFor([&] { return !chat.realtimeConnected(); }));
  EXPECT_TRUE(chat.pollingActive());
  ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }, 10000));
  EXPECT_FALSE(chat.pollingActive());
  EXPECT_TRUE(waitFor([&] { return !chat.pollInFlight(); }));
  EXPECT_EQ(clock.activeTimers(), 0);

  // The server reports an error on the channel: polling again, and messages still arrive.
  chat.realtimeClient()->handleFrame(R"({"event":"pusher:error","data":{"code":4009}})", true);
  EXPECT_FALSE(chat.realtimeConnected());
  EXPECT_TRUE(chat.pollingActive());
  ASSERT_TRUE(waitFor([&] { return !chat.pollInFlight(); }));
  server.postMessage(boris, room, body("после ошибки"));
  ASSERT_TRUE(waitFor([&] { return withBody(chat, "после ошибки") != nullptr; }));
}

TEST_F(ChatControllerTest, LoadOlderPagesBackUntilTheStart) {
  DevServer server;
  makeRoom(server);
  for (int i = 1; i <= 120; ++i) {
    server.postMessage(boris, room, Json{{"body", "m" + std::to_string(i)}});
  }
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  EXPECT_EQ(chat.value()->messages.size(), 50);
  EXPECT_TRUE(chat.value()->hasMore);

  test::wait(chat.loadOlder());
  EXPECT_EQ(chat.value()->messages.size(), 100);
  EXPECT_TRUE(chat.value()->hasMore);
  EXPECT_FALSE(chat.value()->loadingOlder);
  test::wait(chat.loadOlder());
  const ChatState &state = *chat.value();
  ASSERT_EQ(state.messages.size(), 120);
  EXPECT_FALSE(state.hasMore);
  EXPECT_EQ(state.messages[0].body, "m1");
  EXPECT_EQ(state.messages[119].body, "m120");
  for (int i = 1; i < 120; ++i) EXPECT_LT(*state.messages[i - 1].id, *state.messages[i].id);
  EXPECT_EQ(chat.messagesModel()->rowCount(), 120);
  test::wait(chat.loadOlder());  // nothing more to fetch
  EXPECT_EQ(chat.value()->messages.size(), 120);
}

TEST_F(ChatControllerTest, TypingIsThrottledAndShownToTheOtherMember) {
  DevServer server;
  makeRoom(server);
  test::FakeClock annaClock;
  test::FakeClock borisClock;
  Client annaClient(server, anna, dbPath("anna"), &annaClock);
  Client borisClient(server, boris, dbPath("boris"), &borisClock);
  ChatController &annaChat = annaClient.open(room);
  ChatController &borisChat = borisClient.open(room);
  ASSERT_TRUE(
      waitFor([&] { return annaChat.realtimeConnected() && borisChat.realtimeConnected(); }));

  std::vector<qint64> sent;
  QObject::connect(&annaChat, &ChatController::typingSignalled,
                   [&] { sent.push_back(annaClock.elapsed().count()); });
  const qint64 start = annaClock.elapsed().count();
  for (int t = 0; t <= 5000; t += 100) {
    annaChat.notifyTyping();
    annaClock.advance(std::chrono::milliseconds(100));
  }
  for (qint64 &s : sent) s -= start;
  EXPECT_EQ(sent, (std::vector<qint64>{1200, 3000, 4800}));

  ASSERT_TRUE(waitFor([&] { return borisChat.typingName() == "Анна"; }));
  QTest::qWait(300);  // the later signals arrive too
  borisClock.advance(std::chrono::milliseconds(2900));
  EXPECT_EQ(borisChat.typingName(), "Анна");
  borisClock.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(borisChat.typingName().isEmpty());
  EXPECT_TRUE(annaChat.typingName().isEmpty());  // one's own typing is never shown
}

TEST_F(ChatControllerTest, SendShowsSendingThenTheServiceCopy) {
  DevServer server;
  makeRoom(server);
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);

  for (const char *blank : {"", "   \n\t "}) {
    try {
      test::wait(chat.send(QString::fromUtf8(blank)));
      ADD_FAILURE() << "blank text was sent";
    } catch (const ApiException &e) {
      EXPECT_EQ(e.statusCode(), 422);
      EXPECT_EQ(e.message(), "Пустое сообщение отправить нельзя.");
    }
  }

  test::wait(chat.send(QStringLiteral("  привет  ")));
  const ChatMessage &optimistic = chat.value()->messages.last();
  EXPECT_EQ(optimistic.status, "sending");
  EXPECT_EQ(optimistic.body, "привет");
  EXPECT_FALSE(optimistic.id.has_value());
  ASSERT_TRUE(optimistic.localId.has_value());
  EXPECT_EQ(optimistic.localId->size(), 36);
  const QString localId = *optimistic.localId;

  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(chat, "привет");
    return m && m->status == "sent" && m->id;
  }));
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "привет"; }), 1);
  EXPECT_TRUE(withBody(chat, "привет")->canEdit);
  // The cache holds the service's copy only.
  ASSERT_TRUE(waitFor([&] {
    const auto rows = cachedRows(dbPath("anna"), room);
    return rows.size() == 1 && rows[0].localId.startsWith("server-");
  }));
  // The service has the trimmed text.
  const Json page =
      server.call("GET", QStringLiteral("/communication/rooms/%1/messages").arg(room), anna.token)
          .body;
  EXPECT_EQ(page.at("data")[0].at("body"), "привет");
  (void)localId;
}

TEST_F(ChatControllerTest, RefusedSendTurnsFailedWithTheServiceTextAndRetrySends) {
  DevServer server;
  makeRoom(server);
  Client annaClient(server, anna, dbPath("anna"));
  Client borisClient(server, boris, dbPath("boris"));
  ChatController &annaChat = annaClient.open(room);
  ChatController &borisChat = borisClient.open(room);

  test::wait(annaChat.muteMember(boris.id));
  const auto refused =
      server.call("POST", QStringLiteral("/communication/rooms/%1/messages").arg(room), boris.token,
                  body("проба"));
  ASSERT_EQ(refused.status, 403);
  const QString serviceText = QString::fromStdString(refused.body.at("message").get<std::string>());

  test::wait(borisChat.send(QStringLiteral("не пройдёт")));
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(borisChat, "не пройдёт");
    return m && m->isFailed();
  }));
  const ChatMessage failed = *withBody(borisChat, "не пройдёт");
  EXPECT_EQ(failed.error, serviceText);

  test::wait(annaChat.unmuteMember(boris.id));
  test::wait(borisChat.retry(failed));
  EXPECT_EQ(
      countWhere(borisChat, [&](const ChatMessage &m) { return m.localId == failed.localId; }), 0);
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(borisChat, "не пройдёт");
    return m && m->status == "sent" && m->id;
  }));
  EXPECT_EQ(countWhere(borisChat, [](const ChatMessage &m) { return m.body == "не пройдёт"; }), 1);
  EXPECT_TRUE(waitFor([&] { return withBody(annaChat, "не пройдёт") != nullptr; }));
}

TEST_F(ChatControllerTest, EditAndDeleteReachTheOtherMember) {
  DevServer server;
  makeRoom(server);
  Client annaClient(server, anna, dbPath("anna"));
  Client borisClient(server, boris, dbPath("boris"));
  ChatController &annaChat = annaClient.open(room);
  ChatController &borisChat = borisClient.open(room);
  ASSERT_TRUE(
      waitFor([&] { return annaChat.realtimeConnected() && borisChat.realtimeConnected(); }));

  server.postMessage(boris, room, body("до"));
  test::wait(annaChat.send(QStringLiteral("черновик")));
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(annaChat, "черновик");
    return m && m->id && withBody(borisChat, "черновик") && withBody(annaChat, "до");
  }));
  const ChatMessage mine = *withBody(annaChat, "черновик");
  const int position = int(std::distance(
      annaChat.value()->messages.begin(),
      std::find(annaChat.value()->messages.begin(), annaChat.value()->messages.end(), mine)));

  test::wait(annaChat.editMessage(mine, QStringLiteral(" исправлено ")));
  const ChatMessage &edited = annaChat.value()->messages[position];
  EXPECT_EQ(edited.id, mine.id);
  EXPECT_EQ(edited.body, "исправлено");
  EXPECT_TRUE(edited.editedAt.has_value());
  ASSERT_TRUE(waitFor([&] { return withBody(borisChat, "исправлено") != nullptr; }));
  EXPECT_EQ(withBody(borisChat, "черновик"), nullptr);

  test::wait(annaChat.deleteMessage(edited));
  EXPECT_EQ(withBody(annaChat, "исправлено"), nullptr);
  ASSERT_TRUE(waitFor([&] { return withBody(borisChat, "исправлено") == nullptr; }));
  EXPECT_NE(withBody(borisChat, "до"), nullptr);
  for (const auto &row : cachedRows(dbPath("anna"), room)) EXPECT_NE(row.serverId, mine.id);
  ASSERT_TRUE(waitFor([&] {
    for (const auto &row : cachedRows(dbPath("boris"), room)) {
      if (row.serverId == mine.id) return false;
    }
    return true;
  }));

  // Deleting a message the service never confirmed does nothing.
  ChatMessage unconfirmed;
  unconfirmed.localId = QStringLiteral("local-only");
  test::wait(annaChat.deleteMessage(unconfirmed));
}

TEST_F(ChatControllerTest, ModeratorMutesKicksAndBans) {
  DevServer server;
  makeRoom(server);
  const auto vera = server.createUser(QStringLiteral("Вера"));
  server.setRoomRole(room, vera.id, QStringLiteral("member"));
  Client annaClient(server, anna, dbPath("anna"));
  Client borisClient(server, boris, dbPath("boris"));
  ChatController &chat = annaClient.open(room);
  ChatController &borisChat = borisClient.open(room);
  EXPECT_FALSE(borisChat.canModerate());

  auto member = [&](qint64 id) -> const RoomMember * {
    for (const RoomMember &m : chat.value()->members) {
      if (m.id == id) return &m;
    }
    return nullptr;
  };
  ASSERT_EQ(chat.value()->members.size(), 3);

  test::wait(chat.muteMember(boris.id));
  ASSERT_NE(member(boris.id), nullptr);
  EXPECT_TRUE(member(boris.id)->mutedUntil.has_value());
  test::wait(chat.unmuteMember(boris.id));
  EXPECT_FALSE(member(boris.id)->mutedUntil.has_value());

  // A plain member may not moderate: the service's refusal reaches the caller.
  try {
    test::wait(borisChat.kickMember(vera.id));
    ADD_FAILURE() << "a member kicked another";
  } catch (const ApiException &e) {
    EXPECT_EQ(e.statusCode(), 403);
  }

  test::wait(chat.kickMember(vera.id));
  EXPECT_EQ(member(vera.id), nullptr);
  test::wait(chat.banMember(boris.id));
  EXPECT_EQ(member(boris.id), nullptr);
  EXPECT_EQ(chat.value()->members.size(), 1);
}

TEST_F(ChatControllerTest, EndToEndRoomRelaysOnlyTheEnvelope) {
  DevServer server;
  makeRoom(server, /*e2e=*/true);
  const auto vera = server.createUser(QStringLiteral("Вера"));
  server.setRoomRole(room, vera.id, QStringLiteral("member"));
  const QString passphrase = QStringLiteral("общий-ключ-комнаты");

  Client annaClient(server, anna, dbPath("anna"));
  ChatController &annaChat = annaClient.open(room);
  EXPECT_FALSE(annaChat.e2eUnlocked());
  EXPECT_FALSE(annaChat.e2eKeySaved());
  try {
    test::wait(annaChat.send(QStringLiteral("рано")));
    ADD_FAILURE() << "sent without a key";
  } catch (const ApiException &e) {
    EXPECT_EQ(e.message(), "Сначала разблокируйте ключ E2E-комнаты.");
    EXPECT_EQ(e.statusCode(), 403);
  }
  try {
    test::wait(annaChat.setE2eKey(QStringLiteral("1234567")));
    ADD_FAILURE() << "a seven-character key was taken";
  } catch (const ApiException &e) {
    EXPECT_EQ(e.message(), "Ключ E2E должен быть не короче 8 символов.");
  }
  test::wait(annaChat.setE2eKey(passphrase));
  EXPECT_TRUE(annaChat.e2eUnlocked());
  EXPECT_TRUE(annaChat.e2eKeySaved());
  EXPECT_EQ(annaClient.store.values.value(SecureKeys::e2eKey(room)), passphrase);

  test::wait(annaChat.send(QStringLiteral("секрет")));
  const ChatMessage optimistic = annaChat.value()->messages.last();
  EXPECT_TRUE(optimistic.isE2e);
  EXPECT_FALSE(optimistic.body.has_value());
  ASSERT_TRUE(optimistic.payload.has_value());
  EXPECT_EQ(test::wait(annaChat.decrypt(optimistic)), "секрет");
  ASSERT_TRUE(waitFor([&] {
    return countWhere(annaChat, [](const ChatMessage &m) { return m.isE2e && m.id; }) == 1;
  }));
  EXPECT_EQ(countWhere(annaChat, [](const ChatMessage &m) { return m.isE2e; }), 1);

  // The service holds the envelope and no text.
  const Json stored =
      server.call("GET", QStringLiteral("/communication/rooms/%1/messages").arg(room), anna.token)
          .body.at("data")[0];
  EXPECT_TRUE(!stored.contains("body") || stored.at("body").is_null());
  EXPECT_EQ(stored.at("payload").at("alg"), "A256GCM");
  EXPECT_EQ(dumpJson(stored).indexOf("секрет"), -1);

  // Борис has the same passphrase stored: he reads it. Вера's is another: she reads nothing.
  Client borisClient(server, boris, dbPath("boris"));
  borisClient.store.values.insert(SecureKeys::e2eKey(room), passphrase);
  ChatController &borisChat = borisClient.open(room);
  EXPECT_TRUE(borisChat.e2eUnlocked());
  EXPECT_TRUE(borisChat.e2eKeySaved());
  ASSERT_EQ(borisChat.value()->messages.size(), 1);
  const ChatMessage received = borisChat.value()->messages[0];
  EXPECT_EQ(test::wait(borisChat.decrypt(received)), "секрет");
  EXPECT_EQ(test::wait(borisChat.decrypt(received)), "секрет");  // from the cache
  // The list model shows the text once its row is decrypted.
  ChatMessagesModel *model = borisChat.messagesModel();
  borisChat.decryptRow(0);
  EXPECT_TRUE(waitFor([&] {
    return model->data(model->index(0), ChatMessagesModel::TextRole).toString() == "секрет";
  }));

  Client veraClient(server, vera, dbPath("vera"));
  ChatController &veraChat = veraClient.open(room);
  test::wait(veraChat.setE2eKey(QStringLiteral("другой-ключ")));
  EXPECT_FALSE(test::wait(veraChat.decrypt(veraChat.value()->messages[0])).has_value());

  test::wait(borisChat.forgetE2eKey());
  EXPECT_FALSE(borisChat.e2eUnlocked());
  EXPECT_FALSE(borisChat.e2eKeySaved());
  EXPECT_FALSE(borisClient.store.values.contains(SecureKeys::e2eKey(room)));
  EXPECT_FALSE(test::wait(borisChat.decrypt(received)).has_value());

  const QString generated = test::wait(veraChat.generateE2eKey());
  EXPECT_EQ(generated.size(), 43);
  EXPECT_EQ(veraClient.store.values.value(SecureKeys::e2eKey(room)), generated);
}

// The service answers the post after the realtime copy has already replaced the optimistic
// message: the answer must not add a second bubble.
TEST_F(ChatControllerTest, AnswerAfterTheRealtimeCopyShowsTheMessageOnce) {
  DevServer server;
  makeRoom(server);
  const qint64 last = server.postMessage(boris, room, body("раньше")).at("id").get<qint64>();
  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  ASSERT_TRUE(waitFor([&] { return chat.realtimeConnected(); }));

  test::wait(chat.send(QStringLiteral("дважды?")));
  // Before the answer is read, the channel delivers the service's copy.
  const Json copy{
      {"id", last + 1},
      {"user", Json{{"id", anna.id}, {"name", "Анна"}}},
      {"user_id", anna.id},
      {"body", "дважды?"},
      {"created_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()}};
  chat.realtimeClient()->handleFrame(
      dumpJson(Json{{"event", "message.sent"},
                    {"channel", "private-chat.room." + room.toStdString()},
                    {"data", dumpJson(copy).toStdString()}}),
      true);
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.isPending(); }), 0);
  EXPECT_EQ(withBody(chat, "дважды?")->id, last + 1);

  ASSERT_TRUE(waitFor([&] {
    return findMessage(chat, [](const ChatMessage &m) { return m.canEdit && m.id; }) != nullptr &&
           cachedRows(dbPath("anna"), room).size() == 2;
  }));
  QTest::qWait(300);
  EXPECT_EQ(countWhere(chat, [&](const ChatMessage &m) { return m.id == last + 1; }), 1);
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "дважды?"; }), 1);
}

// A run that stopped between storing a message and posting it leaves a "sending" row.
TEST_F(ChatControllerTest, AMessageLeftSendingByAnEarlierRunCanBeRetried) {
  DevServer server;
  makeRoom(server);
  auto orphan = [&](const QString &localId, const QString &text) {
    ChatMessage m;
    m.localId = localId;
    m.roomPublicId = room;
    m.userId = anna.id;
    m.userName = QStringLiteral("Анна");
    m.body = text;
    m.createdAt = QDateTime::currentDateTime();
    m.status = message_status::kSending;
    return m;
  };
  {
    AppDatabase db(dbPath("anna"));
    test::wait(db.upsertMessages({orphan("lost-1", "потерянное"), orphan("lost-2", "дошедшее")}));
  }
  // The second one did reach the service before the run ended.
  server.postMessage(anna, room, body("дошедшее"));

  Client client(server, anna, dbPath("anna"));
  ChatController &chat = client.open(room);
  const ChatMessage *lost = withBody(chat, "потерянное");
  ASSERT_NE(lost, nullptr);
  EXPECT_TRUE(lost->isFailed());
  EXPECT_EQ(lost->error, "Не отправлено");
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "дошедшее"; }), 1);
  EXPECT_TRUE(withBody(chat, "дошедшее")->id.has_value());

  const ChatMessage failed = *lost;
  test::wait(chat.retry(failed));
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(chat, "потерянное");
    return m && m->id && m->status == "sent";
  }));
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "потерянное"; }), 1);
  ASSERT_TRUE(waitFor([&] {
    const auto rows = cachedRows(dbPath("anna"), room);
    return std::none_of(rows.begin(), rows.end(),
                        [](const CachedMessage &r) { return r.localId.startsWith("lost-"); });
  }));
}

TEST_F(ChatControllerTest, AClientStoppedMidSendShowsTheMessageOnceAfterRestart) {
  DevServer server;
  makeRoom(server);
  Client client(server, anna, dbPath("anna"));
  {
    ChatController &chat = client.open(room);
    test::wait(chat.send(QStringLiteral("на лету")));
    EXPECT_TRUE(chat.value()->messages.last().isPending());
  }
  client.stop();  // while the post is under way
  QTest::qWait(200);

  client.start();
  ChatController &chat = client.open(room);
  ASSERT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "на лету"; }), 1);
  const ChatMessage restored = *withBody(chat, "на лету");
  // Either the post was lost (failed, to be retried) or it reached the service (its copy).
  if (restored.isFailed()) {
    EXPECT_EQ(restored.error, "Не отправлено");
    test::wait(chat.retry(restored));
  } else {
    EXPECT_TRUE(restored.id.has_value());
  }
  ASSERT_TRUE(waitFor([&] {
    const ChatMessage *m = withBody(chat, "на лету");
    return m && m->id && m->status == "sent";
  }));
  EXPECT_EQ(countWhere(chat, [](const ChatMessage &m) { return m.body == "на лету"; }), 1);
  const Json page =
      server.call("GET", QStringLiteral("/communication/rooms/%1/messages").arg(room), anna.token)
          .body;
  EXPECT_EQ(page.at("data").size(), 1u);
}

}  // namespace
}  // namespace hv
