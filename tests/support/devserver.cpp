/*
 * Runs the development service as a child process and gives tests blocking calls to it. The
 * constructor returns once the service has printed its addresses, and every later call builds on
 * the API base read there. Requests share one routine that waits in a local event loop; thin
 * layers over it add a member's token or the admin secret. The helpers for users, rooms and
 * messages feed each other: a user's token is needed to create a room, and the room's id to add
 * members or post.
 */
#include "devserver.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <stdexcept>
#include "child_process.h"

#ifndef HV_DEVSERVER_PATH
#error "HV_DEVSERVER_PATH must name the development service binary"
#endif

namespace hv::test {

DevServer::DevServer() : DevServer(Options{}) {}

// Throws if the service does not start, stays silent or names no API base. ~DevServer() does not
// run then, but QProcess's own destructor still kills the child.
DevServer::DevServer(Options options) : process_(std::make_unique<QProcess>()) {
  adminSecret_ = QString::number(QRandomGenerator::system()->generate64(), 36);
  // Port 0 asks the system for a free port, so the real addresses are known only from the line the
  // service prints.
  QStringList arguments{"--port",
                        "0",
                        "--ws-port",
                        "0",
                        "--admin-secret",
                        adminSecret_,
                        "--pbkdf2-iterations",
                        "1000",
                        "--realtime",
                        options.realtime ? "on" : "off"};
  arguments << options.extraArguments;
  // Errors go straight to the test's own error output; standard output stays on the pipe, where
  // the address line is read.
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Must come before start(): the modifier runs in the child between fork and exec.
  endWithTestProgram(*process_);
  process_->start(QStringLiteral(HV_DEVSERVER_PATH), arguments);
  if (!process_->waitForStarted(10000))
    throw std::runtime_error("development service did not start");
  QByteArray line;
  // The line may arrive in pieces, so they are collected until the newline. The ten seconds apply
  // to each wait, not to the whole loop.
  while (!line.contains('\n')) {
    if (!process_->waitForReadyRead(10000))
      throw std::runtime_error("development service printed nothing");
    line += process_->readAllStandardOutput();
  }
  // From "api=A ws=W" this takes A and W, in whichever order they stand; other fields are ignored.
  // Only api= is required, so ws_ may stay empty.
  for (const QByteArray &field : line.left(line.indexOf('\n')).split(' ')) {
    if (field.startsWith("api=")) api_ = QString::fromUtf8(field.mid(4));
    if (field.startsWith("ws=")) ws_ = QString::fromUtf8(field.mid(3));
  }
  if (api_.isEmpty()) throw std::runtime_error("development service line without api=");
}

DevServer::~DevServer() {
  process_->kill();
  process_->waitForFinished(5000);
}

// Blocks the caller, yet the thread's other events, such as timers and replies of a client under
// test, still run meanwhile. An HTTP error status is returned like any other; only a missing
// answer throws.
DevServer::Answer DevServer::request(const QByteArray &method, const QString &path,
                                     const QList<QPair<QByteArray, QByteArray>> &headers,
                                     const Json &body) {
  QNetworkAccessManager network;
  QNetworkRequest request(QUrl(api_ + path));
  request.setRawHeader("Accept", "application/json");
  for (const auto &[name, value] : headers) request.setRawHeader(name, value);
  QByteArray payload;
  // A null body sends no payload and no content type, while an empty object is sent as "{}".
  if (!body.is_null()) {
    payload = dumpJson(body);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  }
  // Declared after the manager and so destroyed before it. The manager is the reply's parent and
  // would otherwise delete it first, leaving this pointer to delete it again.
  std::unique_ptr<QNetworkReply> reply(body.is_null()
                                           ? network.sendCustomRequest(request, method)
                                           : network.sendCustomRequest(request, method, payload));
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  // Either the reply or the 20-second timer ends the loop, and the second check tells which. The
  // first check skips the loop for a reply that is already finished, whose signal would not come
  // again.
  if (!reply->isFinished()) loop.exec();
  if (!reply->isFinished()) throw std::runtime_error("development service did not answer");
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) throw std::runtime_error("no answer from the development service");
  Answer answer;
  answer.status = status.toInt();
  const QByteArray bytes = reply->readAll();
  // An empty body becomes null JSON instead of going to the parser.
  answer.body = bytes.isEmpty() ? Json() : parseJson(bytes);
  return answer;
}

DevServer::Answer DevServer::call(const QByteArray &method, const QString &path,
                                  const QString &token, const Json &body) {
  QList<QPair<QByteArray, QByteArray>> headers;
  // An empty token sends no Authorization header, which makes the call a signed-out one.
  if (!token.isEmpty()) headers.append({"Authorization", "Bearer " + token.toUtf8()});
  return request(method, path, headers, body);
}

