#include "core/crypto/e2e_crypto.h"

#include <QCoroTask>

#include "wait.h"

#include <gtest/gtest.h>

using hv::E2eCrypto;
using hv::Json;

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

TEST(E2eCrypto, Pbkdf2MatchesRfc7914Vectors) {
  EXPECT_EQ(E2eCrypto::pbkdf2Sha256("passwd", "salt", 1, 64),
            hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
  EXPECT_EQ(E2eCrypto::pbkdf2Sha256("Password", "NaCl", 80000, 64),
            hex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"));
}

// Computed with Python's hashlib and the `cryptography` package's AESGCM.
const QString kPassphrase = QStringLiteral("correct horse батарея");
const QString kRoom = QStringLiteral("room-Ab3_x");
const char *kKeyHex = "cf6b9da1c73d24af2533d38e27386698d48db3daffbc98c1c4b6e079dde93187";
const QString kText = QStringLiteral("Привет, клуб! 👋");
const char *kCt = "SqwHqK0g3jGS5_tv5aGhBrOER9WnKfoOeIf9Z9VzUJuuPVLNAj_rjsoZiOo";

TEST(E2eCrypto, FixedVectorFromIndependentTool) {
  const QByteArray key = hv::test::wait(E2eCrypto().deriveKey(kPassphrase, kRoom));
  EXPECT_EQ(key.toHex(), QByteArray(kKeyHex));
  QByteArray nonce;
  for (char i = 1; i <= 12; ++i) nonce.append(i);
  const Json envelope = E2eCrypto::encryptWithNonce(key, nonce, kText);
  EXPECT_EQ(envelope.dump(),
            std::string(R"({"v":1,"alg":"A256GCM","iv":"AQIDBAUGBwgJCgsM","ct":")") + kCt + "\"}");
  EXPECT_EQ(E2eCrypto::decryptSync(key, envelope), kText);
}

TEST(E2eCrypto, RoundTripAndFreshNonces) {
  const QByteArray key = hex(kKeyHex);
  E2eCrypto crypto;
  const Json a = hv::test::wait(crypto.encrypt(key, "x"));
  const Json b = hv::test::wait(crypto.encrypt(key, "x"));
  EXPECT_NE(a["iv"], b["iv"]);
  EXPECT_NE(a["ct"], b["ct"]);
  EXPECT_EQ(a["iv"].get<std::string>().size(), 16u);
  EXPECT_EQ(a["ct"].get<std::string>().size(), 23u);  // 17 bytes
  EXPECT_EQ(hv::test::wait(crypto.decrypt(key, a)), "x");
  // The empty text is only a tag, which is refused on opening.
  const Json empty = E2eCrypto::encryptSync(key, "");
  EXPECT_EQ(E2eCrypto::base64UrlDecode(QString::fromStdString(empty["ct"]))->size(), 16);
  EXPECT_EQ(E2eCrypto::decryptSync(key, empty), std::nullopt);
}

// Long texts are sealed and opened on a worker: the same envelope format, either way.
TEST(E2eCrypto, LongTextsRoundTripOffTheLoop) {
  const QByteArray key = hex(kKeyHex);
  E2eCrypto crypto;
  const QString text = QString(300 * 1024, QChar(u'я')) + QStringLiteral("конец 👍");
  const Json sealed = hv::test::wait(crypto.encrypt(key, text));
  EXPECT_EQ(E2eCrypto::decryptSync(key, sealed), text);
  EXPECT_EQ(hv::test::wait(crypto.decrypt(key, sealed)), text);
  EXPECT_EQ(hv::test::wait(crypto.decrypt(key, E2eCrypto::encryptSync(key, text))), text);
  Json tampered = sealed;
  std::string ct = tampered["ct"].get<std::string>();
  ct[ct.size() / 2] = ct[ct.size() / 2] == 'A' ? 'B' : 'A';
  tampered["ct"] = ct;
  EXPECT_EQ(hv::test::wait(crypto.decrypt(key, tampered)), std::nullopt);
}

TEST(E2eCrypto, UnopenableEnvelopesGiveNone) {
  const QByteArray key = hex(kKeyHex);
  const Json good = E2eCrypto::encryptSync(key, "секрет");
  const auto withCt = [&](const Json &ct) {
    Json e = good;
    e["ct"] = ct;
    return e;
  };
  std::string flipped = good["ct"];
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  Json noIv = good;
  noIv.erase("iv");
  Json nullCt = good;
  nullCt["ct"] = nullptr;
  Json shortIv = good;
  shortIv["iv"] = "AQIDBAUGBwgJCg";
  const QByteArray otherPass = E2eCrypto::deriveKeySync("другой", kRoom);
  const QByteArray otherRoom = E2eCrypto::deriveKeySync(kPassphrase, "room-other");

  struct Case {
    const char *name;
    QByteArray key;
    Json envelope;
  };
  const Case cases[] = {
      {"tampered ct", key, withCt(flipped)},
      {"missing iv", key, noIv},
      {"null ct", key, nullCt},
      {"short ct", key, withCt("AAAAAAAAAAAAAAAAAAAAAA")},
      {"bad base64", key, withCt("@@@@****")},
      {"length 1 mod 4", key, withCt("AAAAA")},
      {"nonce of another length", key, shortIv},
      {"not an object", key, Json::array()},
      {"wrong passphrase", E2eCrypto::deriveKeySync("x", "y"), good},
      {"other passphrase", otherPass,
       E2eCrypto::encryptSync(E2eCrypto::deriveKeySync(kPassphrase, kRoom), "t")},
      {"other room", otherRoom,
       E2eCrypto::encryptSync(E2eCrypto::deriveKeySync(kPassphrase, kRoom), "t")},
      {"short key", QByteArray(5, 'k'), good},
  };
  for (const auto &c : cases)
    EXPECT_EQ(E2eCrypto::decryptSync(c.key, c.envelope), std::nullopt) << c.name;
}

TEST(E2eCrypto, StrictUtf8OnOpening) {
  // Sealed with the `cryptography` package under kKeyHex and the nonce 01..0c.
  const QByteArray key = hex(kKeyHex);
  const auto envelope = [](const char *ct) {
    return Json{{"v", 1}, {"alg", "A256GCM"}, {"iv", "AQIDBAUGBwgJCgsM"}, {"ct", ct}};
  };
  EXPECT_EQ(E2eCrypto::decryptSync(key, envelope("Zc1WRxbEFmbURyt9Mp7PwWo7yq4b")),
            std::nullopt);  // FF FE 80 "ok"
  EXPECT_EQ(E2eCrypto::decryptSync(key, envelope("dYhpQBTjuugUjgv_H7h7NIXzKt87")),
            QStringLiteral("\uFEFFhi"));  // a BOM is text
}

TEST(E2eCrypto, Base64Url) {
  EXPECT_EQ(E2eCrypto::base64UrlNoPadding(QByteArray("\xfb\xff", 2)), "-_8");
  EXPECT_EQ(E2eCrypto::base64UrlDecode("-_8"), QByteArray("\xfb\xff", 2));
  EXPECT_EQ(E2eCrypto::base64UrlDecode(QString(22, 'A'))->size(), 16);  // two "=" appended
  EXPECT_EQ(E2eCrypto::base64UrlDecode("AAAAA"), std::nullopt);
  EXPECT_EQ(E2eCrypto::base64UrlDecode("AA=A"), std::nullopt);
  EXPECT_EQ(E2eCrypto::base64UrlDecode(QStringLiteral("ÄÄÄÄ")), std::nullopt);
  const QString pass = E2eCrypto().randomPassphrase();
  EXPECT_EQ(pass.size(), 43);
  EXPECT_FALSE(pass.contains('=') || pass.contains('+') || pass.contains('/'));
}

}  // namespace
