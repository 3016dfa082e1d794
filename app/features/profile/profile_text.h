#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

namespace hv {

// The texts of the notifications and profile screens worked out from their data.
class ProfileText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // A notification's creation time in local time as "dd.MM HH:mm"; "" without a time.
  Q_INVOKABLE static QString date(const QVariant &time);
  static QString date(const QDateTime &time);
  // "@<username> · <e-mail>", nothing after the separator without an e-mail.
  Q_INVOKABLE static QString accountLine(const QString &username, const QString &email);
  // The technology line of the product box, ending with the toolkit the client is built on.
  Q_INVOKABLE static QString productLine();
};

}  // namespace hv
