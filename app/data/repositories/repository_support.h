#pragma once

// Steps shared by the three gateways.

#include "core/json_readers.h"

#include <QList>
#include <QString>

#include <stdexcept>

namespace hv::repo {

// An identifier that cannot be placed in one path segment (see segment()). Not an
// ApiException: callers treat it as an unexpected failure.
class InvalidIdentifier : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// One identifier as one percent-encoded path segment: everything but the unreserved
// characters (letters, digits, "-", ".", "_", "~") is encoded, so "/", "?", "#" and "%"
// can never add a segment, start a query or a fragment.
// The identifiers "." and ".." cannot be sent in one segment: Qt decodes %2E and removes
// dot-segments from request paths, so the request would reach another endpoint. They are
// refused with InvalidIdentifier before anything is sent.
QString segment(const QString &identifier);
QString segment(qint64 id);

// The answer, which must be a JSON object (JsonTypeError otherwise).
const Json &requireObject(const Json &value, const char *what = "answer");

// `_unwrap`: the answer's `data` member when that is an object, else the whole answer
// (which must be an object).
const Json &unwrap(const Json &answer);

// A list member: must be an array or null/absent (empty); non-objects are skipped; the
// others are read with Model::fromJson in the server's order.
template <typename Model>
QList<Model> readObjectList(const Json &list, const char *what) {
  QList<Model> out;
  if (list.is_null()) return out;
  if (!list.is_array()) throw JsonTypeError(std::string(what) + " must be an array");
  for (const Json &element : list)
    if (element.is_object()) out.push_back(Model::fromJson(element));
  return out;
}

}  // namespace hv::repo
