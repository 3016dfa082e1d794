#pragma once

#include "core/api_client.h"
#include "core/json_readers.h"
#include "memory_secure_store.h"
#include "scripted_http_server.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <deque>

namespace hv::test {

// A repository under test against a real local HTTP server that replays scripted answers
// (one per request, in order; the last one repeats) and records what went over the wire.
class RepositoryTest : public ::testing::Test {
 protected:
  RepositoryTest() : api(store, server.baseUrl()) {
    server.setHandler([this](const HttpRequest &) -> std::optional<QByteArray> {
      if (answers.empty()) return ScriptedHttpServer::json(200, "{}");
      QByteArray next = answers.front();
      if (answers.size() > 1) answers.pop_front();
      return next;
    });
  }

  void answer(int status, const QByteArray &body) {
    answers = {ScriptedHttpServer::json(status, body)};
  }
  void answerInOrder(std::initializer_list<std::pair<int, QByteArray>> list) {
    answers.clear();
    for (const auto &[status, body] : list)
      answers.push_back(ScriptedHttpServer::json(status, body));
  }

  const HttpRequest &only() {
    EXPECT_EQ(server.requests.size(), 1u);
    return server.requests.back();
  }

  // Runs the task and reports how it failed: "api <status>", "type", "other" or "none".
  template <typename T>
  std::string failureOf(QCoro::Task<T> task) {
    try {
      wait(std::move(task));
    } catch (const ApiException &e) {
      return "api " + (e.statusCode() ? std::to_string(*e.statusCode()) : std::string("-"));
    } catch (const JsonTypeError &) {
      return "type";
    } catch (...) {
      return "other";
    }
    return "none";
  }

  MemorySecureStore store;
  ScriptedHttpServer server;
  ApiClient api;
  std::deque<QByteArray> answers;
};

}  // namespace hv::test
