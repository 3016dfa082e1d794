#include "state/rooms_controller.h"

#include "data/repositories/communication_repository.h"
#include "state/auth_controller.h"
#include "state/providers.h"

#include <QPointer>

namespace hv {
namespace {

QVariant optionalText(const std::optional<QString> &text) {
  return text ? QVariant(*text) : QVariant();
}

KeyedListModel::Row roomRow(const ChatRoom &room) {
  return {room.publicId,
          {{"publicId", room.publicId},
           {"name", room.name},
           {"topic", optionalText(room.topic)},
           {"isE2e", room.isE2e},
           {"unreadCount", room.unreadCount},
           {"membersCount", room.membersCount},
           {"onlineCount", room.onlineCount},
           {"role", optionalText(room.role)},
           {"lastMessage",
            room.lastMessage ? QVariant(room.lastMessage->body.value_or(QString())) : QVariant()},
           {"lastMessageAt", room.lastMessageAt ? QVariant(*room.lastMessageAt) : QVariant()},
           {"hasLastMessage", room.lastMessage.has_value()},
           {"lastMessageIsE2e", room.lastMessage && room.lastMessage->isE2e}}};
}

KeyedListModel::Row voiceRow(const VoiceRoom &room) {
  return {room.publicId,
          {{"publicId", room.publicId},
           {"name", room.name},
           {"topic", optionalText(room.topic)},
           {"isE2e", room.isE2e},
           {"participantsCount", room.participantsCount},
           {"maxParticipants", room.maxParticipants},
           {"canEnd", room.canEnd},
           {"onlineCount", room.onlineCount}}};
}

// The created room first, then every other room of the current list in its order.
template <typename Room>
QList<Room> mergeCreated(const Room &created, const QList<Room> *current) {
  QList<Room> merged{created};
  if (current) {
    for (const Room &room : *current) {
      if (room.publicId != created.publicId) merged.append(room);
    }
  }
  return merged;
}

}  // namespace

RoomsController::RoomsController(Providers &providers)
    : Notifier(providers.clock(),
               {"publicId", "name", "topic", "isE2e", "unreadCount", "membersCount", "onlineCount",
                "role", "lastMessage", "lastMessageAt", "hasLastMessage", "lastMessageIsE2e"}),
      providers_(providers) {}

RoomsController::~RoomsController() { dispose(); }

void RoomsController::setState(AsyncValue<QList<ChatRoom>> next) {
  if (next.hasValue()) {
    QList<KeyedListModel::Row> rows;
    for (const ChatRoom &room : *next.valueOrNull()) rows.append(roomRow(room));
    model_.apply(std::move(rows));
  }
  Notifier::setState(std::move(next));
}

QCoro::Task<QList<ChatRoom>> RoomsController::build() {
  const AuthState *auth = providers_.authController().value();
  if (!auth || auth->status != AuthStatus::Authenticated) co_return QList<ChatRoom>{};
  co_return co_await providers_.communicationRepository().rooms();
}

QCoro::Task<> RoomsController::refresh() {
  QPointer<RoomsController> self(this);
  publishLoading();
  try {
    auto rooms = co_await providers_.communicationRepository().rooms();
    if (self) publish(std::move(rooms));
  } catch (...) {
    if (self) publishError(std::current_exception());
  }
}

QCoro::Task<ChatRoom> RoomsController::create(QString encryptionMode, bool membersCanInvite,
                                              QString name, std::optional<QString> topic) {
  QPointer<RoomsController> self(this);
  const ChatRoom created = co_await providers_.communicationRepository().createRoom(
      name, topic, encryptionMode, membersCanInvite);
  if (self) publish(mergeCreated(created, value()));
  co_return created;
}

void RoomsController::applyUnread(const QString &roomPublicId) {
  const QList<ChatRoom> *current = value();
  if (!current) return;
  QList<ChatRoom> next = *current;
  for (ChatRoom &room : next) {
    if (room.publicId == roomPublicId) room.unreadCount = 0;
  }
  publish(std::move(next));
}

VoiceRoomsController::VoiceRoomsController(Providers &providers)
    : Notifier(providers.clock(), {"publicId", "name", "topic", "isE2e", "participantsCount",
                                   "maxParticipants", "canEnd", "onlineCount"}),
      providers_(providers) {}

VoiceRoomsController::~VoiceRoomsController() { dispose(); }

void VoiceRoomsController::setState(AsyncValue<QList<VoiceRoom>> next) {
  if (next.hasValue()) {
    QList<KeyedListModel::Row> rows;
    for (const VoiceRoom &room : *next.valueOrNull()) rows.append(voiceRow(room));
    model_.apply(std::move(rows));
  }
  Notifier::setState(std::move(next));
}

QCoro::Task<QList<VoiceRoom>> VoiceRoomsController::build() {
  const AuthState *auth = providers_.authController().value();
  if (!auth || auth->status != AuthStatus::Authenticated) co_return QList<VoiceRoom>{};
  co_return co_await providers_.communicationRepository().voiceRooms();
}

QCoro::Task<> VoiceRoomsController::refresh() {
  QPointer<VoiceRoomsController> self(this);
  publishLoading();
  try {
    auto rooms = co_await providers_.communicationRepository().voiceRooms();
    if (self) publish(std::move(rooms));
  } catch (...) {
    if (self) publishError(std::current_exception());
  }
}

QCoro::Task<VoiceRoom> VoiceRoomsController::create(bool isE2e, QString name,
                                                    std::optional<QString> topic) {
  QPointer<VoiceRoomsController> self(this);
  const VoiceRoom created =
      co_await providers_.communicationRepository().createVoiceRoom(name, topic, isE2e);
  if (self) publish(mergeCreated(created, value()));
  co_return created;
}

}  // namespace hv
