#include "core/crypto/e2e_crypto.h"

#include "core/async/worker_result.h"

#include <QCoroFuture>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace hv {
namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

[[noreturn]] void cryptoFailure(const char *what) { throw std::runtime_error(what); }

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with padding, strictly: the alphabet, the length, and "=" only at the end.
std::optional<QByteArray> decodeStandardBase64(const QByteArray &text) {
  if (text.size() % 4 != 0) return std::nullopt;
  qsizetype padding = 0;
  while (padding < text.size() && text.at(text.size() - 1 - padding) == '=') ++padding;
  if (padding > 2) return std::nullopt;
  QByteArray out;
  out.reserve(text.size() / 4 * 3);
  quint32 buffer = 0;
  int bits = 0;
  for (qsizetype i = 0; i < text.size() - padding; ++i) {
    const int v = base64Value(text.at(i));
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | quint32(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.append(char((buffer >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace

QByteArray E2eCrypto::pbkdf2Sha256(const QByteArray &password, const QByteArray &salt,
                                   int iterations, int length) {
  QByteArray key(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                        reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                        iterations, EVP_sha256(), length,
                        reinterpret_cast<unsigned char *>(key.data())) != 1) {
    cryptoFailure("PBKDF2 failed");
  }
  return key;
}

QByteArray E2eCrypto::deriveKeySync(const QString &passphrase, const QString &roomPublicId) {
  return pbkdf2Sha256(passphrase.toUtf8(), kSaltPrefix + roomPublicId.toUtf8(), kIterations,
                      kKeyBytes);
}

namespace {

QByteArray deriveOnWorker(QString passphrase, QString roomPublicId) {
  QByteArray key = E2eCrypto::deriveKeySync(passphrase, roomPublicId);
  // Pool threads end on their own; release OpenSSL's per-thread state while we can.
  OPENSSL_thread_stop();
  return key;
}

}  // namespace

QCoro::Task<QByteArray> E2eCrypto::deriveKey(QString passphrase, QString roomPublicId) const {
  QFuture<QByteArray> future = QtConcurrent::run(deriveOnWorker, passphrase, roomPublicId);
  co_return co_await future;
}

QByteArray E2eCrypto::randomBytes(int count) {
  QByteArray bytes(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1) {
    cryptoFailure("random source failed");
  }
  return bytes;
}

QString E2eCrypto::randomPassphrase() const { return base64UrlNoPadding(randomBytes(32)); }

QString E2eCrypto::base64UrlNoPadding(const QByteArray &bytes) {
  return QString::fromLatin1(
      bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> E2eCrypto::base64UrlDecode(const QString &text) {
  QByteArray standard;
  standard.reserve(text.size() + 3);
  for (QChar c : text) {
    if (c.unicode() > 0x7f) return std::nullopt;
    const char ch = char(c.unicode());
    standard.append(ch == '-' ? '+' : ch == '_' ? '/' : ch);
  }
  while (standard.size() % 4 != 0) standard.append('=');
  return decodeStandardBase64(standard);
}

Json E2eCrypto::encryptSync(const QByteArray &key, const QString &text) {
  return encryptWithNonce(key, randomBytes(kNonceBytes), text);
}

Json E2eCrypto::encryptWithNonce(const QByteArray &key, const QByteArray &nonce,
                                 const QString &text) {
  if (key.size() != kKeyBytes || nonce.size() != kNonceBytes) cryptoFailure("bad key or nonce");
  const QByteArray plain = text.toUtf8();
  QByteArray out(plain.size() + kTagBytes, '\0');
  auto *outData = reinterpret_cast<unsigned char *>(out.data());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
                         reinterpret_cast<const unsigned char *>(key.constData()),
                         reinterpret_cast<const unsigned char *>(nonce.constData())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), outData, &length,
                        reinterpret_cast<const unsigned char *>(plain.constData()),
                        int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), outData + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, outData + plain.size()) !=
          1) {
    cryptoFailure("AES-GCM encryption failed");
  }
  Json envelope = Json::object();
  envelope["v"] = 1;
  envelope["alg"] = "A256GCM";
  envelope["iv"] = base64UrlNoPadding(nonce).toStdString();
  envelope["ct"] = base64UrlNoPadding(out).toStdString();
  return envelope;
}

std::optional<QString> E2eCrypto::decryptSync(const QByteArray &key, const Json &envelope) {
  if (!envelope.is_object() || key.size() != kKeyBytes) return std::nullopt;
  const auto iv = envelope.find("iv");
  const auto ct = envelope.find("ct");
  if (iv == envelope.end() || ct == envelope.end() || iv->is_null() || ct->is_null()) {
    return std::nullopt;
  }
  const auto nonce = base64UrlDecode(jsonText(*iv));
  const auto data = base64UrlDecode(jsonText(*ct));
  if (!nonce || !data || nonce->size() != kNonceBytes || data->size() <= kTagBytes) {
    return std::nullopt;
  }
  const qsizetype cipherLength = data->size() - kTagBytes;
  QByteArray plain(cipherLength, '\0');
  QByteArray tag = data->right(kTagBytes);
  auto *plainData = reinterpret_cast<unsigned char *>(plain.data());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                         reinterpret_cast<const unsigned char *>(key.constData()),
                         reinterpret_cast<const unsigned char *>(nonce->constData())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plainData, &length,
                        reinterpret_cast<const unsigned char *>(data->constData()),
                        int(cipherLength)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plainData + length, &length) != 1) {
    return std::nullopt;
  }
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(plain);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

namespace {

// Texts up to this many characters are sealed and opened at once: a few hundred
// microseconds. Longer ones (a paste of megabytes) would hold the UI loop for tens of
// milliseconds and more, so they go to a worker.
constexpr qsizetype kInlineChars = 64 * 1024;

Json encryptOnWorker(QByteArray key, QString text) {
  Json envelope = E2eCrypto::encryptSync(key, text);
  OPENSSL_thread_stop();
  return envelope;
}

std::optional<QString> decryptOnWorker(QByteArray key, Json envelope) {
  std::optional<QString> text = E2eCrypto::decryptSync(key, envelope);
  OPENSSL_thread_stop();
  return text;
}

}  // namespace

QCoro::Task<Json> E2eCrypto::encrypt(QByteArray key, QString text) const {
  if (text.size() <= kInlineChars) co_return encryptSync(key, text);
  auto sealing = takeWhenDone(QtConcurrent::run(encryptOnWorker, std::move(key), std::move(text)));
  co_return co_await std::move(sealing);
}

QCoro::Task<std::optional<QString>> E2eCrypto::decrypt(QByteArray key, Json envelope) const {
  const auto ct = envelope.find("ct");
  const bool large = ct != envelope.end() && ct->is_string() &&
                     ct->get_ref<const std::string &>().size() > std::size_t(kInlineChars);
  if (!large) co_return decryptSync(key, envelope);
  auto opening =
      takeWhenDone(QtConcurrent::run(decryptOnWorker, std::move(key), std::move(envelope)));
  co_return co_await std::move(opening);
}

}  // namespace hv
