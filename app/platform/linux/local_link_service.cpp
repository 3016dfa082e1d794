#include "platform/linux/local_link_service.h"

#include "core/config.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace hv {
namespace {

const QByteArray kHeader = QByteArrayLiteral("HALVARN-LINKS 1\n");
const QByteArray kAnswer = QByteArrayLiteral("OK\n");
constexpr qint64 kMaxHandOverBytes = 64 * 1024;

// Links may carry room keys: only a peer running as this user may send or receive them.
bool peerIsThisUser(qintptr descriptor) {
  struct ucred credentials = {};
  socklen_t length = sizeof(credentials);
  if (descriptor < 0 ||
      ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return false;
  }
  return credentials.uid == ::getuid();
}

int milliseconds(QDeadlineTimer deadline) { return int(qMax<qint64>(0, deadline.remainingTime())); }

}  // namespace

QString LocalLinkService::defaultServerName() {
  // The runtime folder belongs to the user alone (mode 0700); another user cannot place a
  // socket there to catch the links.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  const QByteArray tag =
      QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
  return folder + QStringLiteral("/halvarn-") + QString::number(::getuid()) + QLatin1Char('-') +
         QString::fromLatin1(tag);
}

LocalLinkService::LocalLinkService(QStringList startArguments, Limits limits, QObject *parent)
    : LinkService(parent), startArguments_(std::move(startArguments)), limits_(limits) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &LocalLinkService::accept);
}

LocalLinkService::~LocalLinkService() { server_.close(); }

LocalLinkService::Claim LocalLinkService::claim(const QString &serverName,
                                                std::chrono::milliseconds handOverTimeout) {
  // Two starts at the same moment must not both decide that nobody listens; the lock makes
  // the second one find the first. Without the lock (unwritable folder) we go on regardless.
  QLockFile lock(serverName + QStringLiteral(".lock"));
  lock.tryLock(int(handOverTimeout.count()));
  switch (handOver(serverName, startArguments_, handOverTimeout)) {
    case HandOver::Delivered:
      return Claim::HandedOver;
    case HandOver::Failed:
      return Claim::Unavailable;
    case HandOver::NoListener:
      break;
  }
  // Nobody answers on a socket file that a run left behind: it may go.
  QLocalServer::removeServer(serverName);
  return listen(serverName) ? Claim::Listening : Claim::Unavailable;
}

LocalLinkService::HandOver LocalLinkService::handOver(const QString &serverName,
                                                      const QStringList &arguments,
                                                      std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  QLocalSocket socket;
  socket.connectToServer(serverName);
  if (!socket.waitForConnected(milliseconds(deadline))) {
    const auto error = socket.error();
    return error == QLocalSocket::ServerNotFoundError ||
                   error == QLocalSocket::ConnectionRefusedError
               ? HandOver::NoListener
               : HandOver::Failed;
  }
  if (!peerIsThisUser(socket.socketDescriptor())) return HandOver::Failed;
  const QByteArray message = encode(arguments, kMaxHandOverBytes);
  if (message.isNull()) return HandOver::Failed;
  socket.write(message);
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(milliseconds(deadline))) return HandOver::Failed;
  }
  QByteArray answer;
  while (!answer.contains('\n') && answer.size() < kAnswer.size()) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(milliseconds(deadline))) break;
    answer += socket.read(kAnswer.size() - answer.size());
  }
  return answer == kAnswer ? HandOver::Delivered : HandOver::Failed;
}

bool LocalLinkService::listen(const QString &serverName) { return server_.listen(serverName); }

QCoro::Task<std::optional<QString>> LocalLinkService::initialLink() {
  for (const QString &argument : std::as_const(startArguments_)) {
    if (QUrl(argument.trimmed()).scheme().toLower() == AppConfig::deepLinkScheme) {
      co_return argument;
    }
  }
  co_return std::nullopt;
}

QByteArray LocalLinkService::encode(const QStringList &arguments, qint64 maxBytes) {
  QByteArray message = kHeader;
  for (const QString &argument : arguments) {
    message += '+';
    message += QUrl::toPercentEncoding(argument);
    message += '\n';
    if (message.size() >= maxBytes) return {};
  }
  message += '\n';
  return message;
}

std::optional<QStringList> LocalLinkService::decode(const QByteArray &data) {
  if (!data.startsWith(kHeader)) return std::nullopt;
  QStringList arguments;
  qsizetype from = kHeader.size();
  while (true) {
    const qsizetype end = data.indexOf('\n', from);
    if (end < 0) return std::nullopt;
    if (end == from) return arguments;
    if (data.at(from) != '+') return std::nullopt;
    arguments << QUrl::fromPercentEncoding(data.mid(from + 1, end - from - 1));
    from = end + 1;
  }
}

void LocalLinkService::accept() {
  while (QLocalSocket *socket = server_.nextPendingConnection()) {
    if (connections_ >= limits_.maxConnections || !peerIsThisUser(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    serve(socket);
  }
}

void LocalLinkService::serve(QLocalSocket *socket) {
  ++connections_;
  socket->setParent(this);
  socket->setReadBufferSize(limits_.maxMessageBytes + 1);
  connect(socket, &QObject::destroyed, this, [this] { --connections_; });
  const auto drop = [socket] {
    socket->abort();
    socket->deleteLater();
  };
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  auto *deadline = new QTimer(socket);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, socket, drop);
  deadline->start(limits_.readTimeout);

  auto received = std::make_shared<QByteArray>();
  connect(socket, &QLocalSocket::readyRead, socket, [this, socket, received, deadline, drop] {
    received->append(socket->read(limits_.maxMessageBytes + 1 - received->size()));
    if (received->size() > limits_.maxMessageBytes) return drop();
    const qsizetype prefix = qMin(received->size(), kHeader.size());
    if (received->left(prefix) != kHeader.left(prefix)) return drop();
    const std::optional<QStringList> arguments = decode(*received);
    if (!arguments) return;
    deadline->stop();
    disconnect(socket, &QLocalSocket::readyRead, socket, nullptr);
    socket->write(kAnswer);
    socket->disconnectFromServer();
    for (const QString &argument : *arguments) emit linkReceived(argument);
    emit activationRequested();
  });
}

}  // namespace hv
