/*
 * Serves a JSON API over Qt's HTTP server. A RequestGuard, attached to each socket as the
 * listening server hands it out, follows the incoming bytes and refuses oversized requests before
 * the parser buffers them. A request that passes reaches HttpListener::handleRequest, which
 * converts it to a Request, lets the Router pick a handler and writes the Response as JSON. The
 * Request accessors report bad input by throwing ApiError, which handleRequest turns into the
 * error answer.
 */
#include "http.h"

#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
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

// Works on bytes, so the result need not be valid UTF-8. A "+" stays a plus.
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
  // At most 18 characters keep v within 64 bits: the largest, 999999999999999999, is below about
  // 9.22e18. "-12" gives -12 and "007" gives 7, while "+5" and a lone "-" give nothing.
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
  // An absent parameter arrives as empty text, which parseInt rejects, so it also ends as 404.
  auto v = parseInt(param(name));
  if (!v || *v <= 0) fail(404, "Не найдено.");
  return *v;
}

std::optional<std::int64_t> Request::queryInt(const std::string &name) const {
  auto it = query.find(name);
  // A name with no value, as in "?page=", counts as absent, not as malformed.
  if (it == query.end() || it->second.empty()) return std::nullopt;
  auto v = parseInt(it->second);
  if (!v) invalid(name, "Параметр «" + name + "» должен быть целым числом.");
  return v;
}

const Json &Request::body() const {
  // A successful parse is cached, so later changes to rawBody have no effect. A failed one stores
  // nothing and throws again on the next call.
  if (parsed_) return *parsed_;
  if (rawBody.find_first_not_of(" \t\r\n") == std::string::npos) {
    parsed_ = Json::object();
    return *parsed_;
  }
  if (header("content-type").starts_with("application/x-www-form-urlencoded")) {
    Json object = Json::object();
    const QUrlQuery form(QString::fromStdString(rawBody));
    // A repeated field keeps its last value. Form values are all strings, which is why optInt and
    // optBool also accept text.
    for (const auto &[k, v] : form.queryItems(QUrl::FullyDecoded))
      object[k.toStdString()] = v.toStdString();
    parsed_ = std::move(object);
    return *parsed_;
  }
  // With exceptions off, a syntax error yields a discarded value and becomes a 400. Valid JSON
  // that is not an object, such as [1], becomes a 422.
  Json parsed = Json::parse(rawBody, nullptr, false);
  if (parsed.is_discarded()) fail(400, "Некорректный JSON в теле запроса.", "invalid_json");
  if (!parsed.is_object()) fail(422, "Тело запроса должно быть JSON-объектом.", "invalid_json");
  parsed_ = std::move(parsed);
  return *parsed_;
}

// An explicit JSON null counts as absent, as it does in the opt accessors.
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

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "Привет" has 12 bytes and
// gives 6.
static std::size_t utf8Length(const std::string &s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string Request::requireString(const std::string &field, const std::string &label,
                                   std::size_t maxLength) const {
  auto value = optString(field);
  // Missing, null and blank values all end in the same "required" error. The length is checked
  // after trimming, so surrounding spaces do not count.
  std::string text = value ? trim(*value) : std::string();
  if (text.empty()) invalid(field, "Поле «" + label + "» обязательно.");
  if (utf8Length(text) > maxLength)
    invalid(field, "Поле «" + label + "» не должно быть длиннее " + std::to_string(maxLength) +
                       " символов.");
  return text;
}

std::optional<std::int64_t> Request::optInt(const std::string &field) const {
  const auto &b = body();
  auto it = b.find(field);
  if (it == b.end() || it->is_null()) return std::nullopt;
  // A number written as 5.0 is a float to the JSON library and falls through to the error, while
  // the text "42" is accepted.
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
  // The JSON numbers 0 and 1 are refused; only their text forms count as flags.
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) {  // form-encoded bodies carry flags as text
    const auto &s = it->get_ref<const std::string &>();
    if (s == "true" || s == "1") return true;
    if (s == "false" || s == "0") return false;
  }
  invalid(field, "Поле «" + field + "» должно быть логическим значением.");
}

