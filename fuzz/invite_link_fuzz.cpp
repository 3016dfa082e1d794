// Feeds pasted or opened invite links to the link grammar. The input is the link text, then
// optionally a newline and a room key to attach. Properties: a link that parses has a code;
// attaching a key to a full link (scheme and code, no surrounding space) and parsing it again
// keeps the code and gives back the trimmed key.

#include "core/config.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

using hv::AppConfig;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const QByteArray input =
      QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(size));
  const qsizetype newline = input.indexOf('\n');
  const QString text = QString::fromUtf8(newline < 0 ? input : input.left(newline));
  const QString key = newline < 0 ? QString() : QString::fromUtf8(input.mid(newline + 1));

  const std::optional<QUrl> uri = AppConfig::parseInviteUri(text);
  const std::optional<QString> code = AppConfig::inviteCodeFromUri(uri);
  (void)AppConfig::keyFromUri(uri);
  if (!uri) {
    HV_FUZZ_CHECK(!code);
    return 0;
  }
  HV_FUZZ_CHECK(code && !code->isEmpty());

  // A bare code becomes a link only without anything attached to it.
  const bool fullLink = text.contains(QLatin1Char(':'));
  if (!fullLink || text != text.trimmed() || newline < 0) return 0;
  const QString link = AppConfig::withE2eKey(text, key);
  HV_FUZZ_CHECK(AppConfig::withoutE2eKey(link) == AppConfig::withoutE2eKey(text));
  const std::optional<QUrl> again = AppConfig::parseInviteUri(link);
  HV_FUZZ_CHECK(again.has_value());
  HV_FUZZ_CHECK(AppConfig::inviteCodeFromUri(again) == code);
  const QString trimmedKey = key.trimmed();
  if (trimmedKey.isEmpty()) {
    HV_FUZZ_CHECK(!AppConfig::keyFromUri(again));
  } else {
    HV_FUZZ_CHECK(AppConfig::keyFromUri(again) == trimmedKey);
  }
  return 0;
}
