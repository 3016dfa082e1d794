#include "data/repositories/auth_repository.h"

#include "data/repositories/repository_support.h"

#include <QPointer>

namespace hv {

LoginResult AuthRepository::readLogin(const Json &answer) {
  repo::requireObject(answer);
  LoginResult result{readText(member(answer, "token"))};
  // `user` must be an object; it is read to check its shape and not kept.
  (void)AppUser::fromJson(repo::requireObject(member(answer, "user"), "user"));
  return result;
}

MeSnapshot AuthRepository::readSnapshot(const Json &answer) {
  repo::requireObject(answer);
  MeSnapshot s;
  s.user = AppUser::fromJson(repo::requireObject(member(answer, "user"), "user"));
  s.communicationAccess = readFlag(member(answer, "communication_access"));
  s.pendingAccessRequest = readFlag(member(answer, "pending_access_request"));
  s.unreadNotifications =
      readStrictNumber(member(answer, "unread_notifications"), 0, "unread_notifications");
  const Json &settings = member(answer, "settings");
  if (!settings.is_null())
    s.dnd = readFlag(member(repo::requireObject(settings, "settings"), "dnd"));
  return s;
}

bool AuthRepository::readPreferences(const Json &answer) {
  repo::requireObject(answer);
  const Json &settings = member(answer, "settings");
  if (settings.is_null()) return false;
  return readFlag(member(repo::requireObject(settings, "settings"), "dnd"));
}

QCoro::Task<LoginResult> AuthRepository::login(QString email, QString password) {
  Json body = Json::object();
  body["email"] = toStd(email);
  body["password"] = toStd(password);
  body["device_name"] = toStd(kDeviceName);
  const Json answer = co_await api_.post(QStringLiteral("/auth/login"), std::move(body));
  co_return readLogin(answer);
}

QCoro::Task<> AuthRepository::logout() { co_await api_.post(QStringLiteral("/auth/logout")); }

QCoro::Task<MeSnapshot> AuthRepository::me() {
  const Json answer = co_await api_.get(QStringLiteral("/me"));
  co_return readSnapshot(answer);
}

QCoro::Task<MeSnapshot> AuthRepository::requestAccess(QString message) {
  Json body = Json::object();
  body["message"] = toStd(message);
  // The repository may end while the request is on its way; the second call needs only the
  // API client, which is held weakly so that its end is noticed too.
  QPointer<ApiClient> api(&api_);
  auto requesting = api_.post(QStringLiteral("/communication/access-request"), std::move(body));
  co_await std::move(requesting);
  if (!api)
    throw parseApiException(
        std::make_exception_ptr(TransportFailure(TransportFailure::Kind::Cancel)));
  auto reading = api->get(QStringLiteral("/me"));
  const Json answer = co_await std::move(reading);
  co_return readSnapshot(answer);
}

QCoro::Task<bool> AuthRepository::setDnd(bool dnd) {
  Json body = Json::object();
  body["dnd"] = dnd;
  const Json answer = co_await api_.patch(QStringLiteral("/me/preferences"), std::move(body));
  co_return readPreferences(answer);
}

}  // namespace hv
