#pragma once

#include "core/async/notifier.h"
#include "data/models/chat_models.h"

#include <QCoroTask>

namespace hv {

class Providers;

enum class AuthStatus { Unauthenticated, NoAccess, Authenticated };

struct AuthState {
  AuthStatus status = AuthStatus::Unauthenticated;
  std::optional<AppUser> user;
  bool communicationAccess = false;
  bool pendingAccessRequest = false;
  qint64 unreadNotifications = 0;
  bool dnd = false;

  static AuthState signedOut() { return {}; }
  static AuthState fromSnapshot(const MeSnapshot &snapshot);
  AuthState copyWith(std::optional<bool> dnd, std::optional<qint64> unreadNotifications) const;
  bool operator==(const AuthState &) const = default;
};

// The sign-in state every other holder depends on: restores the stored sign-in at start,
// signs in and out, files access requests and keeps access, unread count and
// do-not-disturb current.
class AuthController : public Notifier<AuthState> {
  Q_OBJECT
  Q_PROPERTY(int status READ statusValue NOTIFY stateChanged)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY stateChanged)
  Q_PROPERTY(QString userName READ userName NOTIFY stateChanged)
  Q_PROPERTY(QString userEmail READ userEmail NOTIFY stateChanged)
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
  QString userName() const;
  QString userEmail() const;
  bool pendingAccessRequest() const { return value() && value()->pendingAccessRequest; }
  qint64 unreadNotifications() const { return value() ? value()->unreadNotifications : 0; }
  bool dnd() const { return value() && value()->dnd; }

 protected:
  QCoro::Task<AuthState> build() override;

 private:
  Providers &providers_;
};

}  // namespace hv
