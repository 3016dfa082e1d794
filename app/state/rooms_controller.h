#pragma once

#include "core/async/notifier.h"
#include "data/models/chat_models.h"
#include "data/models/voice_models.h"
#include "state/list_holder.h"

#include <QCoroTask>

namespace hv {

class Providers;

// The two room lists: everything but a room's row, how the list is fetched and how a room is
// made is shared. Made for ChatRoom and VoiceRoom only (rooms_controller.cpp).
template <typename Room>
class RoomListHolder : public Notifier<QList<Room>, ListHolder> {
 public:
  RoomListHolder(Providers &providers, QList<QByteArray> roles);

  QCoro::Task<> refresh() override;

 protected:
  QCoro::Task<QList<Room>> build() override;
  void setState(AsyncValue<QList<Room>> next) override;
  // The created room first, then every other room of the current list in its order.
  void publishCreated(const Room &created);

  Providers &providers_;

 private:
  QCoro::Task<QList<Room>> fetch();
};

// The text rooms the signed-in member can enter, in the service's order.
class RoomsController : HV_HOLDER_BASE(ListHolder, RoomListHolder<ChatRoom>) {
  Q_OBJECT

 public:
  explicit RoomsController(Providers &providers);
  ~RoomsController() override;

  // Creates a room and puts it first; a failure reaches the caller and changes nothing.
  QCoro::Task<ChatRoom> create(QString encryptionMode, bool membersCanInvite, QString name,
                               std::optional<QString> topic);
  // The room was marked read on the service: its unread count becomes 0 here too.
  void applyUnread(const QString &roomPublicId);
};

// The voice rooms the signed-in member can enter, in the service's order.
class VoiceRoomsController : HV_HOLDER_BASE(ListHolder, RoomListHolder<VoiceRoom>) {
  Q_OBJECT

 public:
  explicit VoiceRoomsController(Providers &providers);
  ~VoiceRoomsController() override;

  QCoro::Task<VoiceRoom> create(bool isE2e, QString name, std::optional<QString> topic);
};

}  // namespace hv
