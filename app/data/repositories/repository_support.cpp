#include "data/repositories/repository_support.h"

#include <QUrl>

namespace hv::repo {

QString segment(const QString &identifier) {
  if (identifier == QLatin1String(".") || identifier == QLatin1String(".."))
    throw InvalidIdentifier("an identifier cannot be a dot-segment");
  return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

QString segment(qint64 id) { return QString::number(id); }

const Json &requireObject(const Json &value, const char *what) {
  if (!value.is_object()) throw JsonTypeError(std::string(what) + " must be a JSON object");
  return value;
}

const Json &unwrap(const Json &answer) {
  requireObject(answer);
  const Json &data = member(answer, "data");
  return data.is_object() ? data : answer;
}

}  // namespace hv::repo
