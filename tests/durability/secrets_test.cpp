// After a run that signs in, unlocks an end-to-end room with a passphrase, writes into it and
// stores a voice key, those secrets are in the keyring and nowhere else: not in any file the
// run left under its home and XDG folders (the cache and its journal among them), not in its
// output with every debug category on, and not in the error texts it produced.
#include "core/crypto/e2e_crypto.h"
#include "devserver.h"
#include "durability_support.h"
#include "wait.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace hv::test {
namespace {

struct Needle {
  QString what;
  QByteArray bytes;
};

// Each secret in the forms it could leak in: as is, hex, Base64 and Base64url.
QList<Needle> formsOf(const QString &what, const QByteArray &secret) {
  QList<Needle> out{{what, secret},
                    {what + " (hex)", secret.toHex()},
                    {what + " (HEX)", secret.toHex().toUpper()},
                    {what + " (base64)", secret.toBase64()},
                    {what + " (base64url)", secret.toBase64(QByteArray::Base64UrlEncoding |
                                                            QByteArray::OmitTrailingEquals)}};
  // Also without padding, as found inside longer Base64 text.
  out.append({what + " (base64, unpadded)", secret.toBase64(QByteArray::OmitTrailingEquals)});
  return out;
}

QStringList leaks(const QList<Needle> &needles, const QByteArray &haystack, const QString &where) {
  QStringList found;
  for (const Needle &n : needles) {
    if (n.bytes.size() >= 8 && haystack.contains(n.bytes)) found.append(n.what + " in " + where);
  }
  return found;
}

// The secret QtKeychain keeps for `key` of the application's service, read with secret-tool
// through the Secret Service; binary values are kept Base64-encoded (attribute type=base64).
std::optional<QByteArray> keyringValue(const QString &key) {
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"),
             {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--unlock"),
              QStringLiteral("server"), QStringLiteral("Halvarn"), QStringLiteral("user"), key});
  if (!tool.waitForFinished(20000)) return std::nullopt;
  const QList<QByteArray> lines =
      (tool.readAllStandardOutput() + tool.readAllStandardError()).split('\n');
  std::optional<QByteArray> secret;
  bool base64 = false;
  for (const QByteArray &line : lines) {
    if (line.startsWith("secret = ")) secret = line.mid(9);
    if (line.trimmed() == "attribute.type = base64") base64 = true;
  }
  if (secret && base64) secret = QByteArray::fromBase64(*secret);
  return secret;
}

TEST(Secrets, StayInTheKeyring) {
  DevServer server;
  const DevServer::User anna = server.createUser(QStringLiteral("Анна"));
  const QString room = server.createRoomId(anna, QStringLiteral("Тайная"), true);
  const QString voiceRoomId = server.createVoiceRoomId(
      anna,
      Json{{"name", "Голос"}, {"topic", nullptr}, {"max_participants", 12}, {"is_e2e", true}});
  const QString passphrase = QStringLiteral("пароль-") + QUuid::createUuid().toString(QUuid::Id128);
  const QString voiceKey = QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral("-voice");

  QTemporaryDir root;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char *name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
    const QString dir = root.filePath(QString::fromLatin1(name));
    QDir().mkpath(dir);
    env.insert(QString::fromLatin1(name), dir);
  }
  env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
  ChildRun child(
      {QStringLiteral("secrets"), QStringLiteral("--api"), server.apiBaseUrl(),
       QStringLiteral("--room"), room, QStringLiteral("--voice-room"), voiceRoomId,
       QStringLiteral("--email"), anna.email, QStringLiteral("--password"), anna.password,
       QStringLiteral("--passphrase"), passphrase, QStringLiteral("--voice-key"), voiceKey},
      env, true);
  ASSERT_EQ(child.waitForExit(), 0) << child.output().constData();

  // What the run stored, read back from the keyring itself.
  const auto token = keyringValue(QStringLiteral("hv.auth_token"));
  ASSERT_TRUE(token.has_value() && token->size() >= 16) << "no token in the keyring";
  EXPECT_EQ(keyringValue(QStringLiteral("hv.e2e.") + room), passphrase.toUtf8());
  EXPECT_EQ(keyringValue(QStringLiteral("hv.voice_e2e.") + voiceRoomId), voiceKey.toUtf8());

  const QByteArray key = E2eCrypto::deriveKeySync(passphrase, room);
  QList<Needle> needles = formsOf(QStringLiteral("token"), *token);
  needles += formsOf(QStringLiteral("passphrase"), passphrase.toUtf8());
  needles += formsOf(QStringLiteral("derived key"), key);
  needles += formsOf(QStringLiteral("voice key"), voiceKey.toUtf8());
  needles += formsOf(QStringLiteral("password"), anna.password.toUtf8());

  QStringList found;
  int files = 0;
  bool sawCache = false;
  QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    found += leaks(needles, file.readAll(), path);
    ++files;
    sawCache = sawCache || path.endsWith(QStringLiteral("halvarn.sqlite"));
  }
  EXPECT_TRUE(sawCache) << "the run left no cache file under its home";
  // The output holds the debug log and every error text the run produced.
  const QByteArray output = child.output();
  EXPECT_GE(output.count("error: "), 3) << output.constData();
  EXPECT_TRUE(output.contains("qt.")) << "debug categories were not on";
  found += leaks(needles, output, QStringLiteral("the run's output"));
  EXPECT_TRUE(found.isEmpty()) << found.join(QStringLiteral("\n")).toStdString() << "\n(" << files
                               << " files scanned)";
}

}  // namespace
}  // namespace hv::test
