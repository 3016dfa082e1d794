#pragma once

#include "features/common/screen_actions.h"
#include "state/auth_controller.h"

#include <QtQml/qqml.h>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

namespace hv {

// The rules of the access-request form: the message limit and its counter, the check on
// submit, the busy flag and the failure text; and the status check and sign-out, which show
// no failure of their own.
class AccessActions : public hv::ScreenActions {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(hv::AuthController *auth READ auth WRITE setAuth NOTIFY authChanged)
  Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
  Q_PROPERTY(int maxLength READ maxLength CONSTANT)
  Q_PROPERTY(QString counter READ counter NOTIFY messageChanged)

 public:
  static constexpr int kMaxLength = 1000;
  static constexpr int kMinLength = 10;
  static inline const QString kTooShort = QStringLiteral("Напишите хотя бы 10 символов о себе.");
  static inline const QString kFailed = QStringLiteral("Не удалось отправить заявку.");

  explicit AccessActions(QObject *parent = nullptr);
  ~AccessActions() override;

  // Characters as a reader counts them (a letter with its accents, an emoji: one each).
  static int lengthOf(const QString &text);
  // The text cut to at most `limit` characters, never inside one.
  static QString limited(const QString &text, int limit);

  AuthController *auth() const { return auth_; }
  void setAuth(AuthController *auth);
  const QString &message() const { return message_; }
  // Keeps at most kMaxLength characters of what was typed.
  void setMessage(const QString &message);
  int maxLength() const { return kMaxLength; }
  QString counter() const;

  // Files the request; true when one started.
  Q_INVOKABLE bool submit();
  // "Проверить статус": the outcome shows through the sign-in state.
  Q_INVOKABLE void checkStatus();
  Q_INVOKABLE void signOut();
  // The same, for whoever waits for the end; neither fails.
  QCoro::Task<> checkingStatus();
  QCoro::Task<> signingOut();

 signals:
  void authChanged();
  void messageChanged();

 private:
  QCoro::Task<> file(QString message);

  QPointer<AuthController> auth_;
  QString message_;
};

}  // namespace hv
