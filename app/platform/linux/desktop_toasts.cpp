#include "platform/linux/desktop_toasts.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QtDebug>

#include <exception>
#include <utility>

namespace hv {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action a server runs when the toast itself is clicked.
const QString kDefaultAction = QStringLiteral("default");
constexpr int kIconSize = 64;

// The "image-data" hint: raw RGBA rows, (iiibiiay).
struct IconData {
  int width = 0;
  int height = 0;
  int rowStride = 0;
  bool hasAlpha = true;
  int bitsPerSample = 8;
  int channels = 4;
  QByteArray pixels;
};

QDBusArgument &operator<<(QDBusArgument &out, const IconData &icon) {
  out.beginStructure();
  out << icon.width << icon.height << icon.rowStride << icon.hasAlpha << icon.bitsPerSample
      << icon.channels << icon.pixels;
  out.endStructure();
  return out;
}

const QDBusArgument &operator>>(const QDBusArgument &in, IconData &icon) {
  in.beginStructure();
  in >> icon.width >> icon.height >> icon.rowStride >> icon.hasAlpha >> icon.bitsPerSample >>
      icon.channels >> icon.pixels;
  in.endStructure();
  return in;
}

void logUnavailable(const QString &failure) {
  qWarning().noquote() << QStringLiteral("Linux toast unavailable: ") + failure;
}

void logFailed(const QString &failure) {
  qWarning().noquote() << QStringLiteral("Linux toast failed: ") + failure;
}

// The application's icon as the toast's image; none before the application has one.
std::optional<IconData> appIcon() {
  const QIcon icon = QGuiApplication::windowIcon();
  if (icon.isNull()) return std::nullopt;
  const QImage image =
      icon.pixmap(kIconSize, kIconSize).toImage().convertToFormat(QImage::Format_RGBA8888);
  if (image.isNull()) return std::nullopt;
  IconData data;
  data.width = image.width();
  data.height = image.height();
  data.rowStride = static_cast<int>(image.bytesPerLine());
  data.pixels = QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
  return data;
}

}  // namespace
}  // namespace hv

Q_DECLARE_METATYPE(hv::IconData)

namespace hv {

FreedesktopToasts::FreedesktopToasts(QDBusConnection bus, std::chrono::milliseconds callTimeout,
                                     QObject *parent)
    : QObject(parent), bus_(std::move(bus)), callTimeoutMs_(static_cast<int>(callTimeout.count())) {
  qDBusRegisterMetaType<IconData>();
}

FreedesktopToasts::~FreedesktopToasts() {
  if (!ready_) return;
  bus_.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
  bus_.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

QCoro::Task<> FreedesktopToasts::init() {
  if (ready_ || settingUp_) co_return;
  settingUp_ = true;
  QPointer<FreedesktopToasts> self(this);
  try {
    if (!bus_.isConnected()) {
      const QString why = bus_.lastError().message();
      logUnavailable(why.isEmpty() ? QStringLiteral("no session bus") : why);
      settingUp_ = false;
      co_return;
    }
    // Asking for the capabilities also tells whether a server is there at all.
    QDBusPendingCall asking =
        bus_.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                      QStringLiteral("GetCapabilities")),
                       callTimeoutMs_);
    co_await asking;
    if (!self) co_return;
    settingUp_ = false;
    const QDBusPendingReply<QStringList> capabilities = asking;
    if (capabilities.isError()) {
      logUnavailable(capabilities.error().message());
      co_return;
    }
    bodyMarkup_ = capabilities.value().contains(QStringLiteral("body-markup"));
    // Only the server's own signals count: a match on its name, not on anyone's.
    const bool clicks = bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"),
                                     this, SLOT(onActionInvoked(uint, QString)));
    const bool closes =
        bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(onNotificationClosed(uint, uint)));
    if (!clicks || !closes) {
      logUnavailable(bus_.lastError().message());
      co_return;
    }
    ready_ = true;
  } catch (const std::exception &e) {
    if (self) settingUp_ = false;
    logUnavailable(QString::fromUtf8(e.what()));
  }
}

QCoro::Task<> FreedesktopToasts::show(LocalToast toast) {
  if (!ready_) co_return;
  const QString body = toast.body.trimmed();
  if (body.isEmpty()) co_return;
  QPointer<FreedesktopToasts> self(this);
  const quint64 member = member_;
  try {
    QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},  // normal
        {QStringLiteral("desktop-entry"), QStringLiteral("halvarn")},
    };
    if (const std::optional<IconData> icon = appIcon()) {
      hints.insert(QStringLiteral("image-data"), QVariant::fromValue(*icon));
    }
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The body and the title are the member's and a room's text: where the server reads
    // markup (some read it in the title too) neither may become any.
    notify << QStringLiteral("Halvarn") << uint(0) << QString()
           << (bodyMarkup_ ? toast.title.toHtmlEscaped() : toast.title)
           << (bodyMarkup_ ? body.toHtmlEscaped() : body)
           << QStringList{kDefaultAction, QStringLiteral("Открыть")} << hints << int(-1);
    QDBusPendingCall showing = bus_.asyncCall(notify, callTimeoutMs_);
    co_await showing;
    if (!self) co_return;
    const QDBusPendingReply<uint> shown = showing;
    if (shown.isError()) {
      logFailed(shown.error().message());
      co_return;
    }
    if (shown.value() != 0 && member != member_) {
      // Shown for the member who has signed out since: taken away, and it opens nothing.
      QDBusMessage closing = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                            QStringLiteral("CloseNotification"));
      closing << shown.value();
      bus_.asyncCall(closing, callTimeoutMs_);
      co_return;
    }
    if (shown.value() != 0) {
      if (!payloads_.contains(shown.value())) order_.append(shown.value());
      payloads_.insert(shown.value(), Payload{toast.roomPublicId, toast.title});
      // A server that never reports closes would otherwise grow this for the whole run.
      while (order_.size() > kKeptToasts) payloads_.remove(order_.takeFirst());
    }
  } catch (const std::exception &e) {
    logFailed(QString::fromUtf8(e.what()));
  }
}

void FreedesktopToasts::onActionInvoked(uint id, const QString &actionKey) {
  if (actionKey != kDefaultAction) return;
  const auto found = payloads_.constFind(id);
  if (found == payloads_.cend()) return;
  const Payload payload = *found;
  if (!payload.roomPublicId || payload.roomPublicId->isEmpty()) return;
  try {
    openRoom(*payload.roomPublicId, payload.roomName);
  } catch (...) {
    // A click that cannot open its room does nothing.
  }
}

void FreedesktopToasts::onNotificationClosed(uint id, uint) {
  payloads_.remove(id);
  order_.removeOne(id);
}

void FreedesktopToasts::forgetAll() {
  ++member_;
  const QList<uint> shown = std::exchange(order_, {});
  payloads_.clear();
  if (!ready_) return;
  for (const uint id : shown) {
    QDBusMessage closing = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                          QStringLiteral("CloseNotification"));
    closing << id;
    bus_.asyncCall(closing, callTimeoutMs_);  // not waited for: a toast left up opens nothing
  }
}

}  // namespace hv
