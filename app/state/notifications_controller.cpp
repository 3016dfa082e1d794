#include "state/notifications_controller.h"

#include "core/notifications.h"
#include "data/repositories/notification_repository.h"
#include "state/auth_controller.h"
#include "state/providers.h"

#include <QPointer>
#include <QSet>

namespace hv {
namespace {

KeyedListModel::Row notificationRow(const AppNotification &n) {
  return {n.id,
          {n.id, n.type, n.title, n.body,
           n.roomPublicId ? QVariant(*n.roomPublicId) : QVariant(), n.isE2e, !n.readAt.has_value(),
           n.createdAt ? QVariant(*n.createdAt) : QVariant()}};
}

}  // namespace

NotificationsController::NotificationsController(Providers &providers)
    : Notifier(providers.clock()),
      providers_(providers),
      model_({"notificationId", "type", "title", "body", "roomPublicId", "isE2e", "unread",
              "createdAt"}) {}

NotificationsController::~NotificationsController() { dispose(); }

void NotificationsController::setState(AsyncValue<NotificationState> next) {
  if (next.hasValue()) {
    QList<KeyedListModel::Row> rows;
    for (const AppNotification &n : next.valueOrNull()->items) rows.append(notificationRow(n));
    model_.apply(std::move(rows));
  }
  Notifier::setState(std::move(next));
}

QCoro::Task<NotificationState> NotificationsController::build() {
  onDispose([this]() { timer_.reset(); });
  const AuthState *auth = providers_.authController().value();
  if (!auth || auth->status != AuthStatus::Authenticated) co_return NotificationState{};

  timer_ = clock().createTimer();
  connect(timer_.get(), &HvTimer::timeout, this, [this]() { silentRefresh(); });
  timer_->start(kRefreshPeriod, false);

  const NotificationPage page = co_await providers_.notificationRepository().list();
  co_return NotificationState{page.items, page.unreadCount};
}

QCoro::Task<> NotificationsController::refresh() {
  QPointer<NotificationsController> self(this);
  publishLoading();
  try {
    const NotificationPage page = co_await providers_.notificationRepository().list();
    if (!self) co_return;
    publish({page.items, page.unreadCount});
    co_await providers_.authController().setUnread(page.unreadCount);
  } catch (...) {
    if (self) publishError(std::current_exception());
  }
}

QCoro::Task<> NotificationsController::silentRefresh() {
  if (!value()) co_return;
  QPointer<NotificationsController> self(this);
  QSet<QString> known;
  for (const AppNotification &n : value()->items) known.insert(n.id);
  try {
    const NotificationPage page = co_await providers_.notificationRepository().list();
    if (!self) co_return;
    publish({page.items, page.unreadCount});
    auto &auth = providers_.authController();
    co_await auth.setUnread(page.unreadCount);
    if (!self || (auth.value() && auth.value()->dnd)) co_return;

    QList<AppNotification> fresh;
    for (const AppNotification &n : page.items) {
      if (!n.readAt && !known.contains(n.id)) fresh.append(n);
      if (fresh.size() == kMaxToastsPerFetch) break;
    }
    auto &toasts = providers_.toasts();
    for (const AppNotification &n : fresh) {
      auto showing = toasts.show(LocalToast{n.roomPublicId, n.title, n.body});
      co_await std::move(showing);
    }
  } catch (...) {
    // A background fetch that fails leaves everything as it was.
  }
}

QCoro::Task<> NotificationsController::markRead(QString notificationId) {
  if (!value()) co_return;
  QPointer<NotificationsController> self(this);
  co_await providers_.notificationRepository().markRead(notificationId);
  if (!self || !value()) co_return;
  const QDateTime now = clock().now();
  QList<AppNotification> items = value()->items;
  bool wasUnread = false;
  for (AppNotification &n : items) {
    if (n.id != notificationId) continue;
    wasUnread |= n.isUnread();
    n = n.withReadAt(now);
  }
  // The service's count covers notifications beyond the loaded page, so it goes down by the
  // one read here rather than being recounted from the page.
  const qint64 unread = std::max<qint64>(0, value()->unread - (wasUnread ? 1 : 0));
  publish({std::move(items), unread});
  co_await providers_.authController().setUnread(unread);
}

QCoro::Task<> NotificationsController::markAllRead() {
  if (!value()) co_return;
  QPointer<NotificationsController> self(this);
  co_await providers_.notificationRepository().markAllRead();
  if (!self || !value()) co_return;
  const QDateTime now = clock().now();
  QList<AppNotification> items = value()->items;
  for (AppNotification &n : items) n = n.withReadAt(now);
  publish({std::move(items), 0});
  co_await providers_.authController().setUnread(0);
}

}  // namespace hv
