// One run of the client for the durability tests: the real provider container against the
// service and a cache file, with the real keyring. The test starts it, reads what it prints
// on stdout (one fact per line) and may kill it at any point.
//
//   hv_crash_child send    --api URL --db PATH --room ID --text T [--email E --password P]
//                          [--first T]  sends T (after sending --first and seeing it confirmed)
//                          and stays up, printing "stored <local id>" once T is in the cache
//   hv_crash_child chatter --api URL --db PATH --room ID --text PREFIX --count N
//                          sends N numbered messages one after the other, then ends
//   hv_crash_child pages   --db PATH --room ID --text PREFIX [--count N]
//                          stores pages of 50 messages, printing "page <k>" after each
//   hv_crash_child secrets --api URL --room ID --voice-room ID --email E --password P
//                          --passphrase S --voice-key K
//                          signs in, unlocks the room, sends into it, stores a voice key,
//                          and prints every error text the client produced ("error: ...")
#include "core/api_exception.h"
#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/providers.h"
#include "test_providers.h"
#include "wait.h"

#include <QCoreApplication>
#include <QMap>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace {

using namespace hv;

QMap<QString, QString> options;

QString option(const char *name) { return options.value(QString::fromLatin1(name)); }

void say(const QString &line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Longer than a test's own limit: the child runs beside the test on a loaded machine.
constexpr int kLimitMs = 30000;

template <typename T>
T await(QCoro::Task<T> task) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr failure;
  bool done = false;
  auto runner = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result.emplace(true);
      } else {
        result.emplace(co_await std::move(task));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  };
  auto running = runner();
  if (!test::waitUntil([&] { return done; }, 120000)) throw std::runtime_error("operation hung");
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// What a failure tells the member: the ApiException text, else the type's own text.
QString failureText(const std::exception_ptr &failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException &e) {  // a SecureStoreError too
    return e.message();
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown failure");
  }
}

std::unique_ptr<Providers> makeProviders(bool withDatabasePath = true) {
  test::TestProviders providers(option("api"));
  if (withDatabasePath) providers.database(option("db"));
  return providers.make();
}

AuthController &signIn(Providers &providers) {
  AuthController &auth = providers.authController();
  if (!test::waitUntil([&] { return auth.value() && !auth.isLoading(); }, kLimitMs)) {
    throw std::runtime_error("sign-in state did not load");
  }
  if (!option("email").isEmpty() && !auth.signedIn()) {
    await(auth.login(option("email"), option("password")));
  }
  if (!auth.signedIn()) throw std::runtime_error("not signed in");
  return auth;
}

ChatController &openRoom(Providers &providers, const QString &room) {
  ChatController &chat = providers.chatController(room);
  if (!test::waitUntil([&] { return chat.value() && !chat.isLoading(); }, kLimitMs)) {
    throw std::runtime_error("room did not load: " + chat.errorMessage().toStdString());
  }
  return chat;
}

bool confirmed(const ChatController &chat, const QString &body) {
  if (!chat.value()) return false;
  for (const ChatMessage &m : chat.value()->messages) {
    if (m.body == body && m.id && m.status == message_status::kSent) return true;
  }
  return false;
}

bool cachedOnServer(Providers &providers, const QString &room, const QString &body) {
  const QList<CachedMessage> rows = await(providers.database().messagesForRoom(room));
  for (const CachedMessage &row : rows) {
    if (row.body == body && row.serverId) return true;
  }
  return false;
}

int runSend() {
  auto providers = makeProviders();
  signIn(*providers);
  const QString room = option("room");
  ChatController &chat = openRoom(*providers, room);
  if (const QString first = option("first"); !first.isEmpty()) {
    await(chat.send(first));
    // Confirmed and stored as the service's copy, as any earlier message of the member.
    if (!test::waitUntil(
            [&] { return confirmed(chat, first) && cachedOnServer(*providers, room, first); },
            kLimitMs)) {
      throw std::runtime_error("first message not confirmed");
    }
    say(QStringLiteral("first confirmed"));
  }
  const QString text = option("text");
  await(chat.send(text));
  QString localId;
  for (const ChatMessage &m : chat.value()->messages) {
    if (m.body == text && m.localId && m.isPending()) localId = *m.localId;
  }
  say(QStringLiteral("stored ") + localId);
  // Stays up with the post in flight until the test kills it.
  QTimer::singleShot(120000, qApp, &QCoreApplication::quit);
  return QCoreApplication::exec();
}

