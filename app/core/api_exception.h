#pragma once

#include "core/json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace hv {

// The one failure shown to members: `message` is display-ready Russian text.
class ApiException : public std::exception {
 public:
  explicit ApiException(QString message, std::optional<int> statusCode = std::nullopt,
                        std::optional<QString> code = std::nullopt,
                        QMap<QString, QStringList> errors = {});

  const QString &message() const { return message_; }
  std::optional<int> statusCode() const { return statusCode_; }
  const std::optional<QString> &code() const { return code_; }
  const QMap<QString, QStringList> &errors() const { return errors_; }
  const char *what() const noexcept override { return what_.constData(); }
  // The request certainly never reached the service (no connection was made, or the
  // service's certificate was refused), so it did nothing there.
  bool neverSent() const { return neverSent_; }
  void setNeverSent(bool neverSent) { neverSent_ = neverSent; }

 private:
  QString message_;
  std::optional<int> statusCode_;
  std::optional<QString> code_;
  QMap<QString, QStringList> errors_;
  QByteArray what_;
  bool neverSent_ = false;
};

namespace texts {
inline const QString kUnknownAppError = QStringLiteral("Неизвестная ошибка приложения.");
inline const QString kRequestFailed =
    QStringLiteral("Не удалось выполнить запрос. Проверьте соединение.");
inline const QString kTimeout = QStringLiteral("Сервер не ответил вовремя.");
inline const QString kNoConnection = QStringLiteral("Нет соединения с сервером.");
}  // namespace texts

// A failure of the HTTP transport: no answer, a time-out, or an answer the client does not
// accept (a status that is not 2xx). Carries the answer when there was one.
class TransportFailure : public std::exception {
 public:
  enum class Kind {
    ConnectTimeout,
    SendTimeout,
    ReceiveTimeout,
    ConnectionError,
    BadResponse,
    BadCertificate,
    Cancel,
    Unknown,
  };

  TransportFailure(Kind kind, std::optional<int> statusCode = std::nullopt, Json body = nullptr)
      : kind_(kind), statusCode_(statusCode), body_(std::move(body)) {}

  Kind kind() const { return kind_; }
  std::optional<int> statusCode() const { return statusCode_; }
  // The decoded answer body: a JSON value, a string for a non-JSON body, null for none.
  const Json &body() const { return body_; }
  const char *what() const noexcept override { return "transport failure"; }
  // No connection was made (refused, no such host, none in time) or the certificate was
  // refused: the request never reached the service.
  bool neverSent() const {
    return neverSent_ || kind_ == Kind::ConnectTimeout || kind_ == Kind::BadCertificate;
  }
  TransportFailure &markNeverSent() {
    neverSent_ = true;
    return *this;
  }

 private:
  bool neverSent_ = false;
  Kind kind_;
  std::optional<int> statusCode_;
  Json body_;
};

// Turns any failure into the ApiException a member sees.
ApiException parseApiException(std::exception_ptr failure);

}  // namespace hv
