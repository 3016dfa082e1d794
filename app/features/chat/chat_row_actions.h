#pragma once

#include "state/chat_controller.h"

#include <QtQml/qqmlregistration.h>
#include <QCoroQmlTask>
#include <QObject>
#include <QPointer>

namespace hv {

// The chat holder's actions for a script that wants each one's outcome: rows are named by
// their key, and every operation resolves, never rejects, with {ok: bool, error: string},
// error being failureText() of the failure. Named as the holder names them.
class ChatRowActions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::ChatController *holder READ holder WRITE setHolder NOTIFY holderChanged)

 public:
  using QObject::QObject;

  ChatController *holder() const { return holder_; }
  void setHolder(ChatController *holder);

  Q_INVOKABLE QCoro::QmlTask send(const QString &text, const QString &replyKey = {});
  Q_INVOKABLE QCoro::QmlTask retry(const QString &key);
  Q_INVOKABLE QCoro::QmlTask editMessage(const QString &key, const QString &text);
  Q_INVOKABLE QCoro::QmlTask deleteMessage(const QString &key);
  Q_INVOKABLE QCoro::QmlTask discardFailed(const QString &key);
  Q_INVOKABLE QCoro::QmlTask muteMember(qint64 userId);
  Q_INVOKABLE QCoro::QmlTask unmuteMember(qint64 userId);
  Q_INVOKABLE QCoro::QmlTask kickMember(qint64 userId);
  Q_INVOKABLE QCoro::QmlTask banMember(qint64 userId);
  Q_INVOKABLE QCoro::QmlTask setE2eKey(const QString &passphrase);
  // Resolves with {ok, error, passphrase}.
  Q_INVOKABLE QCoro::QmlTask generateE2eKey();
  Q_INVOKABLE QCoro::QmlTask forgetE2eKey();

  // {ok, error} of an action that has run: error is failureText() of its failure.
  static QCoro::Task<QVariantMap> outcomeOf(QCoro::Task<> action);

 signals:
  void holderChanged();

 private:
  // Runs `action` on the holder, or settles as failed when there is none.
  template <typename Action>
  QCoro::QmlTask run(Action action);
  QCoro::Task<QVariantMap> generated(QPointer<ChatController> holder);

  QPointer<ChatController> holder_;
};

}  // namespace hv
