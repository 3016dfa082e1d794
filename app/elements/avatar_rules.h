#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace hv {

// What a member picture shows: the rules live here so that every avatar, in QML or C++,
// decides the same way.
class AvatarRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // The first user-perceived character of the trimmed name, upper-cased; "?" for a name
  // that is empty after trimming.
  Q_INVOKABLE static QString initialOf(const QString &name);

  // Only an absolute http or https address with a host is ever fetched. Member data must
  // never make the client read a local file, a resource of the program or a script URL.
  Q_INVOKABLE static bool isLoadableImageUrl(const QString &url);
};

}  // namespace hv
