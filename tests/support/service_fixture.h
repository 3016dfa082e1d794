#pragma once

#include "devserver.h"

#include <gtest/gtest.h>

namespace hv::test {

// Tests against one development service per test suite, with a member who has access and a
// visitor who has not.
class WithService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new DevServer;
    member = service->createUser(QStringLiteral("Анна"));
    visitor = service->createUser(QStringLiteral("Глеб"), false);
  }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  static QString api() { return service->apiBaseUrl(); }

  static inline DevServer *service = nullptr;
  static inline DevServer::User member;
  static inline DevServer::User visitor;
};

}  // namespace hv::test
