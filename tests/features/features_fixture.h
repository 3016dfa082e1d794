#pragma once

// The screens' rules: a member's machine signed out on the real keyring (client.h), against
// one development service per test suite (service_fixture.h), and what those tests share.

#include "api_proxy.h"
#include "client.h"
#include "service_fixture.h"
#include "wait.h"

#include <QCoreApplication>

#include <memory>

namespace hv::test {

// Lets everything queued so far run.
inline void drain() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Counts the service's answers to `path` that pass through `proxy` (answers the proxy makes
// up for a fault are not counted).
inline std::shared_ptr<int> countAnswers(ApiProxy &proxy, const QByteArray &path) {
  auto count = std::make_shared<int>(0);
  proxy.setRewrite(path, [count](Json &) { ++*count; });
  return count;
}

}  // namespace hv::test
