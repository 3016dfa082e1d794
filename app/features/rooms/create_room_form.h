#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include "features/common/screen_actions.h"

#include <optional>
#include <utility>

namespace hv {

// What the two create dialogs share: the name and topic fields and one request at a time.
// submit() ignores a name shorter than 3 characters after trimming and any submit while a
// request runs (a double click must not make two rooms); the dialog disables its button
// while `busy`. Success emits created(); a failure sets `error` and is a notice.
class RoomFormBase : public hv::ScreenActions {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(QObject *controller READ controller WRITE setController NOTIFY controllerChanged)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QString topic READ topic WRITE setTopic NOTIFY topicChanged)
  Q_PROPERTY(int nameLimit READ nameLimit CONSTANT)
  Q_PROPERTY(int topicLimit READ topicLimit CONSTANT)

 public:
  static constexpr int kNameLimit = 80;
  static constexpr int kTopicLimit = 500;
  static constexpr int kMinNameLength = 3;

  using ScreenActions::ScreenActions;

  QObject *controller() const { return controller_; }
  void setController(QObject *controller);
  const QString &name() const { return name_; }
  void setName(const QString &name);
  const QString &topic() const { return topic_; }
  void setTopic(const QString &topic);
  int nameLimit() const { return kNameLimit; }
  int topicLimit() const { return kTopicLimit; }

  // Starts the request; false when there is nothing to send or one is running already.
  Q_INVOKABLE bool submit();

 signals:
  void controllerChanged();
  void nameChanged();
  void topicChanged();
  void created(const QString &roomPublicId, const QString &roomName);

 protected:
  // Creates the room through the controller: its public id and name.
  virtual QCoro::Task<std::pair<QString, QString>> send(QObject *controller, QString name,
                                                        std::optional<QString> topic) = 0;

 private:
  QCoro::Task<> run(QString name, std::optional<QString> topic);

  QPointer<QObject> controller_;
  QString name_;
  QString topic_;
};

// The text room dialog: `controller` is the RoomsController. (Both forms name their base
// with its namespace: the QML type tools of Qt 6.4 lose an unqualified one.)
class CreateRoomForm : public hv::RoomFormBase {
  Q_OBJECT
  QML_ELEMENT
  // "server" or "e2e".
  Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
  Q_PROPERTY(bool membersCanInvite READ membersCanInvite WRITE setMembersCanInvite NOTIFY
                 membersCanInviteChanged)
  // The note under the mode choice, following it at once.
  Q_PROPERTY(QString explanation READ explanation NOTIFY modeChanged)

 public:
  using RoomFormBase::RoomFormBase;

  const QString &mode() const { return mode_; }
  void setMode(const QString &mode);
  bool membersCanInvite() const { return membersCanInvite_; }
  void setMembersCanInvite(bool on);
  QString explanation() const;

 signals:
  void modeChanged();
  void membersCanInviteChanged();

 protected:
  QCoro::Task<std::pair<QString, QString>> send(QObject *controller, QString name,
                                                std::optional<QString> topic) override;

 private:
  QString mode_ = QStringLiteral("server");
  bool membersCanInvite_ = true;
};

// The voice room dialog: `controller` is the VoiceRoomsController.
class CreateVoiceRoomForm : public hv::RoomFormBase {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool e2e READ e2e WRITE setE2e NOTIFY e2eChanged)

 public:
  using RoomFormBase::RoomFormBase;

  bool e2e() const { return e2e_; }
  void setE2e(bool on);

 signals:
  void e2eChanged();

 protected:
  QCoro::Task<std::pair<QString, QString>> send(QObject *controller, QString name,
                                                std::optional<QString> topic) override;

 private:
  bool e2e_ = false;
};

}  // namespace hv
