/*
 * Turns whatever exception ended a request into an ApiException with text fit to display. A
 * TransportFailure is mapped by its answer body when that is a JSON object, else by its kind; an
 * ApiException passes through as it is, and anything else gets one general text.
 */
#include "core/api_exception.h"

namespace hv {

// The what_ bytes come from the member because the parameter has been moved from by then, so
// message_ must stay declared before what_.
ApiException::ApiException(QString message, std::optional<int> statusCode,
                           std::optional<QString> code, QMap<QString, QStringList> errors)
    : message_(std::move(message)),
      statusCode_(statusCode),
      code_(std::move(code)),
      errors_(std::move(errors)),
      what_(message_.toUtf8()) {}

namespace {

struct MappingFailure {};

ApiException fromTransport(const TransportFailure &failure) {
  const Json &body = failure.body();
  if (body.is_object()) {
    QString message = texts::kRequestFailed;
    if (auto it = body.find("message"); it != body.end() && !it->is_null()) message = jsonText(*it);
    std::optional<QString> code;
    if (auto it = body.find("code"); it != body.end() && !it->is_null()) code = jsonText(*it);
    QMap<QString, QStringList> errors;
    if (auto it = body.find("errors"); it != body.end() && it->is_object()) {
      for (const auto &[field, list] : it->items()) {
        QStringList texts;
        // A null list keeps the field with no texts. Any other non-array, such as {"name": "bad"},
        // abandons the message and code read above too.
        if (list.is_array()) {
          for (const auto &element : list) texts << jsonText(element);
        } else if (!list.is_null()) {
          throw MappingFailure{};
        }
        errors.insert(QString::fromStdString(field), texts);
      }
    }
    return ApiException(message, failure.statusCode(), code, errors);
  }
  QString message;
  switch (failure.kind()) {
    case TransportFailure::Kind::ConnectTimeout:
    case TransportFailure::Kind::SendTimeout:
    case TransportFailure::Kind::ReceiveTimeout:
      message = texts::kTimeout;
      break;
    case TransportFailure::Kind::ConnectionError:
      message = texts::kNoConnection;
      break;
    default:
      // An answer whose body is no object also ends here: a 502 with an HTML page keeps its status
      // 502 and gets this text.
      message = texts::kRequestFailed;
  }
  ApiException result(message, failure.statusCode());
  result.setNeverSent(failure.neverSent());
  return result;
}

}  // namespace

ApiException parseApiException(std::exception_ptr failure) {
  try {
    // A null pointer throws nothing and falls through to the last return.
    if (failure) std::rethrow_exception(failure);
  } catch (const ApiException &e) {
    return e;
  } catch (const TransportFailure &e) {
    try {
      return fromTransport(e);
    } catch (const MappingFailure &) {
      // An `errors` member of an unreadable shape: reported the same for every status.
      return ApiException(texts::kUnknownAppError);
    }
  } catch (...) {
  }
  return ApiException(texts::kUnknownAppError);
}

}  // namespace hv
