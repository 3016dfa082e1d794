#pragma once

#include "core/async/notifier.h"
#include "data/models/chat_models.h"
#include "data/models/voice_models.h"
#include "state/list_holder.h"

#include <QCoroTask>

namespace hv {

class Providers;

// The text rooms the signed-in member can enter, in the service's order.
#ifdef Q_MOC_RUN
class RoomsController : public hv::ListHolder {
#else
class RoomsController : public Notifier<QList<ChatRoom>, ListHolder> {
#endif
  Q_OBJECT

 public:
  explicit RoomsController(Providers &providers);
  ~RoomsController() override;

  QCoro::Task<> refresh() override;
  // Creates a room and puts it first; a failure reaches the caller and changes nothing.
  QCoro::Task<ChatRoom> create(QString encryptionMode, bool membersCanInvite, QString name,
                               std::optional<QString> topic);
  // The room was marked read on the service: its unread count becomes 0 here too.
  void applyUnread(const QString &roomPublicId);

 protected:
  QCoro::Task<QList<ChatRoom>> build() override;
  void setState(AsyncValue<QList<ChatRoom>> next) override;

 private:
  Providers &providers_;
};

// The voice rooms the signed-in member can enter, in the service's order.
#ifdef Q_MOC_RUN
class VoiceRoomsController : public hv::ListHolder {
#else
class VoiceRoomsController : public Notifier<QList<VoiceRoom>, ListHolder> {
#endif
  Q_OBJECT

 public:
  explicit VoiceRoomsController(Providers &providers);
  ~VoiceRoomsController() override;

  QCoro::Task<> refresh() override;
  QCoro::Task<VoiceRoom> create(bool isE2e, QString name, std::optional<QString> topic);

 protected:
  QCoro::Task<QList<VoiceRoom>> build() override;
  void setState(AsyncValue<QList<VoiceRoom>> next) override;

 private:
  Providers &providers_;
};

}  // namespace hv