int runChatter() {
  auto providers = makeProviders();
  signIn(*providers);
  const QString room = option("room");
  ChatController &chat = openRoom(*providers, room);
  const int count = option("count").toInt();
  for (int i = 0; i < count; ++i) {
    const QString text = option("text") + QString::number(i);
    await(chat.send(text));
    if (!test::waitUntil([&] { return confirmed(chat, text); }, kLimitMs)) {
      say(QStringLiteral("unconfirmed ") + text);
      return 1;
    }
  }
  // Lets the last answers reach the cache before the container closes it.
  if (!test::waitUntil(
          [&] {
            return cachedOnServer(*providers, room, option("text") + QString::number(count - 1));
          },
          kLimitMs)) {
    say(QStringLiteral("last answer not cached"));
    return 1;
  }
  providers.reset();
  say(QStringLiteral("done"));
  return 0;
}

int runPages() {
  AppDatabase database(option("db"));
  const QString room = option("room");
  const QString prefix = option("text");
  const int count = option("count").isEmpty() ? 1000000 : option("count").toInt();
  // Long bodies, so that each page is a transaction that takes a while to write.
  const QString filler(2000, QChar(u'ж'));
  for (int k = 0; k < count; ++k) {
    QList<ChatMessage> page;
    for (int i = 0; i < 50; ++i) {
      ChatMessage m;
      m.localId = QStringLiteral("%1-%2-%3").arg(prefix).arg(k).arg(i);
      m.roomPublicId = room;
      m.userId = 1;
      m.userName = QStringLiteral("Писатель");
      m.body = QStringLiteral("%1 %2 %3 ").arg(prefix).arg(k).arg(i) + filler;
      m.createdAt = QDateTime::currentDateTime();
      m.status = message_status::kSent;
      page.append(m);
    }
    await(database.upsertMessages(page));
    say(QStringLiteral("page %1").arg(k));
  }
  return 0;
}

int runSecrets() {
  // The cache goes where the application puts it: the documents folder of this HOME.
  auto providers = makeProviders(false);
  AuthController &auth = providers->authController();
  if (!test::waitUntil([&] { return auth.value() && !auth.isLoading(); }, kLimitMs)) return 1;
  // A refused sign-in first: its text is one of the process's own errors.
  try {
    await(auth.login(option("email"), option("password") + QStringLiteral("-wrong")));
  } catch (...) {
    say(QStringLiteral("error: ") + failureText(std::current_exception()));
  }
  signIn(*providers);
  const QString room = option("room");
  ChatController &chat = openRoom(*providers, room);
  try {
    await(chat.setE2eKey(QStringLiteral("short")));
  } catch (...) {
    say(QStringLiteral("error: ") + failureText(std::current_exception()));
  }
  await(chat.setE2eKey(option("passphrase")));
  const QString text = QStringLiteral("секретное сообщение");
  await(chat.send(text));
  if (!test::waitUntil(
          [&] {
            for (const ChatMessage &m : chat.value()->messages) {
              if (m.isE2e && m.id) return true;
            }
            return false;
          },
          kLimitMs)) {
    say(QStringLiteral("encrypted message not confirmed"));
    return 1;
  }
  // A post the service refuses: the failed bubble's text.
  await(chat.send(QString(40000, QChar(u'ы'))));
  test::waitUntil(
      [&] {
        for (const ChatMessage &m : chat.value()->messages) {
          if (m.isFailed()) return true;
        }
        return false;
      },
      kLimitMs);
  for (const ChatMessage &m : chat.value()->messages) {
    if (m.error) say(QStringLiteral("error: ") + *m.error);
  }
  await(providers->secureStore().write(SecureKeys::voiceE2eKey(option("voice-room")),
                                       option("voice-key")));
  // A reload of the room from the cache, with the stored passphrase.
  providers.reset();
  providers = makeProviders(false);
  signIn(*providers);
  ChatController &again = openRoom(*providers, room);
  bool opened = false;
  for (const ChatMessage &m : again.value()->messages) {
    if (m.isE2e && m.id && await(again.decrypt(m)) == text) opened = true;
  }
  if (!again.errorMessage().isEmpty()) say(QStringLiteral("error: ") + again.errorMessage());
  providers.reset();
  say(opened ? QStringLiteral("done") : QStringLiteral("not opened after restart"));
  return opened ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2) return 2;
  for (qsizetype i = 2; i + 1 < args.size(); i += 2) {
    options.insert(args[i].mid(2), args[i + 1]);
  }
  const QString mode = args[1];
  try {
    if (mode == u"send") return runSend();
    if (mode == u"chatter") return runChatter();
    if (mode == u"pages") return runPages();
    if (mode == u"secrets") return runSecrets();
  } catch (...) {
    say(QStringLiteral("error: ") + failureText(std::current_exception()));
    return 1;
  }
  return 2;
}
