#pragma once

// The gateway to the service's account API.

#include "core/api_client.h"
#include "data/models/chat_models.h"

#include <QCoroTask>

namespace hv {

class AuthRepository {
 public:
  // The device name the service records for a sign-in: says which desktop signed in.
#if defined(Q_OS_WIN)
  static inline const QString kDeviceName = QStringLiteral("windows-desktop");
#elif defined(Q_OS_MACOS)
  static inline const QString kDeviceName = QStringLiteral("macos-desktop");
#else
  static inline const QString kDeviceName = QStringLiteral("linux-desktop");
#endif

  explicit AuthRepository(ApiClient &api) : api_(api) {}

  // POST /auth/login {email, password, device_name}. The e-mail is sent unchanged.
  QCoro::Task<LoginResult> login(QString email, QString password);
  // POST /auth/logout, no body; the answer is ignored (failures are passed on).
  QCoro::Task<> logout();
  // GET /me.
  QCoro::Task<MeSnapshot> me();
  // POST /communication/access-request {message}, then me(); no me() when the request fails.
  QCoro::Task<MeSnapshot> requestAccess(QString message);
  // PATCH /me/preferences {dnd}: the value the service now holds.
  QCoro::Task<bool> setDnd(bool dnd);

  // The reading steps, exposed for tests and for callers holding an answer already.
  static LoginResult readLogin(const Json &answer);
  static MeSnapshot readSnapshot(const Json &answer);
  static bool readPreferences(const Json &answer);

 private:
  ApiClient &api_;
};

}  // namespace hv
