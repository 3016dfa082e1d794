/*
 * Builds the running server from its options and reports where it can be reached. Start opens and
 * migrates the database, prepares TLS, opens the realtime listener, creates the service on top of
 * both, then opens the API listener and finally seeds. The order follows the dependencies: the
 * service needs the database and realtime objects, and the public addresses need the bound ports.
 * A failing step puts its reason in *error and returns false.
 */
#include "server.h"

#include "crypto.h"
#include "realtime.h"
#include "seed.h"
#include "service.h"
#include "store.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>

namespace hv {

Server::Server(Options options, QObject *parent) : QObject(parent), options_(std::move(options)) {
  // Must be filled in before start, which hands options_ to the realtime server and the service. A
  // generated secret differs per instance, so signatures made with it do not outlive a restart.
  if (options_.appSecret.empty()) options_.appSecret = crypto::randomAlnum(40);
  if (options_.livekitSecret.empty()) options_.livekitSecret = crypto::randomAlnum(40);
}

Server::~Server() = default;

// Shows the port that was bound, not the one asked for; it is 0 until start has opened the
// listener.
std::string Server::apiBaseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://" + options_.bindAddress + ":" +
         std::to_string(apiPort_) + "/api";
}

std::string Server::wsUrl() const {
  return std::string(tls_ ? "wss" : "ws") + "://" + options_.bindAddress + ":" +
         std::to_string(wsPort_) + "/app/" + options_.appKey;
}

std::string Server::startupLine() const {
  return "HALVARN-DEVSERVER api=" + apiBaseUrl() + " ws=" + wsUrl() + " key=" + options_.appKey +
         " realtime=" + (options_.realtimeEnabled ? "on" : "off") + " db=" + options_.dbPath +
         " admin=" + (options_.adminSecret.empty() ? "off" : "on") +
         " pid=" + std::to_string(QCoreApplication::applicationPid());
}

bool Server::start(std::string *error) {
  try {
    db_ = std::make_unique<Db>(options_.dbPath);
    store::migrate(*db_);
  } catch (const std::exception &e) {
    *error = e.what();
    return false;
  }

  std::unique_ptr<QSslConfiguration> ssl;
  if (!options_.tlsCert.empty()) {
    QFile certFile(QString::fromStdString(options_.tlsCert));
    QFile keyFile(QString::fromStdString(options_.tlsKey));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
      *error = "cannot read the TLS certificate or key";
      return false;
    }
    const auto certs = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QByteArray keyPem = keyFile.readAll();
    // QSslKey has to be told the algorithm, so RSA is tried first and EC second; the key is
    // rejected only if both come out null.
    QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (certs.isEmpty() || key.isNull()) {
      *error = "invalid TLS certificate or key";
      return false;
    }
    ssl = std::make_unique<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
    ssl->setLocalCertificateChain(certs);
    ssl->setPrivateKey(key);
    // On the server side this means clients are not asked for a certificate.
    ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
    tls_ = true;
  }

  const QHostAddress address(QString::fromStdString(options_.bindAddress));
  realtime_ = std::make_unique<Realtime>(options_);
  if (!realtime_->listen(address, options_.wsPort, ssl.get())) {
    *error = "cannot listen on the realtime port";
    return false;
  }
  wsPort_ = realtime_->port();

  service_ = std::make_unique<Service>(*db_, options_, realtime_.get());
  // Closes the loop between the two objects: the service holds the realtime pointer, and realtime
  // asks the service about channel rights. The captured pointer is not owning; this object owns
  // both.
  realtime_->setChannelGuard(
      [service = service_.get()](std::int64_t userId, const std::string &channel) {
        return service->mayJoinChannel(userId, channel);
      });
  service_->registerRoutes(router_);
  http_ = std::make_unique<HttpListener>(router_);
  apiPort_ = http_->start(address, options_.port, ssl.get());
  if (apiPort_ == 0) {
    *error = "cannot listen on the API port";
    return false;
  }
  const std::string origin = std::string(tls_ ? "https" : "http") + "://" + options_.bindAddress +
                             ":" + std::to_string(apiPort_);
  service_->setPublicOrigin(origin);
  service_->setRealtimeEndpoint(options_.bindAddress, wsPort_, tls_ ? "wss" : "ws");

  // Runs last because the invite link needs the origin with its bound port, and the timestamps
  // come from the service's clock.
  if (options_.seed == "demo") {
    try {
      demoLines_ = seedDemo(*db_, options_.pbkdf2Iterations, service_->now(),
                            options_.publicUrl.empty() ? origin : options_.publicUrl);
    } catch (const std::exception &e) {
      *error = std::string("seeding failed: ") + e.what();
      return false;
    }
  }
  return true;
}

}  // namespace hv
