#pragma once

// Every C++ type of the layers below that QML names, declared to the QML tools in one place:
// the provider container as a singleton, the state holders and their models as types that
// screens and their rules take by type. They all come from Providers; QML never makes one.

#include "data/models/invite_models.h"
#include "root/hv_app.h"
#include "state/auth_controller.h"
#include "state/chat/chat_messages_model.h"
#include "state/chat_controller.h"
#include "state/keyed_list_model.h"
#include "state/list_holder.h"
#include "state/notifications_controller.h"
#include "state/providers.h"
#include "state/rooms_controller.h"
#include "state/voice_controller.h"

#include <QtQml/qqml.h>
#include <QJSEngine>

namespace hv {

// The provider container as the QML singleton `Providers`: the one the entry point made for
// HvApp, owned by C++.
struct ProvidersSingleton {
  Q_GADGET
  QML_FOREIGN(hv::Providers)
  QML_NAMED_ELEMENT(Providers)
  QML_SINGLETON

 public:
  static Providers *create(QQmlEngine *, QJSEngine *) {
    HvApp *app = HvApp::instance();
    if (!app) return nullptr;
    QJSEngine::setObjectOwnership(&app->providers(), QJSEngine::CppOwnership);
    return &app->providers();
  }
};

// The holders and their models.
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

struct ChatControllerForeign {
  Q_GADGET
  QML_FOREIGN(hv::ChatController)
  QML_NAMED_ELEMENT(ChatController)
  QML_UNCREATABLE("Given by Providers.chatHolder")
};
struct ChatMessagesModelForeign {
  Q_GADGET
  QML_FOREIGN(hv::ChatMessagesModel)
  QML_NAMED_ELEMENT(ChatMessagesModel)
  QML_UNCREATABLE("The messages of a chat holder")
};

// Values handed between screens whole.
struct PulseInviteForeign {
  Q_GADGET
  QML_FOREIGN(hv::PulseInvite)
  QML_VALUE_TYPE(pulseInvite)
};

}  // namespace hv
