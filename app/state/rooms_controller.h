#pragma once

#include "core/async/notifier.h"
#include "data/models/chat_models.h"
#include "data/models/voice_models.h"
#include "state/keyed_list_model.h"

#include <QCoroTask>

namespace hv {

class Providers;

// The text rooms the signed-in member can enter, in the service's order.
class RoomsController : public Notifier<QList<ChatRoom>> {
  Q_OBJECT
  Q_PROPERTY(hv::KeyedListModel *model READ model CONSTANT)

 public:
  explicit RoomsController(Providers &providers);
  ~RoomsController() override;

  // Publishes loading, then the service's list or the failure; never fails.
  QCoro::Task<> refresh();
  // Creates a room and puts it first; a failure reaches the caller and changes nothing.
  QCoro::Task<ChatRoom> create(QString encryptionMode, bool membersCanInvite, QString name,
                               std::optional<QString> topic);
  // The room was marked read on the service: its unread count becomes 0 here too.
  void applyUnread(const QString &roomPublicId);

  KeyedListModel *model() { return &model_; }

 protected:
  QCoro::Task<QList<ChatRoom>> build() override;
  void setState(AsyncValue<QList<ChatRoom>> next) override;

 private:
  Providers &providers_;
  KeyedListModel model_;
};

// The voice rooms the signed-in member can enter, in the service's order.
class VoiceRoomsController : public Notifier<QList<VoiceRoom>> {
  Q_OBJECT
  Q_PROPERTY(hv::KeyedListModel *model READ model CONSTANT)

 public:
  explicit VoiceRoomsController(Providers &providers);
  ~VoiceRoomsController() override;

  QCoro::Task<> refresh();
  QCoro::Task<VoiceRoom> create(bool isE2e, QString name, std::optional<QString> topic);

  KeyedListModel *model() { return &model_; }

 protected:
  QCoro::Task<QList<VoiceRoom>> build() override;
  void setState(AsyncValue<QList<VoiceRoom>> next) override;

 private:
  Providers &providers_;
  KeyedListModel model_;
};

}  // namespace hv
