#pragma once

// RealtimeConfig: the realtime server settings returned by the service
// (read by `realtimeConfig`, used by the realtime client).

#include "core/json.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace hv {

struct RealtimeConfig {
  bool enabled = false;
  std::optional<QString> key;
  std::optional<QString> host;
  qint64 port = 443;
  QString scheme = QStringLiteral("wss");

  // Fails (JsonTypeError) only when `port` is present, not null and not a JSON number.
  // Reads any JSON value; a non-object reads as all defaults.
  static RealtimeConfig fromJson(const Json &json);

  // scheme "://" host ":" port "/app/" key "?protocol=7&client=hv-client&version=1.0"; the
  // port is always written. An absent host or key contributes nothing (the client never
  // opens a connection without them).
  QString uriText() const;
  QUrl uri() const { return QUrl(uriText()); }

  // enabled, with a key and a host: what `connect` needs before it opens anything.
  bool usable() const { return enabled && key.has_value() && host.has_value(); }

  bool operator==(const RealtimeConfig &) const = default;
};

}  // namespace hv
