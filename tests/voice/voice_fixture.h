#pragma once

#include "devserver.h"
#include "memory_secure_store.h"

#include "platform/livekit/livekit_media.h"
#include "state/providers.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace hv::test {

// The LiveKit media server in development mode on free loopback ports, for one test. It posts
// its events to `webhookUrl` when one is given; `roomsOnJoin`: a token alone makes its room, as
// on a media server set up without the service in mind.
class LocalMediaServer {
 public:
  explicit LocalMediaServer(const QString &webhookUrl = QString(), bool roomsOnJoin = false);
  ~LocalMediaServer();
  const QString &wsUrl() const { return url_; }
  static QString binary();  // empty when none is installed

 private:
  std::unique_ptr<QProcess> process_;
  QString url_;
};

// Why voice tests cannot run here, or none when they can; `withPeer`: the Python participant
// is needed too.
std::optional<QString> voiceTestsUnavailable(bool withPeer = false);

// Skips the test when a part of the voice setup is missing, or fails it where every part is
// required (HV_REQUIRE_VOICE, as scripts/test sets).
#define HV_SKIP_WITHOUT_VOICE(withPeer)                                                \
  do {                                                                                 \
    if (auto why = ::hv::test::voiceTestsUnavailable(withPeer)) {                      \
      if (qEnvironmentVariableIsSet("HV_REQUIRE_VOICE")) FAIL() << why->toStdString(); \
      GTEST_SKIP() << why->toStdString();                                              \
    }                                                                                  \
  } while (0)

// The development service handing out tokens for a real media server that posts its events to
// it, a member signed in through the holders, and a voice room the member owns.
class VoiceFixture {
 public:
  // `serverArguments` go to the development service; `clock` drives the client's timers;
  // `mediaRoomsOnJoin`: the media server makes a room for any valid token.
  explicit VoiceFixture(bool e2e = false, livekit::RoomSettings settings = {},
                        QStringList serverArguments = {}, Clock *clock = nullptr,
                        bool mediaRoomsOnJoin = false);
  ~VoiceFixture();

 private:
  // Chosen before either server starts: the media server is told where the service listens.
  quint16 servicePort_;

 public:
  LocalMediaServer media;
  DevServer server;
  DevServer::User owner;
  QString roomId;
  MemorySecureStore store;
  QTemporaryDir dir;
  std::unique_ptr<livekit::LiveKitMedia> voiceMedia;
  std::unique_ptr<Providers> providers;

  // The client signed in as `user` from now on (the owner at first).
  void signIn(const DevServer::User &user);
  // Another member of the room, and a join token issued to them by the service.
  DevServer::User addMember(const QString &name);
  Json tokenFor(const DevServer::User &user);
  // The participants the service counts in the room, by user id.
  QList<qint64> serviceParticipants();
  // The identities connected to the room on the media server; none when it holds no such room.
  std::optional<QStringList> mediaParticipants();

 private:
  Clock *clock_;
};

}  // namespace hv::test
