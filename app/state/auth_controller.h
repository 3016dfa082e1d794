#pragma once

#include "core/async/notifier.h"
#include "data/models/chat_models.h"

#include <QCoroTask>

namespace hv {

class Providers;

namespace auth_texts {
inline const QString kCacheNotCleared =
    QStringLiteral("Вы вышли, но сообщения на этом устройстве удалить не удалось.");
}  // namespace auth_texts

enum class AuthStatus { Unauthenticated, NoAccess, Authenticated };

struct AuthState {
  AuthStatus status = AuthStatus::Unauthenticated;
  std::optional<AppUser> user;
  bool communicationAccess = false;
  bool pendingAccessRequest = false;
  qint64 unreadNotifications = 0;
  bool dnd = false;
  // Signed out only because the stored sign-in could not be checked (no connection, a
  // service failure other than 401): the token is still stored, and the text says why.
  std::optional<QString> uncheckedSignIn;

  static AuthState signedOut() { return {}; }
  static AuthState fromSnapshot(const MeSnapshot &snapshot);
  AuthState copyWith(std::optional<bool> dnd, std::optional<qint64> unreadNotifications) const;
  bool operator==(const AuthState &) const = default;
};

// The sign-in state every other holder depends on: restores the stored sign-in at start,
// signs in and out, files access requests and keeps access, unread count and
// do-not-disturb current.
class AuthController : HV_HOLDER_BASE(NotifierBase, Notifier<AuthState>) {
  Q_OBJECT
  Q_PROPERTY(int status READ statusValue NOTIFY stateChanged)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY stateChanged)
  Q_PROPERTY(bool hasUser READ hasUser NOTIFY stateChanged)
  // What the screens call the member: the login name, or the name when there is none.
  Q_PROPERTY(QString displayName READ displayName NOTIFY stateChanged)
  // The member's name as given (may be empty) and the login name.
  Q_PROPERTY(QString name READ name NOTIFY stateChanged)
  Q_PROPERTY(QString username READ username NOTIFY stateChanged)
  Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY stateChanged)
  Q_PROPERTY(QString userEmail READ userEmail NOTIFY stateChanged)
  Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY stateChanged)
  Q_PROPERTY(bool isModerator READ isModerator NOTIFY stateChanged)
  Q_PROPERTY(bool communicationAccess READ communicationAccess NOTIFY stateChanged)
  Q_PROPERTY(QString uncheckedSignIn READ uncheckedSignIn NOTIFY stateChanged)
  Q_PROPERTY(bool pendingAccessRequest READ pendingAccessRequest NOTIFY stateChanged)
  Q_PROPERTY(qint64 unreadNotifications READ unreadNotifications NOTIFY stateChanged)
  Q_PROPERTY(bool dnd READ dnd NOTIFY stateChanged)

 public:
  explicit AuthController(Providers &providers);
  ~AuthController() override;

  QCoro::Task<> login(QString email, QString password);
  QCoro::Task<> logout();
  QCoro::Task<> refresh();
  QCoro::Task<> requestAccess(QString message);
  QCoro::Task<> setDnd(bool dnd);
  QCoro::Task<> setUnread(qint64 count);

  // For QML: -1 while nothing is known yet, else the AuthStatus.
  int statusValue() const;
  bool signedIn() const;
  bool hasUser() const { return value() && value()->user; }
  QString displayName() const;
  QString name() const { return hasUser() ? value()->user->name : QString(); }
  QString username() const { return hasUser() ? value()->user->username : QString(); }
  QString avatarUrl() const {
    return hasUser() ? value()->user->avatarUrl.value_or(QString()) : QString();
  }
  QString userEmail() const;
  bool isAdmin() const { return hasUser() && value()->user->isAdmin; }
  bool isModerator() const { return hasUser() && value()->user->isModerator; }
  bool communicationAccess() const { return value() && value()->communicationAccess; }
  // Why the stored sign-in is unchecked; empty when it was checked or there was none.
  QString uncheckedSignIn() const {
    return value() ? value()->uncheckedSignIn.value_or(QString()) : QString();
  }
  // Checks the stored sign-in again (after it could not be checked at start).
  Q_INVOKABLE void recheckStoredSignIn() { rebuild(); }
  bool pendingAccessRequest() const { return value() && value()->pendingAccessRequest; }
  qint64 unreadNotifications() const { return value() ? value()->unreadNotifications : 0; }
  bool dnd() const { return value() && value()->dnd; }

 protected:
  QCoro::Task<AuthState> build() override;

 private:
  // What an operation started from: its answer is published only while both still hold,
  // so that nothing fetched before a sign-out or sign-in comes back after it.
  struct Origin {
    quint64 generation = 0;
    quint64 signIns = 0;
    bool operator==(const Origin &) const = default;
  };
  Origin origin() const { return {currentGeneration(), signIns_}; }

  Providers &providers_;
  quint64 signIns_ = 0;  // every sign-in and sign-out counts
};

}  // namespace hv
