#include "core/api_client.h"

#include "core/async/worker_result.h"
#include "core/storage/secure_store.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QIODevice>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace hv {
namespace {

// Bodies up to about this size are written at once; a larger one (a pasted text of
// megabytes) takes the UI loop tens of milliseconds to write, so a worker writes it.
constexpr std::size_t kInlineBodyBytes = 256 * 1024;

// Whether the strings of `value` alone pass `limit` bytes: a cheap look, no writing.
bool largerThan(const Json &value, std::size_t limit) {
  std::size_t total = 0;
  std::vector<const Json *> pending{&value};
  while (!pending.empty()) {
    const Json *v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      total += v->get_ref<const std::string &>().size();
    } else if (v->is_structured()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (v->is_object()) total += it.key().size();
        pending.push_back(&*it);
      }
    }
    if (total > limit) return true;
  }
  return false;
}

QByteArray queryValue(const Json &value) { return QUrl::toPercentEncoding(jsonText(value)); }

TransportFailure::Kind kindOf(QNetworkReply::NetworkError error) {
  using E = QNetworkReply::NetworkError;
  switch (error) {
    case E::ConnectionRefusedError:
    case E::HostNotFoundError:
    case E::RemoteHostClosedError:
    case E::NetworkSessionFailedError:
    case E::TemporaryNetworkFailureError:
    case E::UnknownNetworkError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    // The connection closed before the answer, and a post is never sent twice (see send()).
    case E::ContentReSendError:
      return TransportFailure::Kind::ConnectionError;
    case E::TimeoutError:
    case E::ProxyTimeoutError:
      return TransportFailure::Kind::ReceiveTimeout;
    case E::SslHandshakeFailedError:
      return TransportFailure::Kind::BadCertificate;
    case E::OperationCanceledError:
      return TransportFailure::Kind::Cancel;
    default:
      return TransportFailure::Kind::Unknown;
  }
}

// A request body that can be read once only: the network layer cannot send it a second
// time on its own (see the post in send()). Only for bodies the socket takes whole: the
// network layer reads a device ahead of what has left, and the last byte read must mean the
// request is out, or the answer's time-out would start while a long body is still going.
constexpr qint64 kOneShotBodyLimit = 64 * 1024;
class OneShotBody final : public QIODevice {
 public:
  explicit OneShotBody(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
  // Called when the network layer first reads the body (a connection carries it now) and when
  // it has read all of it.
  std::function<void()> started;
  std::function<void()> finished;
  bool isSequential() const override { return true; }
  bool reset() override { return false; }
  qint64 bytesAvailable() const override {
    return data_.size() - position_ + QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char *out, qint64 most) override {
    const qint64 n = std::min<qint64>(most, data_.size() - position_);
    if (n <= 0) return -1;
    if (position_ == 0 && started) started();
    std::memcpy(out, data_.constData() + position_, size_t(n));
    position_ += n;
    if (position_ == data_.size() && finished) finished();
    return n;
  }
  qint64 writeData(const char *, qint64) override { return -1; }

 private:
  QByteArray data_;
  qint64 position_ = 0;
};

// Errors that leave no doubt that no connection carried the request.
bool neverConnected(QNetworkReply::NetworkError error) {
  using E = QNetworkReply::NetworkError;
  return error == E::ConnectionRefusedError || error == E::HostNotFoundError ||
         error == E::ProxyConnectionRefusedError || error == E::ProxyNotFoundError ||
         error == E::SslHandshakeFailedError;
}

// Aborts a reply that stays silent for longer than the phase it is in allows: connecting,
// writing the body, then waiting for the head and for each further piece.
class Watchdog : public QObject {
 public:
  Watchdog(QNetworkReply *reply, const ApiClient::Timeouts &timeouts, bool hasBody, qint64 bodySize)
      : reply_(reply), timeouts_(timeouts), uploading_(hasBody) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this]() {
      expired_ = phase_;
      if (reply_) reply_->abort();
    });
    arm(Phase::Connect, timeouts_.connect);
    // Qt reports the request sent once it is handed to the connection, while a long body may
    // still be on its way: the answer is waited for only after the body's last byte went out.
    connect(reply, &QNetworkReply::requestSent, this, [this]() {
      requestSent_ = true;
      if (uploading_) {
        arm(Phase::Send, timeouts_.send);
      } else {
        arm(Phase::Receive, timeouts_.receive);
      }
    });
    if (hasBody) {
      connect(reply, &QNetworkReply::uploadProgress, this,
              [this, bodySize](qint64 sent, qint64 total) {
                if (!uploading_) return;
                // A body read from a device is reported without its total.
                if (sent < (total > 0 ? total : bodySize)) {
                  arm(Phase::Send, timeouts_.send);
                  return;
                }
                uploading_ = false;
                if (requestSent_) arm(Phase::Receive, timeouts_.receive);
              });
    }
    // An answer that comes while the body is still going out (a refusal) ends the upload.
    const auto progress = [this]() {
      uploading_ = false;
      arm(Phase::Receive, timeouts_.receive);
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, progress);
    connect(reply, &QNetworkReply::downloadProgress, this, progress);
  }

  // A body read from a device tells when it leaves: the connection stands once the first
  // byte is taken (a time-out from then on is not a connect time-out, which would say the
  // request never left), and the answer is waited for once the last one is.
  void bodyStarted() {
    if (phase_ == Phase::Connect) arm(Phase::Send, timeouts_.send);
  }
  void bodyFinished() {
    uploading_ = false;
    arm(Phase::Receive, timeouts_.receive);
  }
  // Takes the phases from `body` (which may outlive this watchdog).
  void follow(OneShotBody &body) {
    QPointer<Watchdog> self(this);
    body.started = [self] {
      if (self) self->bodyStarted();
    };
    body.finished = [self] {
      if (self) self->bodyFinished();
    };
  }

  std::optional<TransportFailure::Kind> expiredKind() const {
    switch (expired_) {
      case Phase::None:
        return std::nullopt;
      case Phase::Connect:
        return TransportFailure::Kind::ConnectTimeout;
      case Phase::Send:
        return TransportFailure::Kind::SendTimeout;
      case Phase::Receive:
        return TransportFailure::Kind::ReceiveTimeout;
    }
    return std::nullopt;
  }

 private:
  enum class Phase { None, Connect, Send, Receive };
  void arm(Phase phase, std::chrono::milliseconds timeout) {
    phase_ = phase;
    timer_.start(timeout);
  }

  QPointer<QNetworkReply> reply_;
  ApiClient::Timeouts timeouts_;
  QTimer timer_;
  Phase phase_ = Phase::None;
  Phase expired_ = Phase::None;
  bool uploading_;
  bool requestSent_ = false;
};

