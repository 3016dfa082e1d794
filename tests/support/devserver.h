#pragma once

#include "core/json.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace hv::test {

// A private instance of the local development service on free loopback ports, with an
// empty in-memory database and the admin interface on, for one test.
class DevServer {
 public:
  struct Options {
    bool realtime = true;
    QStringList extraArguments;
  };
  struct User {
    qint64 id = 0;
    QString email;
    QString password;
    QString name;
    QString token;
  };

  DevServer();
  explicit DevServer(Options options);
  ~DevServer();
  DevServer(const DevServer &) = delete;
  DevServer &operator=(const DevServer &) = delete;

  const QString &apiBaseUrl() const { return api_; }
  const QString &realtimeUrl() const { return ws_; }

  // A member with a bearer token already issued.
  User createUser(const QString &name, bool access = true, bool moderator = false);
  void grantAccess(qint64 userId);
  // Adds a user to a room (text or voice) with a role, as an administrator would.
  void setRoomRole(const QString &roomPublicId, qint64 userId, const QString &role);
  void advanceClock(int seconds);

  // A request to the service: as `token`'s member (empty: anonymous), or through the admin
  // interface. Throws on a transport failure; returns the status and the decoded body.
  struct Answer {
    int status = 0;
    Json body;
  };
  Answer call(const QByteArray &method, const QString &path, const QString &token,
              const Json &body = nullptr);
  Answer admin(const QByteArray &method, const QString &path, const Json &body = nullptr);

  // A text room created by `owner` over the API (without a topic when `topic` is empty); the
  // answer's room object, or its public id.
  Json createRoom(const User &owner, const QString &name, bool e2e = false,
                  const QString &topic = {});
  QString createRoomId(const User &owner, const QString &name, bool e2e = false,
                       const QString &topic = {});
  // A voice room created by `owner` with `body` (its name and settings); its public id.
  QString createVoiceRoomId(const User &owner, const Json &body);
  // Анна's text room `name` with Борис in it as a member, both new to the service.
  struct SharedRoom {
    User anna;
    User boris;
    QString id;
  };
  SharedRoom createSharedRoom(const QString &name, bool e2e = false);
  Json postMessage(const User &author, const QString &roomPublicId, const Json &body);

 private:
  Answer request(const QByteArray &method, const QString &path,
                 const QList<QPair<QByteArray, QByteArray>> &headers, const Json &body);

  std::unique_ptr<QProcess> process_;
  QString api_;
  QString ws_;
  QString adminSecret_;
  int userCounter_ = 0;
};

}  // namespace hv::test
