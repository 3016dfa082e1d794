#pragma once

#include "core/link_service.h"

#include <QLocalServer>
#include <QStringList>

#include <chrono>
#include <memory>

class QLocalSocket;

namespace hv {

// What a running instance accepts from the senders on its socket.
struct LinkServiceLimits {
  qint64 maxMessageBytes = 64 * 1024;
  // A sender that has not finished its message by then is cut off.
  std::chrono::milliseconds readTimeout{5000};
  // Senders served at once; further ones are refused until one ends.
  int maxConnections = 8;
};

// The link service of a Linux desktop: the desktop starts the program with the link as its
// argument (the "halvarn" scheme handler), and a start while another run of the same user is
// alive hands its arguments over a local socket to that run and ends.
//
// Wire form, one message per connection: the line "HALVARN-LINKS 1", then each argument as
// "+" and the argument percent-encoded on a line of its own, then an empty line. The receiver
// answers "OK" and hangs up. Anything else is dropped without an answer.
class LocalLinkService final : public LinkService {
  Q_OBJECT

 public:
  using Limits = LinkServiceLimits;

  // The socket of the current user's run: in the user's runtime folder.
  static QString defaultServerName();

  enum class Claim {
    Listening,    // this process receives links now
    HandedOver,   // a running instance took the arguments: this process should end
    Unavailable,  // neither (socket refused, hung peer): run without the link service
  };
  // Hands `arguments` to the run listening on `serverName`, or becomes that run. Blocks for at
  // most `handOverTimeout` while a running instance answers.
  Claim claim(const QString &serverName,
              std::chrono::milliseconds handOverTimeout = std::chrono::milliseconds(3000));

  enum class HandOver { Delivered, NoListener, Failed };
  // The sending half on its own (blocking; used before the event loop runs).
  static HandOver handOver(const QString &serverName, const QStringList &arguments,
                           std::chrono::milliseconds timeout);

  explicit LocalLinkService(QStringList startArguments, Limits limits = {},
                            QObject *parent = nullptr);
  ~LocalLinkService() override;

  // Starts receiving on `serverName`; fails where a socket file exists already.
  bool listen(const QString &serverName);
  bool isListening() const { return server_.isListening(); }
  QString serverName() const { return server_.fullServerName(); }
  int openConnections() const { return connections_; }

  // The first argument of the start that is a "halvarn" link.
  QCoro::Task<std::optional<QString>> initialLink() override;

  // The message that carries `arguments`; null when it would exceed `maxBytes`.
  static QByteArray encode(const QStringList &arguments, qint64 maxBytes);
  // The arguments of a complete message; nullopt when `data` is not one (yet).
  static std::optional<QStringList> decode(const QByteArray &data);

 private:
  void accept();
  void serve(QLocalSocket *socket);

  QStringList startArguments_;
  Limits limits_;
  QLocalServer server_;
  int connections_ = 0;
};

}  // namespace hv
