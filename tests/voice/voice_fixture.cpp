/*
 * Starts a media server and a development service as local processes for one test, then signs a
 * client in against them. Ports are picked first because each side is configured with the other's
 * address: the media server gets the service's webhook URL, and the service gets the media
 * server's URL. Construction goes media server, service, owner and room, media library object,
 * sign-in, and each step uses results of the earlier ones. Teardown ends the client's calls while
 * both servers still run. Setup steps that fail or time out throw, so a test body starts only with
 * a working setup.
 */
#include "voice_fixture.h"
#include "test_providers.h"

#include "child_process.h"
#include "core/storage/secure_store.h"
#include "state/auth_controller.h"
#include "voice_peer.h"
#include "wait.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QSet>
#include <QTcpServer>
#include <QUdpSocket>

#include <functional>
#include <stdexcept>

namespace hv::test {
namespace {

// A port picked here is free now but not held: two picks in a row may return the same number,
// and a server on the wildcard address and another on loopback would then both bind it. So no
// port is handed out twice in one run.
quint16 notHandedOutBefore(const std::function<quint16()> &pick) {
  // One set serves both TCP and UDP, so if 40001 went out for TCP, a UDP pick of 40001 is rejected
  // and tried again.
  static QSet<quint16> handedOut;
  for (int attempt = 0; attempt < 50; ++attempt) {
    // The probe socket closes when `pick` returns, which leaves the port free for the server to
    // bind. A result of 0 means the probe could not bind, and it uses up one of the 50 attempts.
    const quint16 port = pick();
    if (port != 0 && !handedOut.contains(port)) {
      handedOut.insert(port);
      return port;
    }
  }
  throw std::runtime_error("no free port");
}

quint16 freeTcpPort() {
  return notHandedOutBefore([] {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : quint16(0);
  });
}

quint16 freeUdpPort() {
  return notHandedOutBefore([] {
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : quint16(0);
  });
}

bool answers(const QString &url) {
  QNetworkAccessManager network;
  QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
  waitUntil([&] { return reply->isFinished(); }, 2000);
  // `isFinished` has to be checked too: a reply still pending after 2 seconds has no error yet and
  // would otherwise count as an answer.
  const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
  reply->deleteLater();
  return ok;
}

}  // namespace

QString LocalMediaServer::binary() {
  const QString path =
      QProcessEnvironment::systemEnvironment().value(QStringLiteral("HV_LIVEKIT_SERVER"));
  // A path that is set but not executable gives the same empty result as no path, so tests are
  // skipped instead of failing at start.
  return !path.isEmpty() && QFileInfo(path).isExecutable() ? path : QString();
}

// Reports only the first missing part. The PulseAudio and Python checks look at whether the
// variables are set, not whether what they point to works.
std::optional<QString> voiceTestsUnavailable(bool withPeer) {
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (LocalMediaServer::binary().isEmpty())
    return QStringLiteral("no media server (HV_LIVEKIT_SERVER)");
  if (env.value(QStringLiteral("PULSE_SERVER")).isEmpty())
    return QStringLiteral("no private PulseAudio session (PULSE_SERVER)");
  if (withPeer && env.value(QStringLiteral("HV_VOICE_PYTHON")).isEmpty())
    return QStringLiteral("no voice python (HV_VOICE_PYTHON)");
  return std::nullopt;
}

LocalMediaServer::LocalMediaServer(const QString &webhookUrl, bool roomsOnJoin)
    : process_(std::make_unique<QProcess>()) {
  const QString path = binary();
  if (path.isEmpty()) throw std::runtime_error("no media server binary");
  const quint16 port = freeTcpPort();
  const quint16 tcp = freeTcpPort();
  const quint16 udp = freeUdpPort();
  // Rooms come only from the service (as in scripts/livekit-server) unless asked otherwise: a
  // token alone makes none.
  QString config = QStringLiteral(
                       "port: %1\nrtc:\n  tcp_port: %2\n  udp_port: %3\nroom:\n"
                       "  auto_create: %4\n")
                       .arg(port)
                       .arg(tcp)
                       .arg(udp)
                       .arg(roomsOnJoin ? "true" : "false");
  // Signed with the development key pair the service is given too.
  if (!webhookUrl.isEmpty())
    config += QStringLiteral("webhook:\n  api_key: devkey\n  urls:\n    - %1\n").arg(webhookUrl);
  // With the channels merged, stderr follows stdout to the null device, so no server output
  // collects in this process.
  process_->setProcessChannelMode(QProcess::MergedChannels);
  process_->setStandardOutputFile(QProcess::nullDevice());
  endWithTestProgram(*process_);
  process_->start(
      path, {"--dev", "--bind", "127.0.0.1", "--node-ip", "127.0.0.1", "--config-body", config});
  // A throw from here on skips the destructor below, but destroying `process_` still kills a
  // server that is running.
  if (!process_->waitForStarted(10000)) throw std::runtime_error("media server did not start");
  const QString http = QStringLiteral("http://127.0.0.1:%1/").arg(port);
  // The wait also ends when the process exits, so a server that fails at once does not cost the
  // full 20 seconds. The second state check then tells an exit from an answer.
  if (!waitUntil([&] { return answers(http) || process_->state() != QProcess::Running; }, 20000) ||
      process_->state() != QProcess::Running)
    throw std::runtime_error("media server did not come up");
  url_ = QStringLiteral("ws://127.0.0.1:%1").arg(port);
}

LocalMediaServer::~LocalMediaServer() {
  // It drains for a long while on a polite stop; nothing it holds outlives the test.
  process_->terminate();
  // Stopping takes at most about 6 seconds: 1 for the polite request, then up to 5 for the kill to
  // take effect.
  if (!process_->waitForFinished(1000)) {
    process_->kill();
    process_->waitForFinished(5000);
  }
}

// The initializers run in the order the header declares the members, not the order written here.
// `servicePort_` must stay ahead of `media`, and `media` ahead of `server`, which reads
// `media.wsUrl()`.
VoiceFixture::VoiceFixture(bool e2e, livekit::RoomSettings settings, QStringList serverArguments,
                           Clock *clock, bool mediaRoomsOnJoin)
    : servicePort_(freeTcpPort()),
      media(QStringLiteral("http://127.0.0.1:%1/api/media/webhook").arg(servicePort_),
            mediaRoomsOnJoin),
      server(DevServer::Options{
          .realtime = false,
          .extraArguments =
              QStringList{"--port", QString::number(servicePort_), "--livekit-url", media.wsUrl(),
                          "--livekit-key", "devkey", "--livekit-secret", "secret"} +
              serverArguments}),
      clock_(clock) {
  owner = server.createUser(QStringLiteral("Вера"));
  roomId = server.createVoiceRoomId(
      owner, Json{{"name", "Голосовая"}, {"is_e2e", e2e}, {"max_participants", 12}});

  // Every later sign-in borrows this one object by raw pointer, so it must exist before `signIn`
  // and outlive `providers`.
  voiceMedia = std::make_unique<livekit::LiveKitMedia>(settings);
  signIn(owner);
}

void VoiceFixture::signIn(const DevServer::User &user) {
  if (providers) {
    // The previous user's calls end before their holders are destroyed and before the stored token
    // changes. On the constructor's call there is nothing to end.
    wait(providers->leaveLiveCalls(), 10000);
    providers.reset();
  }
  store.values.insert(SecureKeys::kAuthToken, user.token);
  providers = TestProviders(server.apiBaseUrl())
                  .cacheIn(dir, QStringLiteral("cache-%1.sqlite").arg(user.id))
                  .store(&store)
                  .voiceMedia(voiceMedia.get())
                  .clock(clock_)
                  .make();
  AuthController &auth = providers->authController();
  if (!waitUntil([&] { return auth.value() && !auth.isLoading(); }, 20000))
    throw std::runtime_error("sign-in state not loaded");
}

VoiceFixture::~VoiceFixture() {
  // Calls end before the service and the media server go.
  if (providers) {
    // An exception leaving a destructor would terminate the whole test program, so a failed or
    // timed-out leave is dropped here, while `signIn` lets it through.
    try {
      wait(providers->leaveLiveCalls(), 10000);
    } catch (...) {
    }
    providers.reset();
  }
  QCoreApplication::processEvents();
}

DevServer::User VoiceFixture::addMember(const QString &name) {
  DevServer::User user = server.createUser(name);
  server.setRoomRole(roomId, user.id, QStringLiteral("member"));
  return user;
}

Json VoiceFixture::tokenFor(const DevServer::User &user) {
  const auto answer = server.call("POST", "/communication/voice/" + roomId + "/token", user.token);
  // Any status from 300 up throws, so a test that expects a refusal such as 403 has to call the
  // service directly.
  if (answer.status >= 300) throw std::runtime_error("no token: " + answer.body.dump());
  return answer.body;
}

QList<qint64> VoiceFixture::serviceParticipants() {
  const auto answer = server.call("GET", "/communication/voice/" + roomId, owner.token);
  QList<qint64> ids;
  for (const Json &p : answer.body["participants"]) ids.append(p["id"].get<qint64>());
  return ids;
}

std::optional<QStringList> VoiceFixture::mediaParticipants() {
  const Json listed =
      runVoiceScript({QStringLiteral(HV_VOICE_SCRIPTS "/media_room.py"), QStringLiteral("--url"),
                      media.wsUrl(), QStringLiteral("participants"), roomId});
  // No value means the room does not exist, while an empty list means it exists with nobody
  // connected. Tests of ended rooms depend on that difference.
  if (!listed.value("exists", false)) return std::nullopt;
  QStringList identities;
  for (const Json &identity : listed["identities"])
    identities << QString::fromStdString(identity.get<std::string>());
  return identities;
}

}  // namespace hv::test
