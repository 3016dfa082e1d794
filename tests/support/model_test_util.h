#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace hv::test {

inline Json j(const char *text) { return Json::parse(text); }

inline QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

// One row of a table-driven model test: a JSON text and the checks on what it reads as.
template <typename Model>
struct ModelCase {
  std::string name;
  std::string json;
  std::function<void(const Model &)> check;
};

template <typename Model>
void runCases(const std::vector<ModelCase<Model>> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Model model = Model::fromJson(Json::parse(c.json));
    c.check(model);
  }
}

}  // namespace hv::test
