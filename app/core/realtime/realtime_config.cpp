#include "core/realtime/realtime_config.h"

#include "core/json_readers.h"

namespace hv {

RealtimeConfig RealtimeConfig::fromJson(const Json &json) {
  RealtimeConfig c;
  c.enabled = readFlag(member(json, "enabled"));
  c.key = readOptText(member(json, "key"));
  c.host = readOptText(member(json, "host"));
  c.port = readStrictNumber(member(json, "port"), 443, "port");
  c.scheme = readText(member(json, "scheme"), QStringLiteral("wss"));
  return c;
}

QString RealtimeConfig::uriText() const {
  return scheme + QStringLiteral("://") + host.value_or(QString()) + u':' + QString::number(port) +
         QStringLiteral("/app/") + key.value_or(QString()) +
         QStringLiteral("?protocol=7&client=hv-client&version=1.0");
}

}  // namespace hv
