// Runs against a real Secret Service: the test command starts a private session bus with
// an unlocked keyring (tests/support/with_keyring.sh).
#include "core/storage/secure_store.h"

#include <QCoroTask>
#include <QUuid>

#include "wait.h"

#include <gtest/gtest.h>

using hv::PlatformSecureStore;

namespace {

// The fresh UUID keeps entries apart in a keyring that is real and outlives the test:
// uniqueKey("round") gives "hv.test.round." followed by a new id at each call, so leftovers from
// an aborted run can't be read back.
QString uniqueKey(const char *name) {
  return QStringLiteral("hv.test.%1.%2")
      .arg(name, QUuid::createUuid().toString(QUuid::WithoutBraces));
}

TEST(PlatformSecureStore, RoundTripsAnyText) {
  // HV_EXPECT_NO_KEYRING marks a run without a reachable store. Tests that need the keyring skip
  // themselves there, and the two that expect failure test the opposite condition.
  if (qEnvironmentVariableIsSet("HV_EXPECT_NO_KEYRING")) GTEST_SKIP();
  PlatformSecureStore store;
  // The values cover an empty string, which must come back as a present value and not as absent,
  // non-Latin text with an embedded NUL that would cut a C string short, and 4000 characters that
  // take three bytes each in UTF-8, 12000 in all.
  const QString values[] = {
      QStringLiteral("token|123"),
      QString(),
      QStringLiteral("пароль комнаты 🔐 \u0000 end"),
      QStringLiteral("v-starts-with-marker"),
      QString(4000, QChar(0x4e2d)),
  };
  for (const QString &value : values) {
    const QString key = uniqueKey("round");
    hv::test::wait(store.write(key, value));
    const auto read = hv::test::wait(store.read(key));
    // An ASSERT, because the next line dereferences the optional. QString compares null and empty
    // as equal, so the QString() case checks presence and content, not nullness.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, value);
    hv::test::wait(store.remove(key));
  }
}

TEST(PlatformSecureStore, MissingAndDeletedReadAsAbsent) {
  if (qEnvironmentVariableIsSet("HV_EXPECT_NO_KEYRING")) GTEST_SKIP();
  PlatformSecureStore store;
  const QString key = uniqueKey("gone");
  EXPECT_EQ(hv::test::wait(store.read(key)), std::nullopt);
  hv::test::wait(store.remove(key));  // nothing to delete is fine
  hv::test::wait(store.write(key, "a"));
  // A second write under the same key has to replace the first value, not fail or add a second
  // entry.
  hv::test::wait(store.write(key, "b"));
  EXPECT_EQ(hv::test::wait(store.read(key)), QString("b"));
  hv::test::wait(store.remove(key));
  EXPECT_EQ(hv::test::wait(store.read(key)), std::nullopt);
}

TEST(PlatformSecureStore, KeysAreSeparateEntries) {
  if (qEnvironmentVariableIsSet("HV_EXPECT_NO_KEYRING")) GTEST_SKIP();
  PlatformSecureStore store;
  const QString a = hv::SecureKeys::e2eKey(uniqueKey("room"));
  // One key is a prefix of the other, so a store that matched by prefix would return or delete the
  // wrong entry.
  const QString b = a + QStringLiteral("x");
  hv::test::wait(store.write(a, "first"));
  hv::test::wait(store.write(b, "second"));
  EXPECT_EQ(hv::test::wait(store.read(a)), QString("first"));
  EXPECT_EQ(hv::test::wait(store.read(b)), QString("second"));
  hv::test::wait(store.remove(a));
  // Removing the shorter key must leave the longer one readable.
  EXPECT_EQ(hv::test::wait(store.read(b)), QString("second"));
  hv::test::wait(store.remove(b));
}

// Run with no session bus at all: every operation must fail loudly.
TEST(PlatformSecureStore, UnreachableStoreFails) {
  if (!qEnvironmentVariableIsSet("HV_EXPECT_NO_KEYRING")) GTEST_SKIP();
  PlatformSecureStore store;
  EXPECT_THROW(hv::test::wait(store.write("hv.test.x", "v")), hv::SecureStoreError);
  EXPECT_THROW(hv::test::wait(store.read("hv.test.x")), hv::SecureStoreError);
  EXPECT_THROW(hv::test::wait(store.remove("hv.test.x")), hv::SecureStoreError);
}

// A Qt message handler is a plain function pointer without user data, so what it collects has to
// live at namespace scope.
QStringList logged;    // every line
QStringList storeLog;  // the store's own lines
void keepLog(QtMsgType, const QMessageLogContext &context, const QString &text) {
  logged << text;
  // The category pointer may be null, hence the check before it. Wrapping it in QByteArray
  // compares the characters and not the addresses.
  if (context.category && QByteArray(context.category) == "hv.secure_store") storeLog << text;
}

// The member reads which entry the protected storage failed to keep; the log has the
// store's own error, and neither shows the secret or the invite code in the key.
TEST(PlatformSecureStore, UnreachableStoreSaysWhatWasNotKeptAndLogsNoSecret) {
  if (!qEnvironmentVariableIsSet("HV_EXPECT_NO_KEYRING")) GTEST_SKIP();
  using Op = hv::SecureStoreError::Operation;
  // The secret is written as the value and the invite code is part of a key. Both are distinctive
  // enough to be searched for in each captured line.
  const QString secret = QStringLiteral("secret-value-7f3a");
  const QString inviteCode = QStringLiteral("INVITE7Q2");
  struct Case {
    Op op;
    QString key;
    QString text;
  };
  // The write of the auth token must stay first: the last check of this test looks for that
  // entry's key in storeLog.at(0).
  const Case cases[] = {
      {Op::Write, hv::SecureKeys::kAuthToken,
       QStringLiteral("Не удалось сохранить вход в защищённом хранилище ОС.")},
      {Op::Read, hv::SecureKeys::kAuthToken,
       QStringLiteral("Не удалось прочитать сохранённый вход из защищённого хранилища ОС.")},
      {Op::Write, hv::SecureKeys::e2eKey("room-1"),
       QStringLiteral("Не удалось сохранить ключ комнаты в защищённом хранилище ОС.")},
      {Op::Write, hv::SecureKeys::voiceE2eKey("voice-1"),
       QStringLiteral("Не удалось сохранить ключ голосовой комнаты в защищённом хранилище ОС.")},
      {Op::Remove, hv::SecureKeys::pendingE2eKey(inviteCode),
       QStringLiteral("Не удалось удалить приглашение из защищённого хранилища ОС.")},
  };
  PlatformSecureStore store(QStringLiteral("Halvarn-test-unreachable"));
  // The lists outlive the test, so a repeated run in the same process would otherwise start with
  // old lines and break the count below.
  logged.clear();
  storeLog.clear();
  const QtMessageHandler previous = qInstallMessageHandler(keepLog);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key.toStdString());
    try {
      switch (c.op) {
        case Op::Write:
          hv::test::wait(store.write(c.key, secret));
          break;
        case Op::Read:
          hv::test::wait(store.read(c.key));
          break;
        case Op::Remove:
          hv::test::wait(store.remove(c.key));
          break;
      }
      // Reached when the operation returned without throwing. ADD_FAILURE records that and lets
      // the remaining cases run.
      ADD_FAILURE() << "no failure";
    } catch (const hv::ApiException &e) {
      // The first check pins the literal wording, the second ties it to textFor(), so the thrown
      // message and the helper can't drift apart.
      EXPECT_EQ(e.message(), c.text);
      EXPECT_EQ(e.message(), hv::SecureStoreError::textFor(c.op, c.key));
    }
  }
  // Restored before the assertions, since a failing ASSERT returns at once and would leave keepLog
  // installed for later tests.
  qInstallMessageHandler(previous);
  // One store line per failed operation, five for five cases. It also guards the at(0) access
  // below.
  ASSERT_EQ(storeLog.size(), qsizetype(std::size(cases)));
  // Searches lines of all categories, so a leak logged outside the store's own category is caught
  // as well.
  for (const QString &line : logged) {
    EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    EXPECT_FALSE(line.contains(inviteCode)) << line.toStdString();
  }
  EXPECT_TRUE(storeLog.at(0).contains(QStringLiteral("hv.auth_token")))
      << storeLog.at(0).toStdString();
}

