/*
 * Keeps the member's notifications, the rows QML shows for them and the unread count handed to the
 * auth holder. build() makes the first fetch and starts a timer, whose ticks run silentRefresh();
 * refresh() is the visible variant that publishes loading and failures. Fetches and marking follow
 * one pattern: note the member, await the service, then go on only if this holder still exists and
 * the same member is signed in. State passes through setState(), which also updates the rows.
 */
#include "state/notifications_controller.h"

#include "core/notifications.h"
#include "data/repositories/notification_repository.h"
#include "state/auth_controller.h"
#include "state/providers.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSet>

namespace hv {
namespace {

// The member is reading that room's messages right now: a toast would only repeat them.
bool inView(const Providers &providers, const AppNotification &n) {
  // All three must hold. A notification without a room still raises a toast, and so does one for
  // the viewed room while the application is in the background.
  return n.roomPublicId && !n.roomPublicId->isEmpty() &&
         *n.roomPublicId == providers.viewedRoom() &&
         QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// Whose notifications an answer is: the member signed in when the request left. An answer is
// used only while that member is still the one signed in, never after a sign-out.
std::optional<qint64> signedInMember(Providers &providers) {
  // No auth state yet, another status and a missing user all count as nobody.
  const AuthState *auth = providers.authController().value();
  if (!auth || auth->status != AuthStatus::Authenticated || !auth->user) return std::nullopt;
  return auth->user->id;
}

KeyedListModel::Row notificationRow(const AppNotification &n) {
  // The id is the row's key, so a notification that becomes read changes its row in place instead
  // of being removed and inserted.
  return {n.id,
          {{"notificationId", n.id},
           {"type", n.type},
           {"title", n.title},
           {"body", n.body},
           {"roomPublicId", n.roomPublicId ? QVariant(*n.roomPublicId) : QVariant()},
           {"isE2e", n.isE2e},
           {"unread", !n.readAt.has_value()},
           {"createdAt", n.createdAt ? QVariant(*n.createdAt) : QVariant()}}};
}

}  // namespace

// These names must match the keys filled in by notificationRow(); a role without such a key reads
// as undefined.
NotificationsController::NotificationsController(Providers &providers)
    : Notifier(providers.clock(), {"notificationId", "type", "title", "body", "roomPublicId",
                                   "isE2e", "unread", "createdAt"}),
      providers_(providers) {}

// Disposing here happens while timer_ still exists; by the time a base destructor runs it is
// already gone.
NotificationsController::~NotificationsController() { dispose(); }

void NotificationsController::setState(AsyncValue<NotificationState> next) {
  // Loading or a failure without a value leaves the rows on screen as they are.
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
  // Signed out, the list is empty and neither a timer nor a request is started.
  if (!auth || auth->status != AuthStatus::Authenticated) co_return NotificationState{};

  timer_ = clock().createTimer();
  // A tick that comes before the first list has arrived does nothing, since silentRefresh()
  // returns without a value.
  connect(timer_.get(), &HvTimer::timeout, this, [this]() { silentRefresh(); });
  timer_->start(kRefreshPeriod, false);

  const NotificationPage page = co_await providers_.notificationRepository().list();
  co_return NotificationState{page.items, page.unreadCount};
}

QCoro::Task<> NotificationsController::refresh() {
  QPointer<NotificationsController> self(this);
  const std::optional<qint64> member = signedInMember(providers_);
  publishLoading();
  try {
    auto fetching = providers_.notificationRepository().list();
    const NotificationPage page = co_await std::move(fetching);
    // The order matters: self is tested first, because reading providers_ through a deleted holder
    // would be invalid.
    if (!self || signedInMember(providers_) != member) co_return;
    publish({page.items, page.unreadCount});
    auto counting = providers_.authController().setUnread(page.unreadCount);
    co_await std::move(counting);
  } catch (...) {
    if (self && signedInMember(providers_) == member) publishError(std::current_exception());
  }
}

QCoro::Task<> NotificationsController::silentRefresh() {
  if (!value()) co_return;
  QPointer<NotificationsController> self(this);
  const std::optional<qint64> member = signedInMember(providers_);
  // Taken before the fetch, since publishing the new page replaces the list it is compared with.
  QSet<QString> known;
  for (const AppNotification &n : value()->items) known.insert(n.id);
  try {
    auto fetching = providers_.notificationRepository().list();
    const NotificationPage page = co_await std::move(fetching);
    if (!self || !member || signedInMember(providers_) != member) co_return;
    publish({page.items, page.unreadCount});
    auto &auth = providers_.authController();
    co_await auth.setUnread(page.unreadCount);
    // With do-not-disturb on, the list and the count are already updated by now; only the toasts
    // are left out.
    if (!self || (auth.value() && auth.value()->dnd)) co_return;

    QList<AppNotification> fresh;
    for (const AppNotification &n : page.items) {
      if (!n.readAt && !known.contains(n.id)) fresh.append(n);
      // The limit counts candidates before the viewed room is filtered out: with five new ones,
      // the first three are taken, and if one of them is in view, two toasts appear.
      if (fresh.size() == kMaxToastsPerFetch) break;
    }
    auto &toasts = providers_.toasts();
    for (const AppNotification &n : fresh) {
      if (inView(providers_, n)) continue;
      auto showing = toasts.show(LocalToast{n.roomPublicId, n.title, n.body});
      co_await std::move(showing);
      // Showing a toast suspends, so the holder may be gone before the next round reads
      // providers_.
      if (!self) co_return;
    }
  } catch (...) {
    // A background fetch that fails leaves everything as it was.
  }
}

QCoro::Task<> NotificationsController::markRead(QString notificationId) {
  if (!value()) co_return;
  QPointer<NotificationsController> self(this);
  const std::optional<qint64> member = signedInMember(providers_);
  auto marking = providers_.notificationRepository().markRead(notificationId);
  // The service is told first. If that fails, the exception goes to the caller and the local list
  // stays unchanged.
  co_await std::move(marking);
  if (!self || !value() || signedInMember(providers_) != member) co_return;
  const QDateTime now = clock().now();
  // Read after the await, so a list published meanwhile is the one that gets changed.
  QList<AppNotification> items = value()->items;
  bool wasUnread = false;
  for (AppNotification &n : items) {
    if (n.id != notificationId) continue;
    // With 12 unread, marking an unread one gives 11. One already read, or one not on the loaded
    // page, leaves 12.
    wasUnread |= n.isUnread();
    n = n.withReadAt(now);
  }
  // The service's count covers notifications beyond the loaded page, so it goes down by the
  // one read here rather than being recounted from the page.
  const qint64 unread = std::max<qint64>(0, value()->unread - (wasUnread ? 1 : 0));
  publish({std::move(items), unread});
  // Nothing touches the holder after this await, so it needs no further check of self.
  co_await providers_.authController().setUnread(unread);
}

QCoro::Task<> NotificationsController::markAllRead() {
  if (!value()) co_return;
  QPointer<NotificationsController> self(this);
  const std::optional<qint64> member = signedInMember(providers_);
  auto marking = providers_.notificationRepository().markAllRead();
  co_await std::move(marking);
  if (!self || !value() || signedInMember(providers_) != member) co_return;
  const QDateTime now = clock().now();
  QList<AppNotification> items = value()->items;
  for (AppNotification &n : items) n = n.withReadAt(now);
  // Zero also covers unread notifications beyond the loaded page.
  publish({std::move(items), 0});
  co_await providers_.authController().setUnread(0);
}

}  // namespace hv
