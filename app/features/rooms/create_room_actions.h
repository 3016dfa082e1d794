#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include "features/common/screen_actions.h"
#include "state/rooms_controller.h"

#include <optional>
#include <utility>

namespace hv {

// What the two create dialogs share: the name and topic fields and one request at a time.
// submit() ignores a name shorter than 3 characters after trimming and any submit while a
// request runs (a double click must not make two rooms); the dialog disables its button
// while `busy`. Success emits created(); a failure sets `error` and is a notice. Each form
// names the room list it creates in as `controller`, by its type.
class CreateRoomActionsBase : public hv::ScreenActions {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QString topic READ topic WRITE setTopic NOTIFY topicChanged)
  Q_PROPERTY(int nameLimit READ nameLimit CONSTANT)
  Q_PROPERTY(int topicLimit READ topicLimit CONSTANT)

 public:
  static constexpr int kNameLimit = 80;
  static constexpr int kTopicLimit = 500;
  static constexpr int kMinNameLength = 3;

  using ScreenActions::ScreenActions;

  const QString &name() const { return name_; }
  void setName(const QString &name);
  const QString &topic() const { return topic_; }
  void setTopic(const QString &topic);
  int nameLimit() const { return kNameLimit; }
  int topicLimit() const { return kTopicLimit; }

  // Starts the request; false when there is nothing to send or one is running already.
  Q_INVOKABLE bool submit();

 signals:
  void nameChanged();
  void topicChanged();
  void created(const QString &roomPublicId, const QString &roomName);

 protected:
  // Whether there is a room list to create in.
  virtual bool hasController() const = 0;
  // Creates the room in the list: its public id and name.
  virtual QCoro::Task<std::pair<QString, QString>> send(QString name,
                                                        std::optional<QString> topic) = 0;

 private:
  QCoro::Task<> run(QString name, std::optional<QString> topic);

  QString name_;
  QString topic_;
};

// The text room dialog. (Both forms name their base with its namespace: the QML type tools
// of Qt 6.4 lose an unqualified one.)
class CreateRoomActions : public hv::CreateRoomActionsBase {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      hv::RoomsController *controller READ controller WRITE setController NOTIFY controllerChanged)
  Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
  Q_PROPERTY(bool membersCanInvite READ membersCanInvite WRITE setMembersCanInvite NOTIFY
                 membersCanInviteChanged)
  // The note under the mode choice, following it at once.
  Q_PROPERTY(QString explanation READ explanation NOTIFY modeChanged)

 public:
  // Where the room's texts are encrypted: on the service, or end to end in the app.
  enum class Mode { Server, E2e };
  Q_ENUM(Mode)

  using CreateRoomActionsBase::CreateRoomActionsBase;

  RoomsController *controller() const { return controller_; }
  void setController(RoomsController *controller);
  Mode mode() const { return mode_; }
  void setMode(Mode mode);
  bool membersCanInvite() const { return membersCanInvite_; }
  void setMembersCanInvite(bool on);
  QString explanation() const;

 signals:
  void controllerChanged();
  void modeChanged();
  void membersCanInviteChanged();

 protected:
  bool hasController() const override { return controller_; }
  QCoro::Task<std::pair<QString, QString>> send(QString name,
                                                std::optional<QString> topic) override;

 private:
  QPointer<RoomsController> controller_;
  Mode mode_ = Mode::Server;
  bool membersCanInvite_ = true;
};

// The voice room dialog.
class CreateVoiceRoomActions : public hv::CreateRoomActionsBase {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::VoiceRoomsController *controller READ controller WRITE setController NOTIFY
                 controllerChanged)
  Q_PROPERTY(bool e2e READ e2e WRITE setE2e NOTIFY e2eChanged)

 public:
  using CreateRoomActionsBase::CreateRoomActionsBase;

  VoiceRoomsController *controller() const { return controller_; }
  void setController(VoiceRoomsController *controller);

  bool e2e() const { return e2e_; }
  void setE2e(bool on);

 signals:
  void controllerChanged();
  void e2eChanged();

 protected:
  bool hasController() const override { return controller_; }
  QCoro::Task<std::pair<QString, QString>> send(QString name,
                                                std::optional<QString> topic) override;

 private:
  QPointer<VoiceRoomsController> controller_;
  bool e2e_ = false;
};

}  // namespace hv