// The Credential Manager holds at most 2560 bytes: the member reads why the key was not kept.
TEST(SecureStoreError, TooLongValueSaysBothLengths) {
  // The actual length comes before the limit here, while the text names the limit first: 2560,
  // then 3000. The technical detail stays out of the member's message and is read through
  // detail().
  const hv::SecureStoreError e = hv::SecureStoreError::tooLong(
      hv::SecureKeys::e2eKey("room-1"), 3000, 2560, QStringLiteral("value of 3000 bytes"));
  EXPECT_EQ(e.message(),
            QStringLiteral("Не удалось сохранить ключ комнаты: в защищённом хранилище ОС "
                           "помещается не больше 2560 байт, а здесь 3000. Нужно значение короче."));
  EXPECT_EQ(e.detail(), QStringLiteral("value of 3000 bytes"));
}

// These names are how stored entries are found again, so a changed prefix would orphan existing
// ones. Ids go in unchanged, with their letter case, as "AbC-1" shows.
TEST(SecureKeys, Names) {
  EXPECT_EQ(hv::SecureKeys::e2eKey("AbC-1"), "hv.e2e.AbC-1");
  EXPECT_EQ(hv::SecureKeys::pendingE2eKey("CODE"), "hv.pending.e2e.CODE");
  EXPECT_EQ(hv::SecureKeys::voiceE2eKey("v1"), "hv.voice_e2e.v1");
}

}  // namespace
