// Feeds message envelopes to the decryption of end-to-end rooms under one fixed room key
// (derived once: the derivation is slow on purpose). Input that is not JSON is taken as the
// `ct` of an envelope with a fixed nonce, so raw bytes reach the Base64url and GCM steps too.
// Properties: opening never throws; what opens seals again, under the same nonce, to the same
// bytes, and does not open under another key.

#include "core/crypto/e2e_crypto.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

using hv::E2eCrypto;
using hv::Json;

namespace {

QByteArray roomKey;
QByteArray otherKey;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The key of the crypto tests' fixed vector, so that their envelopes seed the corpus.
  roomKey = E2eCrypto::deriveKeySync(QStringLiteral("correct horse батарея"),
                                     QStringLiteral("room-Ab3_x"));
  otherKey = QByteArray(E2eCrypto::kKeyBytes, '\x5a');
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const QByteArray input =
      QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(size));
  Json envelope = hv::parseJson(input);
  if (envelope.is_discarded()) {
    envelope = Json{{"v", 1},
                    {"alg", "A256GCM"},
                    {"iv", "AQIDBAUGBwgJCgsM"},
                    {"ct", QString::fromUtf8(input).toStdString()}};
  }
  const std::optional<QString> text = E2eCrypto::decryptSync(roomKey, envelope);
  if (!text) return 0;

  const auto nonce = E2eCrypto::base64UrlDecode(hv::jsonText(envelope["iv"]));
  const auto sealed = E2eCrypto::base64UrlDecode(hv::jsonText(envelope["ct"]));
  HV_FUZZ_CHECK(nonce && sealed);
  const Json again = E2eCrypto::encryptWithNonce(roomKey, *nonce, *text);
  HV_FUZZ_CHECK(E2eCrypto::base64UrlDecode(hv::jsonText(again["ct"])) == *sealed);
  HV_FUZZ_CHECK(!E2eCrypto::decryptSync(otherKey, envelope));
  return 0;
}
