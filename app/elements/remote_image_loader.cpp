#include "elements/remote_image_loader.h"

#include "elements/avatar_rules.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

namespace hv {

namespace {

constexpr qsizetype cacheBytes = 32 * 1024 * 1024;
constexpr int transferTimeoutMs = 30000;

QImage decodeImage(const QByteArray &bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  const int side = RemoteImageLoader::maxSide;
  if (size.isValid() && (size.width() > side || size.height() > side)) {
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.width() > side || image.height() > side) {
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

RemoteImageLoader::RemoteImageLoader(QObject *parent) : QObject(parent) {
  images_.setMaxCost(cacheBytes);
}

RemoteImageLoader &RemoteImageLoader::instance() {
  // Owned by the application object, so that it goes before Qt does.
  static QPointer<RemoteImageLoader> loader;
  if (!loader) loader = new RemoteImageLoader(QCoreApplication::instance());
  return *loader;
}

void RemoteImageLoader::load(QNetworkAccessManager *network, const QUrl &url, QObject *receiver,
                             Done done) {
  if (!AvatarRules::isLoadableImageUrl(url.toString())) {
    done({});
    return;
  }
  if (const QImage *image = images_.object(url)) {
    done(*image);
    return;
  }
  const bool running = waiting_.contains(url);
  waiting_[url].push_back({receiver, std::move(done)});
  if (!running) start(network, url);
}

void RemoteImageLoader::start(QNetworkAccessManager *network, const QUrl &url) {
  if (!network) {
    if (!fallbackNetwork_) fallbackNetwork_ = new QNetworkAccessManager(this);
    network = fallbackNetwork_;
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  request.setTransferTimeout(transferTimeoutMs);
  QNetworkReply *reply = network->get(request);
  auto tooLarge = [reply](qint64 received, qint64 total) {
    if (received > maxBytes || total > maxBytes) reply->abort();
  };
  connect(reply, &QNetworkReply::downloadProgress, this, tooLarge);
  // A reply can also die with its network manager (its engine went away) without finishing.
  connect(reply, &QObject::destroyed, this, [this, url]() {
    if (waiting_.contains(url)) finish(url, {});
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, url]() {
    disconnect(reply, &QObject::destroyed, this, nullptr);
    reply->deleteLater();
    const bool landedSafely = AvatarRules::isLoadableImageUrl(reply->url().toString());
    if (reply->error() != QNetworkReply::NoError || !landedSafely) {
      finish(url, {});
      return;
    }
    QByteArray bytes = reply->read(maxBytes + 1);
    if (bytes.size() > maxBytes) {
      finish(url, {});
      return;
    }
    decode(url, std::move(bytes));
  });
}

void RemoteImageLoader::decode(const QUrl &url, QByteArray bytes) {
  // Decoding a large picture takes longer than a frame; the toolkit's own images decode off
  // the UI thread for the same reason.
  auto *watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, url]() {
    watcher->deleteLater();
    finish(url, watcher->result());
  });
  watcher->setFuture(QtConcurrent::run(decodeImage, std::move(bytes)));
}

void RemoteImageLoader::finish(const QUrl &url, const QImage &image) {
  const std::vector<Waiter> waiters = waiting_.take(url);
  if (!image.isNull()) images_.insert(url, new QImage(image), image.sizeInBytes());
  for (const Waiter &waiter : waiters) {
    if (waiter.receiver) waiter.done(image);
  }
}

}  // namespace hv
