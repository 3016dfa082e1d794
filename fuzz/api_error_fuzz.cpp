// Feeds failed answers to the mapping that turns them into the ApiException members see. The
// input's first line is "<status> <content type>" (no status: a failure without answer), the
// rest is the body as received. Properties: the mapping never throws; the status is kept; a
// JSON object body gives its `message`, `code` and `errors`, any other body the fixed text;
// the only other outcome is the unknown-error text for `errors` of an unreadable shape.

#include "core/api_client.h"
#include "core/api_exception.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

using namespace hv;

namespace {

bool hasUnreadableErrors(const Json &body) {
  if (!body.is_object() || !body.contains("errors") || !body["errors"].is_object()) return false;
  for (const auto &[field, list] : body["errors"].items())
    if (!list.is_array() && !list.is_null()) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const QByteArray input =
      QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(size));
  qsizetype newline = input.indexOf('\n');
  if (newline < 0) newline = input.size();
  const QByteArray head = input.left(newline);
  const qsizetype space = head.indexOf(' ');
  bool hasStatus = false;
  const int status = head.left(space < 0 ? head.size() : space).toInt(&hasStatus);
  const QString contentType = space < 0 ? QString() : QString::fromUtf8(head.mid(space + 1));

  const Json body = decodeAnswerBody(contentType, input.mid(newline + 1));
  const std::optional<int> statusCode = hasStatus ? std::optional<int>(status) : std::nullopt;
  const ApiException e = parseApiException(std::make_exception_ptr(
      TransportFailure(TransportFailure::Kind::BadResponse, statusCode, body)));

  HV_FUZZ_CHECK(QByteArray(e.what()) == e.message().toUtf8());
  if (hasUnreadableErrors(body)) {
    HV_FUZZ_CHECK(e.message() == texts::kUnknownAppError);
    HV_FUZZ_CHECK(!e.statusCode());
    return 0;
  }
  HV_FUZZ_CHECK(e.statusCode() == statusCode);
  if (!body.is_object()) {
    HV_FUZZ_CHECK(e.message() == texts::kRequestFailed);
    HV_FUZZ_CHECK(!e.code() && e.errors().isEmpty());
    return 0;
  }
  const Json &message = body.contains("message") ? body["message"] : Json();
  HV_FUZZ_CHECK(e.message() == (message.is_null() ? texts::kRequestFailed : jsonText(message)));
  const Json &code = body.contains("code") ? body["code"] : Json();
  HV_FUZZ_CHECK(e.code() == (code.is_null() ? std::nullopt : std::optional(jsonText(code))));
  const Json &errors = body.contains("errors") ? body["errors"] : Json();
  HV_FUZZ_CHECK(e.errors().size() == (errors.is_object() ? qsizetype(errors.size()) : 0));
  return 0;
}
