#include "features/rooms/create_room_actions.h"

#include "state/rooms_controller.h"

namespace hv {

void CreateRoomActionsBase::setName(const QString &name) {
  if (name_ == name) return;
  name_ = name;
  emit nameChanged();
}

void CreateRoomActionsBase::setTopic(const QString &topic) {
  if (topic_ == topic) return;
  topic_ = topic;
  emit topicChanged();
}

bool CreateRoomActionsBase::submit() {
  if (busy() || !hasController()) return false;
  const QString name = name_.trimmed();
  if (name.size() < kMinNameLength) return false;
  const QString topic = topic_.trimmed();
  setBusy(true);
  run(name, topic.isEmpty() ? std::nullopt : std::optional<QString>(topic));
  return true;
}

QCoro::Task<> CreateRoomActionsBase::run(QString name, std::optional<QString> topic) {
  QPointer<CreateRoomActionsBase> self(this);
  std::exception_ptr failure;
  std::pair<QString, QString> room;
  try {
    auto sending = send(std::move(name), std::move(topic));
    room = co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;  // the dialog went away meanwhile
  setBusy(false);
  if (failure) {
    setError(textOf(failure));
    emit notice(error());
  } else {
    emit created(room.first, room.second);
  }
}

void CreateRoomActions::setController(RoomsController *controller) {
  if (controller_ == controller) return;
  controller_ = controller;
  emit controllerChanged();
}

void CreateRoomActions::setMode(Mode mode) {
  if (mode_ == mode) return;
  mode_ = mode;
  emit modeChanged();
}

void CreateRoomActions::setMembersCanInvite(bool on) {
  if (membersCanInvite_ == on) return;
  membersCanInvite_ = on;
  emit membersCanInviteChanged();
}

QString CreateRoomActions::explanation() const {
  if (mode_ == Mode::E2e) {
    return QStringLiteral(
        "Ключ создаётся в приложении. Сервер увидит только шифртекст; E2E нельзя отключить "
        "позже.");
  }
  return QStringLiteral(
      "Текст шифруется на сервере (Laravel Crypt). Модерация может читать сообщения.");
}

QCoro::Task<std::pair<QString, QString>> CreateRoomActions::send(QString name,
                                                                 std::optional<QString> topic) {
  // The service's names of the two modes.
  const QString mode = mode_ == Mode::E2e ? QStringLiteral("e2e") : QStringLiteral("server");
  auto creating = controller_->create(mode, membersCanInvite_, std::move(name), std::move(topic));
  const ChatRoom room = co_await std::move(creating);
  co_return std::pair{room.publicId, room.name};
}

void CreateVoiceRoomActions::setController(VoiceRoomsController *controller) {
  if (controller_ == controller) return;
  controller_ = controller;
  emit controllerChanged();
}

void CreateVoiceRoomActions::setE2e(bool on) {
  if (e2e_ == on) return;
  e2e_ = on;
  emit e2eChanged();
}

QCoro::Task<std::pair<QString, QString>> CreateVoiceRoomActions::send(
    QString name, std::optional<QString> topic) {
  auto creating = controller_->create(e2e_, std::move(name), std::move(topic));
  const VoiceRoom room = co_await std::move(creating);
  co_return std::pair{room.publicId, room.name};
}

}  // namespace hv
