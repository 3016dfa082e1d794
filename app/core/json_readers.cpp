#include "core/json_readers.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace hv {
namespace {

qint64 truncateDouble(double d, qint64 fallback) {
  if (!std::isfinite(d)) return fallback;
  const double t = std::trunc(d);
  if (t >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
  if (t <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(t);
}

std::optional<qint64> parseDecimal(const QString &raw) {
  const QString text = raw.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i >= text.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits.
  qint64 acc = 0;
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    if (acc < (kMin + digit) / 10) return std::nullopt;
    acc = acc * 10 - digit;
  }
  if (negative) return acc;
  if (acc == kMin) return std::nullopt;
  return -acc;
}

const Json &nullJson() {
  static const Json value = nullptr;
  return value;
}

}  // namespace

const Json &member(const Json &object, std::string_view key) {
  if (!object.is_object()) return nullJson();
  const auto it = object.find(key);
  return it == object.end() ? nullJson() : *it;
}

qint64 readInt(const Json &value, qint64 fallback) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      return u > std::uint64_t(std::numeric_limits<qint64>::max())
                 ? std::numeric_limits<qint64>::max()
                 : qint64(u);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) return truncateDouble(value.get<double>(), fallback);
  if (value.is_null()) return fallback;
  return parseDecimal(jsonText(value)).value_or(fallback);
}

std::optional<QDateTime> parseIsoDateTime(const QString &text) {
  // The grammar of Dart's DateTime.parse: extended or basic ISO 8601, "T" or a space between
  // date and time, optional minutes/seconds/fraction, optional "Z" or a numeric offset.
  static const QRegularExpression re(QStringLiteral(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const int year = m.captured(1).toInt();
  const QDate date(year, m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  int hour = 0, minute = 0, second = 0, ms = 0;
  if (m.hasCaptured(4)) hour = m.captured(4).toInt();
  if (m.hasCaptured(5)) minute = m.captured(5).toInt();
  if (m.hasCaptured(6)) second = m.captured(6).toInt();
  if (m.hasCaptured(7)) ms = m.captured(7).left(3).leftJustified(3, u'0').toInt();
  const QTime time(hour, minute, second, ms);
  if (!time.isValid()) return std::nullopt;
  if (!m.hasCaptured(8)) {
    QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    return local;
  }
  int offset = 0;
  if (m.hasCaptured(9)) {
    const int hours = m.captured(10).toInt();
    const int minutes = m.hasCaptured(11) ? m.captured(11).toInt() : 0;
    if (minutes > 59) return std::nullopt;
    offset = (hours * 60 + minutes) * 60 * (m.captured(9) == QLatin1String("-") ? -1 : 1);
  }
  const QDateTime utc = QDateTime(date, time, QTimeZone::utc()).addSecs(-offset);
  if (!utc.isValid()) return std::nullopt;
  return utc.toLocalTime();
}

std::optional<QDateTime> readDate(const Json &value) {
  if (value.is_null() || value.is_discarded()) return std::nullopt;
  return parseIsoDateTime(jsonText(value));
}

QString readText(const Json &value, const QString &fallback) {
  if (value.is_null() || value.is_discarded()) return fallback;
  return jsonText(value);
}

std::optional<QString> readOptText(const Json &value) {
  if (value.is_null() || value.is_discarded()) return std::nullopt;
  return jsonText(value);
}

bool readFlag(const Json &value) { return value.is_boolean() && value.get<bool>(); }

qint64 readStrictNumber(const Json &value, qint64 fallback, const char *what) {
  if (value.is_null()) return fallback;
  if (!value.is_number()) throw JsonTypeError(std::string(what) + " must be a number");
  return readInt(value, fallback);
}

QList<qint64> readIntList(const Json &value, const char *what) {
  QList<qint64> out;
  if (value.is_null()) return out;
  if (!value.is_array()) throw JsonTypeError(std::string(what) + " must be an array");
  out.reserve(qsizetype(value.size()));
  for (const Json &element : value) out.push_back(readInt(element));
  return out;
}

}  // namespace hv
