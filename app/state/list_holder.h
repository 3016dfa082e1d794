#pragma once

#include "core/async/notifier.h"
#include "state/keyed_list_model.h"

#include <QCoroTask>

namespace hv {

// What the holders of a list share (the rooms, the voice rooms, the notifications): their
// state, the rows for QML in `model`, and refresh(). A holder of this kind is
// Notifier<ItsState, ListHolder>; its setState() applies the rows to model_.
class ListHolder : public hv::NotifierBase {
  Q_OBJECT
  Q_PROPERTY(hv::KeyedListModel *model READ model CONSTANT)

 public:
  ListHolder(Clock &clock, QList<QByteArray> roles)
      : NotifierBase(clock), model_(std::move(roles)) {}

  KeyedListModel *model() { return &model_; }
  // Publishes loading, then the service's list or the failure; never fails.
  virtual QCoro::Task<> refresh() = 0;

 protected:
  KeyedListModel model_;
};

}  // namespace hv