// Resumes the waiting request as soon as the reply finishes, inside the signal: a queued
// resumption would be lost when the reply goes away with its manager first.
class ReplyFinished {
 public:
  explicit ReplyFinished(QNetworkReply *reply) : reply_(reply) {}
  bool await_ready() const noexcept { return !reply_ || reply_->isFinished(); }
  void await_suspend(std::coroutine_handle<> h) {
    QObject::connect(
        reply_, &QNetworkReply::finished, reply_, [h]() { h.resume(); }, Qt::SingleShotConnection);
  }
  void await_resume() const noexcept {}

 private:
  QPointer<QNetworkReply> reply_;
};

// The reply is deleted later: it may still be emitting the signal that resumed us.
struct DeleteLater {
  void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

std::unique_ptr<QNetworkAccessManager> newManager() {
  auto manager = std::make_unique<QNetworkAccessManager>();
  manager->setAutoDeleteReplies(false);
  return manager;
}

QList<QNetworkReply *> repliesOf(const QNetworkAccessManager &manager) {
  return manager.findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
}

// The connection broke after the head had come (reset, closed early): the status is there
// but only some of the body, which is no answer at all.
bool brokeOff(QNetworkReply::NetworkError error) {
  return (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
         error == QNetworkReply::ProtocolFailure;
}

}  // namespace

Json decodeAnswerBody(const QString &contentType, const QByteArray &bytes) {
  if (bytes.isEmpty()) return nullptr;
  if (contentType.toLower().contains(QLatin1String("json"))) {
    Json parsed = parseJson(bytes);
    if (!parsed.is_discarded()) return parsed;
  }
  return QString::fromUtf8(bytes).toStdString();
}

ApiClient::ApiClient(SecureStore &store, QString baseUrl, Timeouts timeouts, QObject *parent)
    : QObject(parent),
      store_(store),
      baseUrl_(std::move(baseUrl)),
      timeouts_(timeouts),
      network_(newManager()) {}

ApiClient::~ApiClient() {
  // Aborting resumes the waiting request, which may end other replies: hold weak pointers.
  QList<QPointer<QNetworkReply>> running;
  for (QNetworkReply *reply : repliesOf(*network_)) running.append(reply);
  for (const auto &manager : retired_) {
    for (QNetworkReply *reply : repliesOf(*manager)) running.append(reply);
  }
  for (const auto &reply : running) {
    if (reply) reply->abort();
  }
}

void ApiClient::retire(QNetworkAccessManager *manager) {
  if (manager != network_.get()) return;  // another request retired it already
  retired_.push_back(std::exchange(network_, newManager()));
}

void ApiClient::dropIdleRetired() {
  std::erase_if(retired_, [](const auto &manager) { return repliesOf(*manager).isEmpty(); });
}

QUrl ApiClient::urlFor(const QString &path, const std::optional<Json> &query) const {
  QByteArray url = baseUrl_.toUtf8() + path.toUtf8();
  if (query && query->is_object() && !query->empty()) {
    QByteArray text;
    for (const auto &[name, value] : query->items()) {
      if (value.is_null()) continue;
      if (!text.isEmpty()) text += '&';
      text += QUrl::toPercentEncoding(QString::fromStdString(name)) + '=' + queryValue(value);
    }
    if (!text.isEmpty()) url += '?' + text;
  }
  return QUrl::fromEncoded(url, QUrl::TolerantMode);
}

QCoro::Task<Json> ApiClient::get(QString path, std::optional<Json> query) {
  return request("GET", std::move(path), std::move(query), std::nullopt);
}

QCoro::Task<Json> ApiClient::post(QString path, std::optional<Json> data) {
  return request("POST", std::move(path), std::nullopt, std::move(data));
}

QCoro::Task<Json> ApiClient::patch(QString path, Json data) {
  return request("PATCH", std::move(path), std::nullopt, std::move(data));
}

QCoro::Task<Json> ApiClient::del(QString path) {
  return request("DELETE", std::move(path), std::nullopt, std::nullopt);
}

QCoro::Task<Json> ApiClient::request(QByteArray method, QString path, std::optional<Json> query,
                                     std::optional<Json> body) {
  std::exception_ptr failure;
  try {
    auto sending = send(std::move(method), std::move(path), std::move(query), std::move(body));
    co_return co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  throw parseApiException(failure);
}

QCoro::Task<Json> ApiClient::send(QByteArray method, QString path, std::optional<Json> query,
                                  std::optional<Json> body) {
  QPointer<ApiClient> self(this);
  std::optional<QString> token;
  try {
    auto reading = store_.read(SecureKeys::kAuthToken);
    token = co_await std::move(reading);
  } catch (const SecureStoreError &) {
    // Its text names the protected storage; the store's own error was logged, not carried.
    throw;
  } catch (...) {
    throw TransportFailure(TransportFailure::Kind::Unknown);
  }
  // The client may have ended while the store answered: the request ends as the ones
  // already on the wire do.
  if (!self) throw TransportFailure(TransportFailure::Kind::Cancel);

  QNetworkRequest request(urlFor(path, query));
  request.setRawHeader("Accept", "application/json");
  if (token && !token->isEmpty())
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);

  QByteArray payload;
  const bool hasBody = body.has_value();
  if (hasBody) {
    if (largerThan(*body, kInlineBodyBytes)) {
      auto writing =
          takeWhenDone(QtConcurrent::run([whole = std::move(*body)]() { return dumpJson(whole); }));
      payload = co_await std::move(writing);
      if (!self) throw TransportFailure(TransportFailure::Kind::Cancel);
    } else {
      payload = dumpJson(*body);
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  }

  dropIdleRetired();
  QNetworkAccessManager *manager = network_.get();
  std::unique_ptr<QNetworkReply, DeleteLater> reply;
  OneShotBody *oneShot = nullptr;
  if (hasBody && method == "POST" && payload.size() <= kOneShotBodyLimit) {
    // Qt's HTTP layer sends a request again by itself when its connection closes before the
    // answer, which for a post the service may already have stored makes a second one. A
    // body it cannot read twice makes that a failure instead, left to the caller (who can
    // look for the copy first).
    oneShot = new OneShotBody(payload);
    request.setHeader(QNetworkRequest::ContentLengthHeader, payload.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    reply.reset(manager->sendCustomRequest(request, method, oneShot));
    oneShot->setParent(reply.get());
  } else {
    reply.reset(hasBody ? manager->sendCustomRequest(request, method, payload)
                        : manager->sendCustomRequest(request, method));
  }
  Watchdog watchdog(reply.get(), timeouts_, hasBody, payload.size());
  if (oneShot) watchdog.follow(*oneShot);
  co_await ReplyFinished(reply.get());

  if (auto expired = watchdog.expiredKind()) {
    if (*expired == TransportFailure::Kind::ConnectTimeout && self) retire(manager);
    throw TransportFailure(*expired);
  }

  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QByteArray bytes = reply->readAll();
  if (!statusAttribute.isValid() || brokeOff(reply->error())) {
    TransportFailure failure(kindOf(reply->error()));
    if (neverConnected(reply->error())) failure.markNeverSent();
    throw failure;
  }

  const int status = statusAttribute.toInt();
  Json decoded =
      decodeAnswerBody(reply->header(QNetworkRequest::ContentTypeHeader).toString(), bytes);
  if (status >= 200 && status <= 299) co_return decoded;
  throw TransportFailure(TransportFailure::Kind::BadResponse, status, std::move(decoded));
}

}  // namespace hv
