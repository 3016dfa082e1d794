#include "features/rooms/create_room_form.h"

#include "state/rooms_controller.h"

namespace hv {

void RoomFormBase::setController(QObject *controller) {
  if (controller_ == controller) return;
  controller_ = controller;
  emit controllerChanged();
}

void RoomFormBase::setName(const QString &name) {
  if (name_ == name) return;
  name_ = name;
  emit nameChanged();
}

void RoomFormBase::setTopic(const QString &topic) {
  if (topic_ == topic) return;
  topic_ = topic;
  emit topicChanged();
}

bool RoomFormBase::submit() {
  if (busy() || !controller_) return false;
  const QString name = name_.trimmed();
  if (name.size() < kMinNameLength) return false;
  const QString topic = topic_.trimmed();
  setBusy(true);
  run(name, topic.isEmpty() ? std::nullopt : std::optional<QString>(topic));
  return true;
}

QCoro::Task<> RoomFormBase::run(QString name, std::optional<QString> topic) {
  QPointer<RoomFormBase> self(this);
  std::exception_ptr failure;
  std::pair<QString, QString> room;
  try {
    room = co_await send(controller_.data(), std::move(name), std::move(topic));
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

void CreateRoomForm::setMode(const QString &mode) {
  const QString next = mode == QLatin1String("e2e") ? mode : QStringLiteral("server");
  if (mode_ == next) return;
  mode_ = next;
  emit modeChanged();
}

void CreateRoomForm::setMembersCanInvite(bool on) {
  if (membersCanInvite_ == on) return;
  membersCanInvite_ = on;
  emit membersCanInviteChanged();
}

QString CreateRoomForm::explanation() const {
  if (mode_ == QLatin1String("e2e")) {
    return QStringLiteral(
        "Ключ создаётся в приложении. Сервер увидит только шифртекст; E2E нельзя отключить "
        "позже.");
  }
  return QStringLiteral(
      "Текст шифруется на сервере (Laravel Crypt). Модерация может читать сообщения.");
}

QCoro::Task<std::pair<QString, QString>> CreateRoomForm::send(QObject *controller, QString name,
                                                              std::optional<QString> topic) {
  auto *rooms = qobject_cast<RoomsController *>(controller);
  if (!rooms) throw std::logic_error("not a text room list");
  const ChatRoom room =
      co_await rooms->create(mode_, membersCanInvite_, std::move(name), std::move(topic));
  co_return std::pair{room.publicId, room.name};
}

void CreateVoiceRoomForm::setE2e(bool on) {
  if (e2e_ == on) return;
  e2e_ = on;
  emit e2eChanged();
}

QCoro::Task<std::pair<QString, QString>> CreateVoiceRoomForm::send(QObject *controller,
                                                                   QString name,
                                                                   std::optional<QString> topic) {
  auto *voice = qobject_cast<VoiceRoomsController *>(controller);
  if (!voice) throw std::logic_error("not a voice room list");
  const VoiceRoom room = co_await voice->create(e2e_, std::move(name), std::move(topic));
  co_return std::pair{room.publicId, room.name};
}

}  // namespace hv
