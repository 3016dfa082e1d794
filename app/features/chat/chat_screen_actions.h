#pragma once

#include "data/models/invite_models.h"
#include "features/chat/chat_members_model.h"
#include "features/common/screen_actions.h"
#include "state/chat_controller.h"

#include <QtQml/qqml.h>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

namespace hv {

namespace chat_screen_texts {
inline const QString kRoomFailed = QStringLiteral("Не удалось открыть комнату.");
inline const QString kSendFailed = QStringLiteral("Сообщение не отправлено. Проверьте соединение.");
inline const QString kPulseFailed = QStringLiteral("Не удалось создать импульс.");
inline const QString kKeyCreatedForPulse =
    QStringLiteral("Ключ E2E создан один раз и будет вложен в ссылку.");
}  // namespace chat_screen_texts

// The member's newest message that can be edited, and the text to start from (the opened
// text of an end-to-end message, empty while it is not open). No key when there is none.
struct LastEditable {
  Q_GADGET
  QML_VALUE_TYPE(lastEditable)
  Q_PROPERTY(QString key MEMBER key)
  Q_PROPERTY(QString text MEMBER text)

 public:
  QString key;
  QString text;
  bool operator==(const LastEditable &) const = default;
};

// The steps of the chat screen and its dialogs: sending, retrying, editing, deleting, the
// member sheet and its moderation, the room key and the quick invite. The screen binds to
// `holder` for what it shows; this class keeps the screen's own state (the sending flag,
// the member snapshot) and turns every failure into a notice, so no failure escapes.
class ChatScreenActions : public hv::ScreenActions {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::ChatController *holder READ holder WRITE setHolder NOTIFY holderChanged)
  Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
  Q_PROPERTY(hv::ChatMembersModel *members READ members CONSTANT)
  Q_PROPERTY(bool creatingInvite READ creatingInvite NOTIFY creatingInviteChanged)
  // The body's error panel text when the room cannot be loaded.
  Q_PROPERTY(QString loadErrorText READ loadErrorText NOTIFY loadErrorTextChanged)

 public:
  // What a moderator does to a member from the member sheet.
  enum class MemberAction { Mute, Unmute, Kick, Ban };
  Q_ENUM(MemberAction)

  using ScreenActions::ScreenActions;

  ChatController *holder() const { return holder_; }
  void setHolder(ChatController *holder);
  bool sending() const { return sending_; }
  bool creatingInvite() const { return creatingInvite_; }
  ChatMembersModel *members() { return &members_; }
  QString loadErrorText() const;

  // The signed-in member's id; none when nobody is signed in.
  std::optional<qint64> memberId() const;

  Q_INVOKABLE void send(const QString &text, const QString &replyKey = {}) {
    runSend(text, replyKey);
  }
  Q_INVOKABLE void retry(const QString &key) { runRetry(key); }
  Q_INVOKABLE void discard(const QString &key) { runDiscard(key); }
  Q_INVOKABLE void edit(const QString &key, const QString &text) { runEdit(key, text); }
  Q_INVOKABLE void remove(const QString &key) { runRemove(key); }
  // Takes the member snapshot the sheet shows.
  Q_INVOKABLE void snapshotMembers();
  Q_INVOKABLE void memberAction(qint64 userId, hv::ChatScreenActions::MemberAction action) {
    runMemberAction(userId, action);
  }
  Q_INVOKABLE void saveKey(const QString &passphrase) { runSaveKey(passphrase); }
  Q_INVOKABLE void createKey() { runCreateKey(); }
  Q_INVOKABLE void forgetKey() { runForgetKey(); }
  Q_INVOKABLE void createInvite() { runCreateInvite(); }
  Q_INVOKABLE void markRead();
  Q_INVOKABLE hv::LastEditable lastOwnEditable() const;
  Q_INVOKABLE void loadOlder();
  Q_INVOKABLE void reload();

  QCoro::Task<> runSend(QString text, QString replyKey);
  QCoro::Task<> runRetry(QString key);
  QCoro::Task<> runDiscard(QString key);
  QCoro::Task<> runEdit(QString key, QString text);
  QCoro::Task<> runRemove(QString key);
  QCoro::Task<> runMemberAction(qint64 userId, MemberAction action);
  QCoro::Task<> runSaveKey(QString passphrase);
  QCoro::Task<> runCreateKey();
  QCoro::Task<> runForgetKey();
  QCoro::Task<> runCreateInvite();

 signals:
  void holderChanged();
  void sendingChanged();
  void creatingInviteChanged();
  void loadErrorTextChanged();
  // The text went out (shown as sending): the composer clears if it still holds it.
  void sent(const QString &text);
  void memberActionDone();
  void keySaved();
  void keyCreated(const QString &passphrase);
  void keyForgotten();
  // The pulse to show, its links carrying the room key where the room has one.
  void pulseReady(const hv::PulseInvite &pulse);
  // "Импульс" in an end-to-end room that needs the member's key first.
  void keyNeeded();

 private:
  void setSending(bool sending);
  void setCreatingInvite(bool creating);

  QPointer<ChatController> holder_;
  ChatMembersModel members_;
  bool sending_ = false;
  bool creatingInvite_ = false;
};

}  // namespace hv
