#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include "features/common/screen_actions.h"
#include "state/list_holder.h"

namespace hv {

// The reloads a room list screen starts: pulling the list, the retry of the error panel,
// the refresh key. `holder` is the list shown (the rooms or the voice rooms).
class RoomListActions : public hv::ScreenActions {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::ListHolder *holder READ holder WRITE setHolder NOTIFY holderChanged)
  // A reload the member started by pulling is running: the pull indicator stays till it ends.
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
  // The error panel's text for the holder's failure.
  Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

 public:
  using ScreenActions::ScreenActions;

  ListHolder *holder() const { return holder_; }
  void setHolder(ListHolder *holder);
  bool refreshing() const { return pulls_ > 0; }
  QString errorText() const;

  // Loads the list again; `pulled` when the member pulled the list.
  Q_INVOKABLE void refresh(bool pulled = false);

 signals:
  void holderChanged();
  void refreshingChanged();
  void errorTextChanged();

 private:
  QCoro::Task<> run(bool pulled);

  QPointer<ListHolder> holder_;
  int pulls_ = 0;
};

}  // namespace hv
