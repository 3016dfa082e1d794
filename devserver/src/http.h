#pragma once
// Request/answer types of the JSON API, its router, and the HTTP listener.
#include <QtHttpServer/QAbstractHttpServer>
#include <QtNetwork/QHostAddress>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QSslConfiguration;

namespace hv {

using Json = nlohmann::ordered_json;

// A failure answered as a 4xx/5xx JSON object: `message` (Russian), optional `code` and `errors`.
struct ApiError {
  int status;
  std::string message;
  Json errors = Json::object();
  std::string code;
};

[[noreturn]] void fail(int status, std::string message, std::string code = {});
// 422 with `errors` {field: [message]}.
[[noreturn]] void invalid(const std::string &field, const std::string &message);

struct Request {
  std::string method;
  std::vector<std::string> segments;          // percent-decoded path segments after "/api"
  std::map<std::string, std::string> params;  // from route placeholders
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string rawBody;

  std::string header(const std::string &lowerName) const;
  std::string param(const std::string &name) const;
  std::int64_t idParam(const std::string &name) const;  // 404 when not a positive integer
  std::optional<std::int64_t> queryInt(const std::string &name) const;  // 422 when malformed

  // The body as an object: JSON, or form-encoded fields as strings. Empty body: {}.
  const Json &body() const;

  std::optional<std::string> optString(const std::string &field) const;
  std::string requireString(const std::string &field, const std::string &label,
                            std::size_t maxLength) const;
  std::optional<std::int64_t> optInt(const std::string &field) const;
  std::optional<bool> optBool(const std::string &field) const;
  bool has(const std::string &field) const;

 private:
  mutable std::optional<Json> parsed_;
};

struct Response {
  int status = 200;
  Json body;  // discarded for 204
  static Response noContent() { return Response{204, nullptr}; }
};

using Handler = std::function<Response(Request &)>;

class Router {
 public:
  void add(std::string method, const std::string &pattern, Handler handler);
  Response dispatch(Request &request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// Request size limits, enforced on the raw stream before Qt's parser buffers a request.
inline constexpr qint64 kMaxRequestBodyBytes = 1024 * 1024;
inline constexpr qint64 kMaxRequestHeadBytes = 64 * 1024;

class HttpListener : public QAbstractHttpServer {
 public:
  explicit HttpListener(const Router &router, QObject *parent = nullptr);

  // Listens with TLS when ssl is given; returns the port, 0 on failure.
  quint16 start(const QHostAddress &address, quint16 port, const QSslConfiguration *ssl);

 protected:
  bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
  void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

 private:
  const Router &router_;
};

// Turns a Qt request into our Request; throws ApiError for bad input.
Request toRequest(const QHttpServerRequest &request);
std::string percentDecode(const std::string &text);

}  // namespace hv
