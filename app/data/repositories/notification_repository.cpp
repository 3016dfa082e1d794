#include "data/repositories/notification_repository.h"

#include "data/repositories/repository_support.h"

namespace hv {

NotificationPage NotificationRepository::readPage(const Json &answer) {
  repo::requireObject(answer);
  NotificationPage page;
  page.items = repo::readObjectList<AppNotification>(member(answer, "data"), "data");
  const Json &meta = member(answer, "meta");
  if (!meta.is_null()) repo::requireObject(meta, "meta");
  page.unreadCount = readStrictNumber(member(meta, "unread"), 0, "meta.unread");
  (void)readStrictNumber(member(meta, "total"), 0, "meta.total");          // not used; checked
  (void)readStrictNumber(member(meta, "last_page"), 0, "meta.last_page");  // not used; checked
  return page;
}

QCoro::Task<NotificationPage> NotificationRepository::list() {
  Json query = Json::object();
  query["page"] = 1;
  const Json answer = co_await api_.get(QStringLiteral("/notifications"), std::move(query));
  co_return readPage(answer);
}

QCoro::Task<> NotificationRepository::markRead(QString notificationId) {
  co_await api_.post(QStringLiteral("/notifications/") + repo::segment(notificationId) +
                     QStringLiteral("/read"));
}

QCoro::Task<> NotificationRepository::markAllRead() {
  co_await api_.post(QStringLiteral("/notifications/read-all"));
}

}  // namespace hv
