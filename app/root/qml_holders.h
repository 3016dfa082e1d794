#pragma once

#include "state/auth_controller.h"
#include "state/keyed_list_model.h"
#include "state/list_holder.h"
#include "state/notifications_controller.h"
#include "state/rooms_controller.h"
#include "state/voice_controller.h"

#include <QtQml/qqml.h>

namespace hv {

// The state holders as QML types, so that screens and their rules take them by type. They
// come from Providers; QML never makes one.
struct AuthControllerForeign {
  Q_GADGET
  QML_FOREIGN(hv::AuthController)
  QML_NAMED_ELEMENT(AuthController)
  QML_UNCREATABLE("Given by Providers.auth")
};
struct ListHolderForeign {
  Q_GADGET
  QML_FOREIGN(hv::ListHolder)
  QML_NAMED_ELEMENT(ListHolder)
  QML_UNCREATABLE("A list holder of Providers")
};
struct RoomsControllerForeign {
  Q_GADGET
  QML_FOREIGN(hv::RoomsController)
  QML_NAMED_ELEMENT(RoomsController)
  QML_UNCREATABLE("Given by Providers.rooms")
};
struct VoiceRoomsControllerForeign {
  Q_GADGET
  QML_FOREIGN(hv::VoiceRoomsController)
  QML_NAMED_ELEMENT(VoiceRoomsController)
  QML_UNCREATABLE("Given by Providers.voiceRooms")
};
struct NotificationsControllerForeign {
  Q_GADGET
  QML_FOREIGN(hv::NotificationsController)
  QML_NAMED_ELEMENT(NotificationsController)
  QML_UNCREATABLE("Given by Providers.notifications")
};
struct VoiceControllerForeign {
  Q_GADGET
  QML_FOREIGN(hv::VoiceController)
  QML_NAMED_ELEMENT(VoiceController)
  QML_UNCREATABLE("Given by Providers.voiceController")
};
struct KeyedListModelForeign {
  Q_GADGET
  QML_FOREIGN(hv::KeyedListModel)
  QML_NAMED_ELEMENT(KeyedListModel)
  QML_UNCREATABLE("The rows of a holder")
};

}  // namespace hv
