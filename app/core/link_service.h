#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace hv {

// The platform's link service: the link the program was started with, and the links that a
// later start of the program hands to the one already running.
class LinkService : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The link this run was started with, absent when there was none. Never fails.
  virtual QCoro::Task<std::optional<QString>> initialLink() = 0;

 signals:
  // One per argument of a later start, in order; the receiver decides what is a link.
  void linkReceived(const QString &link);
  // A later start asked this run to come to the front (after its links, if any).
  void activationRequested();
};

}  // namespace hv
