#pragma once

// The gateway to the service's notification API.

#include "core/api_client.h"
#include "data/models/notification_models.h"

#include <QCoroTask>

namespace hv {

class NotificationRepository {
 public:
  explicit NotificationRepository(ApiClient &api) : api_(api) {}

  // GET /notifications?page=1.
  QCoro::Task<NotificationPage> list();
  // POST /notifications/{id}/read, no body; the id is one percent-encoded path segment.
  QCoro::Task<> markRead(QString notificationId);
  // POST /notifications/read-all, no body.
  QCoro::Task<> markAllRead();

  static NotificationPage readPage(const Json &answer);

 private:
  ApiClient &api_;
};

}  // namespace hv
