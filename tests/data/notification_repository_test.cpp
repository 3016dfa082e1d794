#include "data/repositories/notification_repository.h"
#include "repository_test_util.h"

using hv::NotificationRepository;
using hv::test::wait;

namespace {

class NotificationRepositoryTest : public hv::test::RepositoryTest {
 protected:
  NotificationRepository repo{api};
};

TEST_F(NotificationRepositoryTest, ListSendsOnlyPageOne) {
  answer(200, R"({"data":[],"meta":{"unread":0}})");
  wait(repo.list());
  EXPECT_EQ(only().method, "GET");
  EXPECT_EQ(only().target, "/api/notifications?page=1");
  EXPECT_EQ(only().body, "");
}

TEST_F(NotificationRepositoryTest, ListAnswers) {
  struct Case {
    const char *body;
    std::string failure;
    int items;
    qint64 unread;
  };
  const std::vector<Case> cases = {
      {R"({"data":[{"id":1},{"id":"b"},"x"],"meta":{"unread":2,"total":2,"last_page":1}})", "none",
       2, 2},
      {R"({"data":[]})", "none", 0, 0},
      {R"({"data":null,"meta":null})", "none", 0, 0},
      {R"({"meta":{"unread":4.9}})", "none", 0, 4},
      {R"({"meta":{"unread":null,"total":null,"last_page":null}})", "none", 0, 0},
      {R"({"meta":{"total":"12"}})", "type", 0, 0},
      {R"({"meta":{"last_page":"1"}})", "type", 0, 0},
      {R"({"meta":{"unread":"3"}})", "type", 0, 0},
      {R"({"meta":[]})", "type", 0, 0},
      {R"({"data":{}})", "type", 0, 0},
      {R"({"data":[{"mentioned_user_ids":"1"}]})", "type", 0, 0},
      {R"([])", "type", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    answer(200, c.body);
    if (c.failure != "none") {
      EXPECT_EQ(failureOf(repo.list()), c.failure);
      continue;
    }
    const auto page = wait(repo.list());
    EXPECT_EQ(page.items.size(), c.items);
    EXPECT_EQ(page.unreadCount, c.unread);
  }
  answer(200, R"({"data":[{"id":17},{"id":"a","read_at":"2024-01-01T00:00:00Z"}]})");
  const auto page = wait(repo.list());
  ASSERT_EQ(page.items.size(), 2);
  EXPECT_EQ(page.items[0].id, "17");
  EXPECT_EQ(page.items[0].type, "chat_message");
  EXPECT_TRUE(page.items[0].isUnread());
  EXPECT_FALSE(page.items[1].isUnread());
}

TEST_F(NotificationRepositoryTest, MarkReadAndMarkAllRead) {
  answer(200, R"("ignored")");
  wait(repo.markRead("9f3"));
  wait(repo.markRead("a/b?c#d"));
  wait(repo.markAllRead());
  ASSERT_EQ(server.requests.size(), 3u);
  EXPECT_EQ(server.requests[0].method, "POST");
  EXPECT_EQ(server.requests[0].target, "/api/notifications/9f3/read");
  EXPECT_EQ(server.requests[1].target, "/api/notifications/a%2Fb%3Fc%23d/read");
  EXPECT_EQ(server.requests[2].method, "POST");
  EXPECT_EQ(server.requests[2].target, "/api/notifications/read-all");
  for (const auto &r : server.requests) EXPECT_EQ(r.body, "");
  answer(404, R"({"message":"Не найдено."})");
  EXPECT_EQ(failureOf(repo.markRead("x")), "api 404");
}

}  // namespace
