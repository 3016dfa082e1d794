#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace hv {

// Downloads member pictures once per address and keeps the decoded images for the run, so
// that a list showing the same author many times asks the network once. Only addresses that
// AvatarRules::isLoadableImageUrl accepts are fetched, and redirects may not leave http(s).
class RemoteImageLoader : public QObject {
  Q_OBJECT

 public:
  // Receives the image, or a null image when it cannot be had.
  using Done = std::function<void(const QImage &)>;

  static RemoteImageLoader &instance();

  // Calls `done` at once when the image is at hand; otherwise starts its download (or joins
  // one under way) on `network` and calls `done` later, unless `receiver` is gone by then.
  void load(QNetworkAccessManager *network, const QUrl &url, QObject *receiver, Done done);

  // Answers larger than this are dropped unread.
  static constexpr qint64 maxBytes = 8 * 1024 * 1024;
  // Decoded pictures are scaled down to fit this square; avatars are far smaller.
  static constexpr int maxSide = 512;

 private:
  explicit RemoteImageLoader(QObject *parent);
  void start(QNetworkAccessManager *network, const QUrl &url);
  void decode(const QUrl &url, QByteArray bytes);
  void finish(const QUrl &url, const QImage &image);

  struct Waiter {
    QPointer<QObject> receiver;
    Done done;
  };
  QHash<QUrl, std::vector<Waiter>> waiting_;
  QCache<QUrl, QImage> images_;
  QNetworkAccessManager *fallbackNetwork_ = nullptr;
};

}  // namespace hv
