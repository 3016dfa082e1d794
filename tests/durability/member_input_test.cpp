// Whatever a member types or pastes goes through the chat holder to the service and back,
// and through the cache into the next start: it comes back as written (as far as UTF-8 can
// carry it), or the member gets a clear Russian reason. Never a crash, never a hang.
#include "core/api_exception.h"
#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "devserver.h"
#include "durability_support.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/providers.h"
#include "test_providers.h"
#include "wait.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace hv::test {
namespace {

enum class Expect {
  RoundTrip,      // confirmed by the service and shown as written
  FailedWith,     // the bubble turns failed with the service's text
  RefusedAtOnce,  // send fails before anything is shown
};

struct InputCase {
  const char *name;
  QString text;
  bool e2e;
  Expect expect;
  QString error;  // for FailedWith and RefusedAtOnce
};

QString repeated(const QString &piece, int times) {
  QString out;
  out.reserve(piece.size() * times);
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// What a member could paste from a large file: 10 MB of mixed lines.
QString tenMegabytes() {
  const QString line = QStringLiteral("строка журнала: 2026-12-15 12:00:00 INFO all good ✓\n");
  return repeated(line, int(10 * 1024 * 1024 / line.toUtf8().size()) + 1);
}

// What survives the trip: the trimmed text as UTF-8 carries it.
QString carried(const QString &text) { return QString::fromUtf8(text.trimmed().toUtf8()); }

const QString kTooLong = QStringLiteral("Сообщение не должно быть длиннее 4000 символов.");
const QString kBodyTooLarge = QStringLiteral("Тело запроса больше 1 МиБ.");
const QString kEmpty = QStringLiteral("Пустое сообщение отправить нельзя.");

std::vector<InputCase> cases() {
  const QString family = QStringLiteral("👨‍👩‍👧‍👦");
  const QString flags = QStringLiteral("🇷🇺🇺🇦🇮🇱🏳️‍🌈");
  const QString skins = QStringLiteral("👍🏻👍🏽👍🏿👋🏾");
  return {
      {"cyrillic_4000", QString(4000, QChar(u'ж')), false, Expect::RoundTrip, {}},
      {"cyrillic_4001", QString(4001, QChar(u'ж')), false, Expect::FailedWith, kTooLong},
      {"emoji_4000_code_points", repeated(QStringLiteral("😀"), 4000), false, Expect::RoundTrip, {}},
      {"emoji_sequences",
       family + flags + skins + QStringLiteral(" привет ") + family,
       false,
       Expect::RoundTrip,
       {}},
      {"right_to_left",
       QStringLiteral("שלום עולם مرحبا بالعالم 123 \u202Eтекст\u202C \u200Fконец"),
       false,
       Expect::RoundTrip,
       {}},
      {"combining_marks",
       QStringLiteral("Z") + repeated(QStringLiteral("\u0336\u0301\u0489"), 300),
       false,
       Expect::RoundTrip,
       {}},
      {"zero_width_only",
       QStringLiteral("\u200B\u200C\u200D\u2060\uFEFF"),
       false,
       Expect::RoundTrip,
       {}},
      {"control_characters",
       QStringLiteral("a\u0001b\u0007c\u001B[31mкрасный\u001B[0m\u007Fd\te\u0085f"),
       false,
       Expect::RoundTrip,
       {}},
      {"nul_inside",
       QStringLiteral("до") + QChar(u'\0') + QStringLiteral("после"),
       false,
       Expect::RoundTrip,
       {}},
      {"lone_surrogate",
       QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"),
       false,
       Expect::RoundTrip,
       {}},
      {"line_breaks",
       QStringLiteral("  строка 1\r\n\r\nстрока 2\n\u2028строка 3  "),
       false,
       Expect::RoundTrip,
       {}},
      {"whitespace_only", QStringLiteral("\u00A0 \t\r\n\u3000"), false, Expect::RefusedAtOnce,
       kEmpty},
      {"paste_10mb", tenMegabytes(), false, Expect::FailedWith, kBodyTooLarge},
      {"e2e_cyrillic_5000", QString(5000, QChar(u'ж')), true, Expect::RoundTrip, {}},
      {"e2e_emoji_and_rtl",
       family + QStringLiteral(" שלום \u202Eabc ") + skins,
       true,
       Expect::RoundTrip,
       {}},
      {"e2e_paste_10mb", tenMegabytes(), true, Expect::FailedWith, kBodyTooLarge},
  };
}

class MemberInput : public ::testing::Test {
 protected:
  void SetUp() override {
    anna = server.createUser(QStringLiteral("Анна"));
    plainRoom = server.createRoomId(anna, QStringLiteral("Открытая"), false);
    e2eRoom = server.createRoomId(anna, QStringLiteral("Тайная"), true);
    wait(PlatformSecureStore().write(SecureKeys::kAuthToken, anna.token));
  }

  std::unique_ptr<Providers> start() {
    auto providers = TestProviders(server.apiBaseUrl()).cacheIn(dir).make();
    AuthController &auth = providers->authController();
    EXPECT_TRUE(waitUntil([&] { return auth.value() && !auth.isLoading(); }) && auth.signedIn());
    return providers;
  }

  static ChatController &open(Providers &providers, const QString &room) {
    ChatController &chat = providers.chatController(room);
    if (!waitUntil([&] { return chat.value() && !chat.isLoading(); })) {
      throw std::runtime_error("room did not load: " + chat.errorMessage().toStdString());
    }
    return chat;
  }

  DevServer server;
  QTemporaryDir dir;
  DevServer::User anna;
  QString plainRoom;
  QString e2eRoom;
};

// The text a message shows: its body, or its envelope opened with the room key.
QString shownText(ChatController &chat, const ChatMessage &m) {
  return wait(chat.decrypt(m)).value_or(QStringLiteral("<none>"));
}

TEST_F(MemberInput, ComesBackAsWrittenOrWithAClearReason) {
  const std::vector<InputCase> table = cases();
  QMap<qint64, QString> confirmed;  // message id -> the text it must show
  QSet<qint64> plainIds;            // those stored with their text in the cache
  {
    auto providers = start();
    ChatController &plain = open(*providers, plainRoom);
    ChatController &sealed = open(*providers, e2eRoom);
    wait(sealed.setE2eKey(QStringLiteral("общий ключ комнаты")));
    for (const InputCase &c : table) {
      SCOPED_TRACE(c.name);
      ChatController &chat = c.e2e ? sealed : plain;
      QSet<qint64> before;
      for (const ChatMessage &m : chat.value()->messages) {
        if (m.id) before.insert(*m.id);
      }
      if (c.expect == Expect::RefusedAtOnce) {
        try {
          wait(chat.send(c.text));
          ADD_FAILURE() << "sent";
        } catch (const ApiException &e) {
          EXPECT_EQ(e.message(), c.error);
        }
        continue;
      }
      wait(chat.send(c.text), 120000);
      const ChatMessage optimistic = chat.value()->messages.last();
      ASSERT_TRUE(optimistic.localId && optimistic.isPending());
      // Settled: the bubble failed, or the service's copy took its place.
      ASSERT_TRUE(waitUntil(
          [&] {
            for (const ChatMessage &m : chat.value()->messages) {
              if (m.localId == optimistic.localId) return m.isFailed();
            }
            return true;
          },
          120000));
      if (c.expect == Expect::FailedWith) {
        // Copies: the list is replaced while later steps wait.
        std::optional<ChatMessage> failed;
        for (const ChatMessage &m : chat.value()->messages) {
          if (m.localId == optimistic.localId) failed = m;
        }
        ASSERT_TRUE(failed) << "the service took it";
        EXPECT_EQ(failed->error.value_or(QString()), c.error);
        // Withdrawn, as the member would after reading why.
        wait(providers->database().deleteMessage({.localId = optimistic.localId}));
        continue;
      }
      std::optional<ChatMessage> answer;
      for (const ChatMessage &m : chat.value()->messages) {
        if (m.id && !before.contains(*m.id)) answer = m;
      }
      ASSERT_TRUE(answer) << "not confirmed";
      EXPECT_TRUE(shownText(chat, *answer) == carried(c.text)) << "shown otherwise";
      if (!c.e2e) {
        const QStringList onService = serviceBodies(server, anna, plainRoom);
        EXPECT_TRUE(onService.contains(carried(c.text))) << "the service holds another text";
      }
      confirmed.insert(*answer->id, carried(c.text));
      if (!c.e2e) plainIds.insert(*answer->id);
    }
    QTest::qWait(300);
  }
  // The next start reads them from the cache (and the service's newest page) alike.
  auto providers = start();
  ChatController &plain = open(*providers, plainRoom);
  ChatController &sealed = open(*providers, e2eRoom);
  int seen = 0;
  for (ChatController *chat : {&plain, &sealed}) {
    for (const ChatMessage &m : chat->value()->messages) {
      EXPECT_FALSE(m.isPending() || m.isFailed()) << "a withdrawn message came back";
      if (!m.id || !confirmed.contains(*m.id)) continue;
      ++seen;
      EXPECT_TRUE(shownText(*chat, m) == confirmed.value(*m.id))
          << "message " << *m.id << " changed";
    }
  }
  EXPECT_EQ(seen, confirmed.size());
  const QStringList cachedBodies = selectTexts(dir.filePath(QStringLiteral("halvarn.sqlite")),
                                               QStringLiteral("SELECT body FROM cached_messages"));
  for (qint64 id : plainIds) {
    EXPECT_TRUE(cachedBodies.contains(confirmed.value(id)))
        << "message " << id << " cached otherwise";
  }
  QTest::qWait(300);
}

// The same texts as edits of a message the member wrote before: shown as written, or refused
// with the service's reason while the message keeps its last text; blank text changes nothing.
TEST_F(MemberInput, EditsComeBackAsWrittenOrWithAClearReason) {
  auto providers = start();
  ChatController &plain = open(*providers, plainRoom);
  ChatController &sealed = open(*providers, e2eRoom);
  wait(sealed.setE2eKey(QStringLiteral("общий ключ комнаты")));
  auto ownMessage = [&](ChatController &chat) {
    wait(chat.send(QStringLiteral("исходный текст")));
    std::optional<qint64> id;
    EXPECT_TRUE(waitUntil([&] {
      for (const ChatMessage &m : chat.value()->messages) {
        if (m.id && m.canEdit) id = m.id;
      }
      return id.has_value();
    }));
    return id.value_or(0);
  };
  const qint64 plainId = ownMessage(plain);
  const qint64 sealedId = ownMessage(sealed);
  QMap<qint64, QString> shown{{plainId, QStringLiteral("исходный текст")},
                              {sealedId, QStringLiteral("исходный текст")}};
  auto current = [](ChatController &chat, qint64 id) {
    for (const ChatMessage &m : chat.value()->messages) {
      if (m.id == id) return m;
    }
    throw std::runtime_error("the message left the list");
  };

  for (const InputCase &c : cases()) {
    SCOPED_TRACE(c.name);
    ChatController &chat = c.e2e ? sealed : plain;
    const qint64 id = c.e2e ? sealedId : plainId;
    std::optional<QString> refusal;
    try {
      wait(chat.editMessage(current(chat, id), c.text), 120000);
    } catch (const ApiException &e) {
      refusal = e.message();
    }
    if (c.expect == Expect::FailedWith) {
      EXPECT_EQ(refusal.value_or(QStringLiteral("<edited>")), c.error);
    } else {
      EXPECT_FALSE(refusal.has_value()) << refusal.value_or(QString()).toStdString();
      if (c.expect == Expect::RoundTrip) shown[id] = carried(c.text);
    }
    EXPECT_TRUE(shownText(chat, current(chat, id)) == shown.value(id)) << "shown otherwise";
  }
  // The service holds the last accepted text of the plain message.
  EXPECT_TRUE(serviceBodies(server, anna, plainRoom).contains(shown.value(plainId)));
  QTest::qWait(300);
}

}  // namespace
}  // namespace hv::test
