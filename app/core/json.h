#pragma once

#include <nlohmann/json.hpp>

#include <QString>

namespace hv {

// Member order matters on the wire (bodies, envelopes), so every JSON value keeps it.
using Json = nlohmann::ordered_json;

// A JSON value "as text": strings unchanged, numbers and flags in their JSON spelling,
// null as the empty string, containers in their compact JSON form.
QString jsonText(const Json &value);

// Parses UTF-8 bytes; returns a discarded value (is_discarded()) when they are not JSON.
Json parseJson(const QByteArray &bytes);

QByteArray dumpJson(const Json &value);

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString fromStd(const std::string &s) { return QString::fromStdString(s); }

}  // namespace hv
