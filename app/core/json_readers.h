#pragma once

// The lenient JSON readers shared by every model. They never fail; only the models'
// explicit checks throw JsonTypeError.

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace hv {

// An answer or a nested member of the wrong JSON type where one is required. Deliberately
// not an ApiException: it is a fault of the service, not something to show as its text.
class JsonTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The member `key` of `object`; a null value when `object` is not an object or lacks it.
// (Absent and null read alike everywhere.)
const Json &member(const Json &object, std::string_view key);

// `_int(value, fallback)`: an integer as is; another number truncated toward zero; anything
// else written as text and parsed as a decimal integer (optional sign, surrounding
// whitespace ignored); the fallback when that fails.
qint64 readInt(const Json &value, qint64 fallback = 0);

// `_date(value)`: null/absent gives none; anything else written as text and parsed as an
// ISO 8601 date-time; the result in local time (Qt::LocalTime), none when it does not parse.
std::optional<QDateTime> readDate(const Json &value);
// The ISO 8601 parser behind readDate (exposed for tests).
std::optional<QDateTime> parseIsoDateTime(const QString &text);

// "As text" with a default for null/absent.
QString readText(const Json &value, const QString &fallback = {});
// "As text", none for null/absent.
std::optional<QString> readOptText(const Json &value);
// Flag: true only for the JSON value true.
bool readFlag(const Json &value);
// Members that must be a number or absent: null/absent gives the fallback, a
// number is truncated toward zero, anything else throws JsonTypeError naming `what`.
qint64 readStrictNumber(const Json &value, qint64 fallback, const char *what);
// A list of integers (each through readInt): null/absent gives an empty list, an array is
// read element by element, anything else throws JsonTypeError naming `what`.
QList<qint64> readIntList(const Json &value, const char *what);

}  // namespace hv