// Drops empty pieces, so leading, trailing and doubled slashes do not matter: "/users//7/" gives
// users and 7. The root path gives an empty list.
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

// Tries routes in the order they were added; the first with a matching path and method wins. A
// fixed segment must therefore be added before a placeholder in the same position: if GET
// "/users/{id}" comes first, GET "/users/me" goes there with id set to "me".
Response Router::dispatch(Request &request) const {
  bool pathMatched = false;
  for (const auto &route : routes_) {
    if (route.pattern.size() != request.segments.size()) continue;
    std::map<std::string, std::string> params;
    bool ok = true;
    for (std::size_t i = 0; i < route.pattern.size() && ok; ++i) {
      const auto &p = route.pattern[i];
      // The braces must enclose a name; "{}" is compared as plain text.
      if (p.size() > 2 && p.front() == '{' && p.back() == '}')
        params[p.substr(1, p.size() - 2)] = request.segments[i];
      else
        ok = p == request.segments[i];
    }
    if (!ok) continue;
    pathMatched = true;
    // Keep looking, as a later route may have the same path with this method. If none does,
    // pathMatched makes the answer 405 instead of 404.
    if (route.method != request.method) continue;
    request.params = std::move(params);
    return route.handler(request);
  }
  if (pathMatched) fail(405, "Метод не поддерживается.");
  fail(404, "Не найдено.");
}

// The segments hold the whole path with no prefix removed, so route patterns must spell out any
// prefix. A repeated query key keeps its last value, and header names are lower-cased to suit
// Request::header.
Request toRequest(const QHttpServerRequest &qr) {
  Request r;
  switch (qr.method()) {
    case QHttpServerRequest::Method::Get:
      r.method = "GET";
      break;
    case QHttpServerRequest::Method::Post:
      r.method = "POST";
      break;
    case QHttpServerRequest::Method::Patch:
      r.method = "PATCH";
      break;
    case QHttpServerRequest::Method::Put:
      r.method = "PUT";
      break;
    case QHttpServerRequest::Method::Delete:
      r.method = "DELETE";
      break;
    case QHttpServerRequest::Method::Head:
      r.method = "HEAD";
      break;
    case QHttpServerRequest::Method::Options:
      r.method = "OPTIONS";
      break;
    default:
      r.method = "OTHER";
      break;
  }
  // Decode each segment separately so that an encoded "/" stays inside its segment.
  const std::string path = qr.url().path(QUrl::FullyEncoded).toStdString();
  for (auto &segment : splitPath(path)) r.segments.push_back(percentDecode(segment));
  for (const auto &[k, v] : qr.query().queryItems(QUrl::FullyDecoded))
    r.query[k.toStdString()] = v.toStdString();
  for (const auto &[k, v] : qr.headers()) r.headers[k.toLower().toStdString()] = v.toStdString();
  r.rawBody = qr.body().toStdString();
  return r;
}

namespace {

// Follows a connection's request stream one step ahead of Qt's parser, which keeps a whole request
// in memory before handing it over. A body declared or growing beyond the limit is answered here,
// before any of it is read; the parser never sees that connection again.
class RequestGuard : public QObject {
 public:
  RequestGuard(QTcpSocket *socket, QObject *listener)
      : QObject(socket), socket_(socket), listener_(listener) {
    connect(socket, &QTcpSocket::readyRead, this, &RequestGuard::onReadyRead);
  }

 private:
  // A plain body goes from Head to Body and back. A chunked one repeats ChunkSize, ChunkData and
  // ChunkEnd until a zero size leads to Trailer, then returns to Head for the next request on the
  // connection. Refused is final.
  enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Refused };
  // A refused connection is closed after this time or once more than kMaxDrainBytes have been
  // dropped, whichever comes first.
  static constexpr int kLingerMs = 2000;
  static constexpr qint64 kMaxDrainBytes = 16 * 1024 * 1024;
  static constexpr qint64 kMaxChunkLineBytes = 1024;

