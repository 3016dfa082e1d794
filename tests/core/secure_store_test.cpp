// Runs against a real Secret Service: the test command starts a private session bus with
// an unlocked keyring (tests/support/with_keyring.sh).
#include "core/storage/secure_store.h"

#include <QCoroTask>
#include <QUuid>

#include "wait.h"

#include <gtest/gtest.h>

using hv::PlatformSecureStore;

namespace {

QString uniqueKey(const char *name) {
  return QStringLiteral("hv.test.%1.%2").arg(name, QUuid::createUuid().toString(QUuid::WithoutBraces));
}

TEST(PlatformSecureStore, RoundTripsAnyText) {
  if (qEnvironmentVariableIsSet("HV_EXPECT_NO_KEYRING")) GTEST_SKIP();
  PlatformSecureStore store;
  const QString values[] = {
      QStringLiteral("token|123"), QString(), QStringLiteral("пароль комнаты 🔐 \u0000 end"),
      QStringLiteral("v-starts-with-marker"), QString(4000, QChar(0x4e2d)),
  };
  for (const QString &value : values) {
    const QString key = uniqueKey("round");
    hv::test::wait(store.write(key, value));
    const auto read = hv::test::wait(store.read(key));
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
  hv::test::wait(store.write(key, "b"));
  EXPECT_EQ(hv::test::wait(store.read(key)), QString("b"));
  hv::test::wait(store.remove(key));
  EXPECT_EQ(hv::test::wait(store.read(key)), std::nullopt);
}

TEST(PlatformSecureStore, KeysAreSeparateEntries) {
  if (qEnvironmentVariableIsSet("HV_EXPECT_NO_KEYRING")) GTEST_SKIP();
  PlatformSecureStore store;
  const QString a = hv::SecureKeys::e2eKey(uniqueKey("room"));
  const QString b = a + QStringLiteral("x");
  hv::test::wait(store.write(a, "first"));
  hv::test::wait(store.write(b, "second"));
  EXPECT_EQ(hv::test::wait(store.read(a)), QString("first"));
  EXPECT_EQ(hv::test::wait(store.read(b)), QString("second"));
  hv::test::wait(store.remove(a));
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

TEST(SecureKeys, Names) {
  EXPECT_EQ(hv::SecureKeys::e2eKey("AbC-1"), "hv.e2e.AbC-1");
  EXPECT_EQ(hv::SecureKeys::pendingE2eKey("CODE"), "hv.pending.e2e.CODE");
  EXPECT_EQ(hv::SecureKeys::voiceE2eKey("v1"), "hv.voice_e2e.v1");
}

}  // namespace
