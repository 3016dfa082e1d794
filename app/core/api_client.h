#pragma once

#include "core/api_exception.h"
#include "core/json.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace hv {

class SecureStore;

// The body of an answer as it is handed on: the parsed JSON when the content type names JSON
// and the bytes parse, else the bytes as text; null when there are none.
Json decodeAnswerBody(const QString &contentType, const QByteArray &bytes);

struct ApiTimeouts {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds send{15000};
  std::chrono::milliseconds receive{25000};  // for the head, and between two body pieces
};

// The single HTTP client of the service API. Every failure leaves it as an ApiException.
class ApiClient : public QObject {
  Q_OBJECT
 public:
  using Timeouts = ApiTimeouts;

  ApiClient(SecureStore &store, QString baseUrl, Timeouts timeouts = Timeouts{},
            QObject *parent = nullptr);
  // Requests still running end as cancelled, so that whoever waits for them goes on.
  ~ApiClient() override;

  // Query members are sent in their order; values are written as text.
  QCoro::Task<Json> get(QString path, std::optional<Json> query = std::nullopt);
  QCoro::Task<Json> post(QString path, std::optional<Json> data = std::nullopt);
  QCoro::Task<Json> patch(QString path, Json data);
  QCoro::Task<Json> del(QString path);

  const QString &baseUrl() const { return baseUrl_; }
  QNetworkAccessManager &network() { return *network_; }

  // The URL of `path` (already percent-encoded) under the base URL, with its query.
  QUrl urlFor(const QString &path, const std::optional<Json> &query) const;

 private:
  QCoro::Task<Json> request(QByteArray method, QString path, std::optional<Json> query,
                            std::optional<Json> body);
  QCoro::Task<Json> send(QByteArray method, QString path, std::optional<Json> query,
                         std::optional<Json> body);

  // A request that timed out before it had a connection leaves that connection opening
  // inside the manager (a TLS handshake the server never answers never ends), and the
  // manager queues every later request to the host behind it. Such a manager is retired:
  // later requests go to a fresh one, and the old one goes once its own replies have.
  void retire(QNetworkAccessManager *manager);
  void dropIdleRetired();

  SecureStore &store_;
  QString baseUrl_;
  Timeouts timeouts_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::vector<std::unique_ptr<QNetworkAccessManager>> retired_;
};

}  // namespace hv
