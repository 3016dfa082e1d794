#pragma once

// What the application root was asked to open, for one screen: each opening's arguments in the
// order the screen takes them (roomPublicId and roomName; code and key for the invite screen),
// read like a QSignalSpy's rows.

#include "root/hv_app.h"

#include <QList>
#include <QObject>
#include <QVariant>

namespace hv::test {

class RouteSpy {
 public:
  RouteSpy(HvApp *app, HvApp::Screen screen) {
    QObject::connect(
        app, &HvApp::openRequested, &context_,
        [this, screen](HvApp::Screen opened, const QVariantMap &properties, bool) {
          if (opened != screen) return;
          const bool invite = screen == HvApp::Screen::Invite;
          rows_.append(QList<QVariant>{
              properties.value(invite ? QStringLiteral("code") : QStringLiteral("roomPublicId")),
              properties.value(invite ? QStringLiteral("key") : QStringLiteral("roomName"))});
        });
  }
  qsizetype size() const { return rows_.size(); }
  qsizetype count() const { return rows_.size(); }
  bool isEmpty() const { return rows_.isEmpty(); }
  const QList<QVariant> &at(qsizetype i) const { return rows_.at(i); }
  const QList<QVariant> &first() const { return rows_.first(); }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }
  QList<QVariant> takeFirst() { return rows_.takeFirst(); }
  void clear() { rows_.clear(); }

 private:
  QObject context_;
  QList<QList<QVariant>> rows_;
};

}  // namespace hv::test
