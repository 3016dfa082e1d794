#include "http.h"

#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>
#include <QtCore/QUrlQuery>

#include <cstdio>
#include <exception>

namespace hv {

void fail(int status, std::string message, std::string code) {
  throw ApiError{status, std::move(message), Json::object(), std::move(code)};
}

void invalid(const std::string &field, const std::string &message) {
  Json errors = Json::object();
  errors[field] = Json::array({message});
  throw ApiError{422, message, std::move(errors), {}};
}

std::string percentDecode(const std::string &text) {
  return QByteArray::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
}

std::string Request::header(const std::string &lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

std::string Request::param(const std::string &name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

static std::optional<std::int64_t> parseInt(const std::string &text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    i = 1;
    if (text.size() == 1) return std::nullopt;
  }
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return negative ? -v : v;
}

std::int64_t Request::idParam(const std::string &name) const {
  auto v = parseInt(param(name));
  if (!v || *v <= 0) fail(404, "Не найдено.");
  return *v;
}

std::optional<std::int64_t> Request::queryInt(const std::string &name) const {
  auto it = query.find(name);
  if (it == query.end() || it->second.empty()) return std::nullopt;
  auto v = parseInt(it->second);
  if (!v) invalid(name, "Параметр «" + name + "» должен быть целым числом.");
  return v;
}

const Json &Request::body() const {
  if (parsed_) return *parsed_;
  if (rawBody.find_first_not_of(" \t\r\n") == std::string::npos) {
    parsed_ = Json::object();
    return *parsed_;
  }
  if (header("content-type").starts_with("application/x-www-form-urlencoded")) {
    Json object = Json::object();
    const QUrlQuery form(QString::fromStdString(rawBody));
    for (const auto &[k, v] : form.queryItems(QUrl::FullyDecoded)) object[k.toStdString()] = v.toStdString();
    parsed_ = std::move(object);
    return *parsed_;
  }
  Json parsed = Json::parse(rawBody, nullptr, false);
  if (parsed.is_discarded()) fail(400, "Некорректный JSON в теле запроса.", "invalid_json");
  if (!parsed.is_object()) fail(422, "Тело запроса должно быть JSON-объектом.", "invalid_json");
  parsed_ = std::move(parsed);
  return *parsed_;
}

bool Request::has(const std::string &field) const {
  const auto &b = body();
  auto it = b.find(field);
  return it != b.end() && !it->is_null();
}

std::optional<std::string> Request::optString(const std::string &field) const {
  const auto &b = body();
  auto it = b.find(field);
  if (it == b.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) invalid(field, "Поле «" + field + "» должно быть строкой.");
  return it->get<std::string>();
}

static std::string trim(const std::string &s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

static std::size_t utf8Length(const std::string &s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string Request::requireString(const std::string &field, const std::string &label, std::size_t maxLength) const {
  auto value = optString(field);
  std::string text = value ? trim(*value) : std::string();
  if (text.empty()) invalid(field, "Поле «" + label + "» обязательно.");
  if (utf8Length(text) > maxLength)
    invalid(field, "Поле «" + label + "» не должно быть длиннее " + std::to_string(maxLength) + " символов.");
  return text;
}

std::optional<std::int64_t> Request::optInt(const std::string &field) const {
  const auto &b = body();
  auto it = b.find(field);
  if (it == b.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) {
    if (auto v = parseInt(it->get<std::string>())) return v;
  }
  invalid(field, "Поле «" + field + "» должно быть целым числом.");
}

std::optional<bool> Request::optBool(const std::string &field) const {
  const auto &b = body();
  auto it = b.find(field);
  if (it == b.end() || it->is_null()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) {  // form-encoded bodies carry flags as text
    const auto &s = it->get_ref<const std::string &>();
    if (s == "true" || s == "1") return true;
    if (s == "false" || s == "0") return false;
  }
  invalid(field, "Поле «" + field + "» должно быть логическим значением.");
}

static std::vector<std::string> splitPath(const std::string &path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto pos = path.find('/', start);
    if (pos == std::string::npos) pos = path.size();
    if (pos > start) out.push_back(path.substr(start, pos - start));
    start = pos + 1;
  }
  return out;
}

void Router::add(std::string method, const std::string &pattern, Handler handler) {
  routes_.push_back(Route{std::move(method), splitPath(pattern), std::move(handler)});
}

Response Router::dispatch(Request &request) const {
  bool pathMatched = false;
  for (const auto &route : routes_) {
    if (route.pattern.size() != request.segments.size()) continue;
    std::map<std::string, std::string> params;
    bool ok = true;
    for (std::size_t i = 0; i < route.pattern.size() && ok; ++i) {
      const auto &p = route.pattern[i];
      if (p.size() > 2 && p.front() == '{' && p.back() == '}') params[p.substr(1, p.size() - 2)] = request.segments[i];
      else ok = p == request.segments[i];
    }
    if (!ok) continue;
    pathMatched = true;
    if (route.method != request.method) continue;
    request.params = std::move(params);
    return route.handler(request);
  }
  if (pathMatched) fail(405, "Метод не поддерживается.");
  fail(404, "Не найдено.");
}

Request toRequest(const QHttpServerRequest &qr) {
  Request r;
  switch (qr.method()) {
    case QHttpServerRequest::Method::Get: r.method = "GET"; break;
    case QHttpServerRequest::Method::Post: r.method = "POST"; break;
    case QHttpServerRequest::Method::Patch: r.method = "PATCH"; break;
    case QHttpServerRequest::Method::Put: r.method = "PUT"; break;
    case QHttpServerRequest::Method::Delete: r.method = "DELETE"; break;
    case QHttpServerRequest::Method::Head: r.method = "HEAD"; break;
    case QHttpServerRequest::Method::Options: r.method = "OPTIONS"; break;
    default: r.method = "OTHER"; break;
  }
  // Decode each segment separately so that an encoded "/" stays inside its segment.
  const std::string path = qr.url().path(QUrl::FullyEncoded).toStdString();
  for (auto &segment : splitPath(path)) r.segments.push_back(percentDecode(segment));
  for (const auto &[k, v] : qr.query().queryItems(QUrl::FullyDecoded)) r.query[k.toStdString()] = v.toStdString();
  for (const auto &[k, v] : qr.headers()) r.headers[k.toLower().toStdString()] = v.toStdString();
  r.rawBody = qr.body().toStdString();
  return r;
}

HttpListener::HttpListener(const Router &router, QObject *parent) : QAbstractHttpServer(parent), router_(router) {}

static Json errorBody(const ApiError &e) {
  Json body = Json::object();
  body["message"] = e.message;
  if (!e.code.empty()) body["code"] = e.code;
  if (!e.errors.empty()) body["errors"] = e.errors;
  return body;
}

bool HttpListener::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
  Response response;
  try {
    Request r = toRequest(request);
    response = router_.dispatch(r);
  } catch (const ApiError &e) {
    response = Response{e.status, errorBody(e)};
  } catch (const std::exception &e) {
    std::fprintf(stderr, "halvarn-devserver: internal error: %s\n", e.what());
    response = Response{500, Json{{"message", "Внутренняя ошибка сервера."}}};
  }
  auto responder = makeResponder(request, socket);
  const auto status = static_cast<QHttpServerResponder::StatusCode>(response.status);
  if (response.status == 204) {
    responder.write(status);
  } else {
    const std::string text = response.body.dump(-1, ' ', false, Json::error_handler_t::replace);
    responder.write(QByteArray::fromStdString(text), QByteArrayLiteral("application/json"), status);
  }
  return true;
}

void HttpListener::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
  makeResponder(request, socket)
      .write(QByteArray(R"({"message":"Не найдено."})"), QByteArrayLiteral("application/json"),
             QHttpServerResponder::StatusCode::NotFound);
}

}  // namespace hv
