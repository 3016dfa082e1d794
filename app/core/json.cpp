#include "core/json.h"

#include <QByteArray>

namespace hv {

QString jsonText(const Json &value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    case Json::value_t::string:
      return QString::fromStdString(value.get_ref<const std::string &>());
    default:
      return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

Json parseJson(const QByteArray &bytes) {
  // Deeply nested input must not exhaust the stack: nlohmann's parser is recursive.
  int depth = 0, maxDepth = 0;
  bool inString = false, escaped = false;
  for (char c : bytes) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '[' || c == '{')
      maxDepth = std::max(maxDepth, ++depth);
    else if (c == ']' || c == '}')
      --depth;
  }
  if (maxDepth > 256) return Json(Json::value_t::discarded);
  return Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

QByteArray dumpJson(const Json &value) {
  const std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return QByteArray(s.data(), qsizetype(s.size()));
}

}  // namespace hv