// Unlike call(), throws on a status of 300 or above, so callers with no use for the answer can
// ignore it.
DevServer::Answer DevServer::admin(const QByteArray &method, const QString &path,
                                   const Json &body) {
  const Answer answer = request(method, QStringLiteral("/_admin") + path,
                                {{"X-Admin-Secret", adminSecret_.toUtf8()}}, body);
  if (answer.status >= 300) {
    throw std::runtime_error("admin call failed: " + path.toStdString() + " " + answer.body.dump());
  }
  return answer;
}

DevServer::User DevServer::createUser(const QString &name, bool access, bool moderator) {
  User user;
  user.name = name;
  // The counter rises here and is reused for the password: the first user gets 1 in both. Users of
  // the same name therefore still differ by email within one DevServer.
  user.email = QStringLiteral("member%1@test.halvarn").arg(++userCounter_);
  user.password = QStringLiteral("password-%1").arg(userCounter_);
  const Answer answer = admin("POST", "/users",
                              Json{{"email", user.email.toStdString()},
                                   {"name", name.toStdString()},
                                   {"password", user.password.toStdString()},
                                   {"access", access},
                                   {"moderator", moderator},
                                   {"issue_token", true}});
  user.id = answer.body["user"]["id"].get<qint64>();
  user.token = QString::fromStdString(answer.body["token"].get<std::string>());
  return user;
}

void DevServer::grantAccess(qint64 userId) {
  admin("POST", QStringLiteral("/users/%1/access").arg(userId), Json::object());
}

// Goes through the admin route, so it needs neither the owner's token nor an invitation.
void DevServer::setRoomRole(const QString &roomPublicId, qint64 userId, const QString &role) {
  admin("POST", QStringLiteral("/rooms/%1/members").arg(roomPublicId),
        Json{{"user_id", userId}, {"role", role.toStdString()}});
}

void DevServer::advanceClock(int seconds) {
  admin("POST", "/clock", Json{{"advance_seconds", seconds}});
}

// An empty topic is sent as JSON null, not as an empty string. The room is returned without its
// "data" wrapper if the answer has one, so callers read "public_id" directly.
Json DevServer::createRoom(const User &owner, const QString &name, bool e2e, const QString &topic) {
  const Answer answer =
      call("POST", "/communication/rooms", owner.token,
           Json{{"name", name.toStdString()},
                {"topic", topic.isEmpty() ? Json(nullptr) : Json(topic.toStdString())},
                {"encryption_mode", e2e ? "e2e" : "server"},
                {"max_members", 100},
                {"members_can_invite", true}});
  if (answer.status >= 300) throw std::runtime_error("room not created: " + answer.body.dump());
  return answer.body.contains("data") ? answer.body["data"] : answer.body;
}

QString DevServer::createRoomId(const User &owner, const QString &name, bool e2e,
                                const QString &topic) {
  return QString::fromStdString(
      createRoom(owner, name, e2e, topic).at("public_id").get<std::string>());
}

// The body goes out as given, with no defaults filled in.
QString DevServer::createVoiceRoomId(const User &owner, const Json &body) {
  const Answer answer = call("POST", "/communication/voice", owner.token, body);
  if (answer.status >= 300)
    throw std::runtime_error("voice room not created: " + answer.body.dump());
  const Json &room = answer.body.contains("data") ? answer.body["data"] : answer.body;
  return QString::fromStdString(room.at("public_id").get<std::string>());
}

DevServer::SharedRoom DevServer::createSharedRoom(const QString &name, bool e2e) {
  SharedRoom room;
  room.anna = createUser(QStringLiteral("Анна"));
  room.boris = createUser(QStringLiteral("Борис"));
  room.id = createRoomId(room.anna, name, e2e);
  // Needs the id from the step before; until this call only the owner has been given a place in
  // the room.
  setRoomRole(room.id, room.boris.id, QStringLiteral("member"));
  return room;
}

// The caller supplies the complete message body, and the author's token decides who posts it. A
// refusal throws, so a test of refused messages has to use call() instead.
Json DevServer::postMessage(const User &author, const QString &roomPublicId, const Json &body) {
  const Answer answer =
      call("POST", QStringLiteral("/communication/rooms/%1/messages").arg(roomPublicId),
           author.token, body);
  if (answer.status >= 300) throw std::runtime_error("message not posted: " + answer.body.dump());
  return answer.body.contains("data") ? answer.body["data"] : answer.body;
}

}  // namespace hv::test
