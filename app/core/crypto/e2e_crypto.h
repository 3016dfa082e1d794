#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace hv {

// Seals message bodies of end-to-end rooms into the envelope {v, alg, iv, ct} every client
// of the service shares: AES-256-GCM under a key derived with PBKDF2-HMAC-SHA-256.
class E2eCrypto {
 public:
  static constexpr int kIterations = 150000;
  static constexpr int kKeyBytes = 32;
  static constexpr int kNonceBytes = 12;
  static constexpr int kTagBytes = 16;
  static inline const QByteArray kSaltPrefix = QByteArrayLiteral("kx-lobe:");

  // Derives on a worker thread; the UI loop only waits for the result.
  QCoro::Task<QByteArray> deriveKey(QString passphrase, QString roomPublicId) const;
  QCoro::Task<Json> encrypt(QByteArray key, QString text) const;
  // Never throws: anything that cannot be opened gives nullopt.
  QCoro::Task<std::optional<QString>> decrypt(QByteArray key, Json envelope) const;

  QString randomPassphrase() const;

  // The synchronous cores of the operations above.
  static QByteArray deriveKeySync(const QString &passphrase, const QString &roomPublicId);
  static QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations,
                                 int length);
  static Json encryptSync(const QByteArray &key, const QString &text);
  // The nonce must never repeat under one key; only fixed test vectors pass their own.
  static Json encryptWithNonce(const QByteArray &key, const QByteArray &nonce, const QString &text);
  static std::optional<QString> decryptSync(const QByteArray &key, const Json &envelope);

  static QString base64UrlNoPadding(const QByteArray &bytes);
  // Strict: returns nullopt for text that is not Base64url.
  static std::optional<QByteArray> base64UrlDecode(const QString &text);

  static QByteArray randomBytes(int count);
};

}  // namespace hv