  // Runs before the parser's own handler, so the unread bytes are exactly the ones it is about to
  // take.
  void onReadyRead() {
    if (state_ == State::Refused) {
      drained_ += socket_->readAll().size();
      if (drained_ > kMaxDrainBytes) socket_->disconnectFromHost();
      return;
    }
    // Peeking leaves the bytes in the socket for the parser. A refusal inside the loop empties the
    // socket, so the loop walks this copy and stops at Refused.
    const QByteArray data = socket_->peek(socket_->bytesAvailable());
    qint64 i = 0;
    while (i < data.size() && state_ != State::Refused)
      i += step(data.constData() + i, data.size() - i);
  }

  // Consumes bytes of the current state; returns how many.
  qint64 step(const char *p, qint64 n) {
    switch (state_) {
      case State::Head:
        return takeHead(p, n);
      case State::Body:
      case State::ChunkData: {
        // Takes only what belongs to the body or chunk: with 100 bytes remaining and 160 at hand,
        // 100 are taken and the other 60 go to the next state.
        const qint64 take = std::min(remaining_, n);
        remaining_ -= take;
        if (remaining_ == 0) state_ = state_ == State::Body ? State::Head : State::ChunkEnd;
        return take;
      }
      case State::ChunkSize:
      case State::ChunkEnd:
      case State::Trailer:
        return takeLine(p, n);
      case State::Refused:
        break;
    }
    return n;
  }

  qint64 takeHead(const char *p, qint64 n) {
    qint64 i = 0;
    if (buffer_.isEmpty())  // empty lines before a request line are allowed
      while (i < n && (p[i] == '\r' || p[i] == '\n')) ++i;
    if (i == n) return n;
    const qint64 before = buffer_.size();
    buffer_.append(p + i, n - i);
    qint64 end = -1;  // just past the empty line that ends the head
    // Start three bytes back, because the ending may be split between reads. If 40 buffered bytes
    // end in CR LF CR and the next read brings LF, the first LF at index 38 completes the match
    // and end becomes 41.
    for (qint64 k = std::max<qint64>(0, before - 3); k < buffer_.size() && end < 0; ++k) {
      if (buffer_[k] != '\n') continue;
      if (k + 1 < buffer_.size() && buffer_[k + 1] == '\n')
        end = k + 2;
      else if (k + 2 < buffer_.size() && buffer_[k + 1] == '\r' && buffer_[k + 2] == '\n')
        end = k + 3;
    }
    // An unfinished head is measured by what has arrived so far, so one that never ends is refused
    // too.
    if ((end < 0 ? buffer_.size() : end) > kMaxRequestHeadBytes) {
      refuse(431, "Request Header Fields Too Large", "Заголовки запроса слишком велики.",
             "headers_too_large");
      return n;
    }
    if (end < 0) return n;
    const QByteArray head = buffer_.left(end);
    buffer_.clear();
    startBody(head);
    // Only bytes of this read count as consumed, not those buffered earlier: with end 41 and
    // before 40, that is one byte. The rest of the read is left for the body.
    return i + (end - before);
  }

