/*
 * Keeps the lists of text rooms and voice rooms, and feeds each to a keyed row model for the
 * views. A list arrives through build, which needs a signed-in member, or through refresh;
 * creating a room or marking one read edits a copy of the current list. These paths end in
 * setState, which turns the rooms into rows and then hands the value to the base. RoomListHolder
 * holds the shared logic, and the overloads of rowOf and fetchRooms supply what differs between
 * the two room types.
 */
#include "state/rooms_controller.h"

#include "data/repositories/communication_repository.h"
#include "state/auth_controller.h"
#include "state/providers.h"

#include <QPointer>

namespace hv {
namespace {

// An absent text becomes an invalid QVariant, which QML sees as undefined, so a view can tell "no
// topic" from an empty one.
QVariant optionalText(const std::optional<QString> &text) {
  return text ? QVariant(*text) : QVariant();
}

// The public id is also the row's key. A last message without a body gives an empty lastMessage
// with hasLastMessage true, while a room without messages gives an invalid lastMessage and false.
KeyedListModel::Row rowOf(const ChatRoom &room) {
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

KeyedListModel::Row rowOf(const VoiceRoom &room) {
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

// The unnamed pointer is never read: its type alone picks the overload for the room type.
QCoro::Task<QList<ChatRoom>> fetchRooms(CommunicationRepository &repository, const ChatRoom *) {
  return repository.rooms();
}

QCoro::Task<QList<VoiceRoom>> fetchRooms(CommunicationRepository &repository, const VoiceRoom *) {
  return repository.voiceRooms();
}

}  // namespace

template <typename Room>
RoomListHolder<Room>::RoomListHolder(Providers &providers, QList<QByteArray> roles)
    : Notifier<QList<Room>, ListHolder>(providers.clock(), std::move(roles)),
      providers_(providers) {}

template <typename Room>
QCoro::Task<QList<Room>> RoomListHolder<Room>::fetch() {
  return fetchRooms(providers_.communicationRepository(), static_cast<const Room *>(nullptr));
}

template <typename Room>
void RoomListHolder<Room>::setState(AsyncValue<QList<Room>> next) {
  // The rows are built first because next is moved away in the last line. A state without a value,
  // such as a first load that failed, leaves the model's rows as they are.
  if (next.hasValue()) {
    QList<KeyedListModel::Row> rows;
    for (const Room &room : *next.valueOrNull()) rows.append(rowOf(room));
    this->model_.apply(std::move(rows));
  }
  Notifier<QList<Room>, ListHolder>::setState(std::move(next));
}

template <typename Room>
QCoro::Task<QList<Room>> RoomListHolder<Room>::build() {
  const AuthState *auth = providers_.authController().value();
  // Signed out, or with no sign-in value yet, the list is empty and no request is sent.
  if (!auth || auth->status != AuthStatus::Authenticated) co_return QList<Room>{};
  auto fetching = fetch();
  co_return co_await std::move(fetching);
}

template <typename Room>
QCoro::Task<> RoomListHolder<Room>::refresh() {
  // The holder may be destroyed while the request runs, so self is tested before publishing. A
  // failure becomes the published error state and does not reach the caller.
  QPointer<RoomListHolder> self(this);
  this->publishLoading();
  try {
    auto fetching = fetch();
    auto rooms = co_await std::move(fetching);
    if (self) this->publish(std::move(rooms));
  } catch (...) {
    if (self) this->publishError(std::current_exception());
  }
}

template <typename Room>
void RoomListHolder<Room>::publishCreated(const Room &created) {
  // With A, B, C listed and B passed in, the result is B, A, C: the old entry is skipped, so no
  // key appears twice. Without a current list the created room stands alone.
  QList<Room> merged{created};
  if (const QList<Room> *current = this->value()) {
    for (const Room &room : *current) {
      if (room.publicId != created.publicId) merged.append(room);
    }
  }
  this->publish(std::move(merged));
}

// The member templates are defined in this file, so another room type needs its own line here,
// besides its rowOf and fetchRooms overloads.
template class RoomListHolder<ChatRoom>;
template class RoomListHolder<VoiceRoom>;

RoomsController::RoomsController(Providers &providers)
    : RoomListHolder(providers, {"publicId", "name", "topic", "isE2e", "unreadCount",
                                 "membersCount", "onlineCount", "role", "lastMessage",
                                 "lastMessageAt", "hasLastMessage", "lastMessageIsE2e"}) {}

RoomsController::~RoomsController() { dispose(); }

QCoro::Task<ChatRoom> RoomsController::create(QString encryptionMode, bool membersCanInvite,
                                              QString name, std::optional<QString> topic) {
  // If the holder goes while the request runs, the caller still receives the created room and only
  // the list update is skipped.
  QPointer<RoomsController> self(this);
  auto creating = providers_.communicationRepository().createRoom(name, topic, encryptionMode,
                                                                  membersCanInvite);
  const ChatRoom created = co_await std::move(creating);
  if (self) publishCreated(created);
  co_return created;
}

void RoomsController::applyUnread(const QString &roomPublicId) {
  const QList<ChatRoom> *current = value();
  if (!current) return;
  // The edit is made on a copy and goes through publish, so that setState also renews the model's
  // rows.
  QList<ChatRoom> next = *current;
  for (ChatRoom &room : next) {
    if (room.publicId == roomPublicId) room.unreadCount = 0;
  }
  publish(std::move(next));
}

VoiceRoomsController::VoiceRoomsController(Providers &providers)
    : RoomListHolder(providers, {"publicId", "name", "topic", "isE2e", "participantsCount",
                                 "maxParticipants", "canEnd", "onlineCount"}) {}

VoiceRoomsController::~VoiceRoomsController() { dispose(); }

QCoro::Task<VoiceRoom> VoiceRoomsController::create(bool isE2e, QString name,
                                                    std::optional<QString> topic) {
  QPointer<VoiceRoomsController> self(this);
  auto creating = providers_.communicationRepository().createVoiceRoom(name, topic, isE2e);
  const VoiceRoom created = co_await std::move(creating);
  if (self) publishCreated(created);
  co_return created;
}

}  // namespace hv
