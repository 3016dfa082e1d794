#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace hv {

// What the body of a list screen shows for its holder's published state. A list that is
// already shown stays shown while its holder loads again or after a reload failed, so the
// reader keeps the place: the centred spinner and the error panel stand in for the list
// only while there is nothing to show yet.
class ListPhase : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool loading READ loading WRITE setLoading NOTIFY changed)
  Q_PROPERTY(bool hasValue READ hasValue WRITE setHasValue NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError WRITE setHasError NOTIFY changed)
  Q_PROPERTY(int count READ count WRITE setCount NOTIFY changed)

  // Exactly one of these four holds.
  Q_PROPERTY(bool spinner READ spinner NOTIFY changed)  // nothing to show yet: loading
  Q_PROPERTY(bool failed READ failed NOTIFY changed)    // the error panel, no rows to keep
  Q_PROPERTY(bool empty READ empty NOTIFY changed)      // a value without rows
  Q_PROPERTY(bool rows READ rows NOTIFY changed)        // the rows
  // Loading again while a value is shown: the thin progress line over it.
  Q_PROPERTY(bool reloading READ reloading NOTIFY changed)
  // A reload failed while rows stay shown: the error sits above them.
  Q_PROPERTY(bool staleError READ staleError NOTIFY changed)

 public:
  using QObject::QObject;

  bool loading() const { return loading_; }
  bool hasValue() const { return hasValue_; }
  bool hasError() const { return hasError_; }
  int count() const { return count_; }
  void setLoading(bool v) { set(loading_, v); }
  void setHasValue(bool v) { set(hasValue_, v); }
  void setHasError(bool v) { set(hasError_, v); }
  void setCount(int v) { set(count_, v); }

  bool spinner() const { return !hasValue_ && !hasError_; }
  bool failed() const { return hasError_ && (!hasValue_ || count_ == 0); }
  bool empty() const { return hasValue_ && !hasError_ && count_ == 0; }
  bool rows() const { return hasValue_ && count_ > 0; }
  bool reloading() const { return loading_ && hasValue_; }
  bool staleError() const { return hasError_ && rows(); }

 signals:
  void changed();

 private:
  template <typename T>
  void set(T &field, T value) {
    if (field == value) return;
    field = value;
    emit changed();
  }

  bool loading_ = true;
  bool hasValue_ = false;
  bool hasError_ = false;
  int count_ = 0;
};

}  // namespace hv