  // Decides from the headers how the body is delimited. Chunked encoding takes precedence over
  // Content-Length, though a malformed length is refused even then.
  void startBody(const QByteArray &head) {
    std::optional<qint64> length;
    bool chunked = false;
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype k = 1; k < lines.size(); ++k) {  // line 0 is the request line
      const qsizetype colon = lines[k].indexOf(':');
      // Skips lines without a header name, including the empty one that ends the head.
      if (colon <= 0) continue;
      const QByteArray name = lines[k].left(colon).trimmed().toLower();
      const QByteArray value = lines[k].mid(colon + 1).trimmed();
      if (name == "transfer-encoding") {
        chunked = chunked || value.toLower().contains("chunked");
      } else if (name == "content-length") {
        // Eighteen digits at most keep toLongLong from overflowing. A repeated header passes if it
        // gives the same number; 5 followed by 7 is refused, as the end of the body would be
        // ambiguous.
        const bool digits =
            !value.isEmpty() && value.size() <= 18 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || (length && *length != value.toLongLong())) {
          refuse(400, "Bad Request", "Некорректный заголовок Content-Length.",
                 "bad_content_length");
          return;
        }
        length = value.toLongLong();
      }
    }
    if (chunked) {
      bodyBytes_ = 0;
      state_ = State::ChunkSize;
    } else if (length && *length > kMaxRequestBodyBytes) {
      refuseTooLarge();
    } else {
      // Without a length there is no body, so the next byte belongs to a new head.
      remaining_ = length.value_or(0);
      state_ = remaining_ > 0 ? State::Body : State::Head;
    }
  }

  // Gathers one line, possibly over several reads, and acts on it only once its line feed arrives.
  // The state says whether it is a chunk size, the break after a chunk or a trailer.
  qint64 takeLine(const char *p, qint64 n) {
    const auto *newline =
        static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(n)));
    const qint64 take = newline ? newline - p + 1 : n;
    buffer_.append(p, take);
    trailerBytes_ += state_ == State::Trailer ? take : 0;
    // A chunk line is limited by itself, trailers by their sum, so that many short ones cannot add
    // up without bound. This comes before the line feed test, so an endless line is caught as
    // well.
    if (state_ == State::Trailer ? trailerBytes_ > kMaxRequestHeadBytes
                                 : buffer_.size() > kMaxChunkLineBytes) {
      refuse(400, "Bad Request", "Некорректное тело запроса.", "bad_chunk");
      return take;
    }
    if (!newline) return take;
    const QByteArray line = buffer_.trimmed();
    buffer_.clear();
    if (state_ == State::ChunkEnd) {
      state_ = State::ChunkSize;  // the line break after a chunk; the parser judges its content
    } else if (state_ == State::Trailer) {
      if (line.isEmpty()) state_ = State::Head;
    } else {
      // What follows a semicolon is a chunk extension and is ignored: "1a;x=1" leaves 1a, a size
      // of 26.
      const qsizetype semicolon = line.indexOf(';');
      const QByteArray hex = (semicolon >= 0 ? line.left(semicolon) : line).trimmed();
      // Fifteen hex digits stay below 2^60, and bodyBytes_ is at most 1 MiB before the addition,
      // so neither the conversion nor the sum can overflow.
      const bool valid =
          !hex.isEmpty() && hex.size() <= 15 && std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
          });
      if (!valid) {
        refuse(400, "Bad Request", "Некорректное тело запроса.", "bad_chunk");
        return take;
      }
      const qint64 size = hex.toLongLong(nullptr, 16);
      // Adds the declared size before any of the chunk's data is taken: after 600 KiB, a chunk of
      // 500 KiB is refused at its size line. A total of exactly 1 MiB still passes.
      bodyBytes_ += size;
      if (size == 0) {
        trailerBytes_ = 0;
        state_ = State::Trailer;
      } else if (bodyBytes_ > kMaxRequestBodyBytes) {
        refuseTooLarge();
      } else {
        remaining_ = size;
        state_ = State::ChunkData;
      }
    }
    return take;
  }

  void refuseTooLarge() {
    refuse(413, "Payload Too Large", "Тело запроса больше 1 МиБ.", "payload_too_large");
  }

  void refuse(int status, const char *reason, const std::string &message, const char *code) {
    // Set first, so that bytes arriving from now on are only drained and onReadyRead leaves its
    // loop.
    state_ = State::Refused;
    buffer_.clear();
    // Take the connection away from the parser and drop what it has buffered.
    if (!QObject::disconnect(socket_, &QTcpSocket::readyRead, listener_, nullptr)) {
      // Nothing was disconnected, so the parser cannot be shown to be detached; the socket is
      // dropped without an answer.
      socket_->abort();
      return;
    }
    // Bytes read inside an open read transaction are kept for a rollback. Committing first makes
    // the readAll below really discard them.
    if (socket_->isTransactionStarted()) socket_->commitTransaction();
    socket_->readAll();
    const std::string body = Json{{"message", message}, {"code", code}}.dump();
    socket_->write(
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nConnection: close\r\n\r\n" + QByteArray::fromStdString(body));
    // Keep reading (and dropping) what the client still sends for a moment, so that it gets the
    // answer instead of a connection reset.
    QTimer::singleShot(kLingerMs, socket_, [socket = socket_] { socket->disconnectFromHost(); });
  }

  QTcpSocket *socket_;
  // The receiver of the parser's readyRead connection, which refuse() removes.
  QObject *listener_;
  State state_ = State::Head;
  QByteArray buffer_;  // the unfinished head or chunk line
  // remaining_ is what is left of the current body or chunk, bodyBytes_ the sum of chunk sizes in
  // this request, and drained_ the bytes dropped after a refusal.
  qint64 remaining_ = 0, bodyBytes_ = 0, trailerBytes_ = 0, drained_ = 0;
};

