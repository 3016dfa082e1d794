#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

namespace hv {

// A picture from the network that fills its box (cropped to cover it) with rounded corners.
// Addresses other than absolute http(s) ones are never fetched: the status stays Null.
class RoundedImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
  Q_PROPERTY(Status status READ status NOTIFY statusChanged)

 public:
  enum Status { Null, Loading, Ready, Error };
  Q_ENUM(Status)

  explicit RoundedImage(QQuickItem *parent = nullptr);
  void paint(QPainter *painter) override;

  QString source() const { return source_; }
  qreal radius() const { return radius_; }
  Status status() const { return status_; }
  void setSource(const QString &source);
  void setRadius(qreal radius);

 signals:
  void sourceChanged();
  void radiusChanged();
  void statusChanged();

 protected:
  void componentComplete() override;

 private:
  void load();
  void setStatus(Status status);

  QString source_;
  qreal radius_ = 0;
  Status status_ = Null;
  QImage image_;
  QImage scaled_;  // image_ at the size last painted
  quint64 generation_ = 0;
};

}  // namespace hv