// Puts a guard on every connection before the HTTP server connects its own parser to it.
template <class Base>
class GuardedServer : public Base {
 public:
  explicit GuardedServer(QObject *listener) : Base(listener), listener_(listener) {}

  QTcpSocket *nextPendingConnection() override {
    QTcpSocket *socket = Base::nextPendingConnection();
    // The socket is the guard's parent and deletes it. Qt calls slots in the order they were
    // connected, which puts the guard ahead of the parser.
    if (socket) new RequestGuard(socket, listener_);
    return socket;
  }

 private:
  QObject *listener_;
};

}  // namespace

HttpListener::HttpListener(const Router &router, QObject *parent)
    : QAbstractHttpServer(parent), router_(router) {}

quint16 HttpListener::start(const QHostAddress &address, quint16 port,
                            const QSslConfiguration *ssl) {
  QTcpServer *server = nullptr;
  if (ssl) {
    auto *secure = new GuardedServer<QSslServer>(this);
    secure->setSslConfiguration(*ssl);
    server = secure;
  } else {
    server = new GuardedServer<QTcpServer>(this);
  }
  if (!server->listen(address, port)) {
    // The server is not bound yet, so deleting it leaves the listener as it was before the call.
    delete server;
    return 0;
  }
  bind(server);
  // Port 0 lets the system choose a free port, so report the actual one, not the argument.
  return server->serverPort();
}

// The code and errors fields are left out when empty, so clients must treat both as optional.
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
    // ApiError does not derive from std::exception and needs its own catch.
    response = Response{e.status, errorBody(e)};
  } catch (const std::exception &e) {
    // The exception text goes to stderr only; the client gets a general message.
    std::fprintf(stderr, "halvarn-devserver: internal error: %s\n", e.what());
    response = Response{500, Json{{"message", "Внутренняя ошибка сервера."}}};
  }
  auto responder = makeResponder(request, socket);
  const auto status = static_cast<QHttpServerResponder::StatusCode>(response.status);
  if (response.status == 204) {
    responder.write(status);
  } else {
    // By default dump throws on invalid UTF-8, and this call is outside the try block. The replace
    // handler substitutes U+FFFD instead, and non-ASCII text is sent unescaped.
    const std::string text = response.body.dump(-1, ' ', false, Json::error_handler_t::replace);
    responder.write(QByteArray::fromStdString(text), QByteArrayLiteral("application/json"), status);
  }
  // True tells Qt the request has been answered, error answers included, so missingHandler is not
  // called for it.
  return true;
}

void HttpListener::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
  makeResponder(request, socket)
      .write(QByteArray(R"({"message":"Не найдено."})"), QByteArrayLiteral("application/json"),
             QHttpServerResponder::StatusCode::NotFound);
}

}  // namespace hv
