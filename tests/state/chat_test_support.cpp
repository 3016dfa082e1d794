/*
 * Gives the chat tests lookups into the published message list, a way to feed in realtime events,
 * and a proxy that lets the service act while its answer is withheld. In the proxy, accept()
 * gathers bytes until a whole request is there, and onRequest() forwards it over an upstream
 * socket of its own and collects the answer. That answer goes straight to the client or waits in
 * held_ for release(). A pick has to be registered before its request arrives, because the choice
 * to hold is made when the request is read.
 */
#include "chat_test_support.h"
#include "test_providers.h"

#include "core/realtime/reverb_client.h"
#include "core/storage/secure_store.h"
#include "scripted_ws_server.h"
#include "state/auth_controller.h"
#include "wait.h"

#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <stdexcept>

namespace hv::test {

// The pointer leads into the controller's own list, so use it before that list changes and look
// the message up again after waiting. Null means no value yet or no match.
const ChatMessage *findMessage(const ChatController &chat,
                               const std::function<bool(const ChatMessage &)> &pred) {
  if (!chat.value()) return nullptr;
  for (const ChatMessage &m : chat.value()->messages) {
    if (pred(m)) return &m;
  }
  return nullptr;
}

const ChatMessage *withBody(const ChatController &chat, const QString &body) {
  return findMessage(chat, [&](const ChatMessage &m) { return m.body == body; });
}

// A controller without a value counts as 0, so a zero does not show that the list has loaded.
int countWhere(const ChatController &chat, const std::function<bool(const ChatMessage &)> &pred) {
  int n = 0;
  if (chat.value()) {
    for (const ChatMessage &m : chat.value()->messages) n += pred(m) ? 1 : 0;
  }
  return n;
}

// Opens its own AppDatabase on the file, so the rows come from the cache file and not from what a
// controller holds in memory.
QList<CachedMessage> cachedRows(const QString &path, const QString &room) {
  AppDatabase db(path);
  return wait(db.messagesForRoom(room));
}

// ADD_FAILURE lets the test run on, so callers have to check the optional before reading it.
std::optional<ApiException> apiFailure(const std::function<void()> &run) {
  try {
    run();
  } catch (const ApiException &e) {
    return e;
  } catch (const std::exception &e) {
    ADD_FAILURE() << "failed otherwise: " << e.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "did not fail";
  return std::nullopt;
}

// The payload is encoded twice: data becomes a JSON string inside the JSON frame. Room "7" gives
// the channel "private-chat.room.7". Without a realtime client the assertion ends only this
// function, not the calling test.
void deliverEvent(ChatController &chat, const QString &room, const char *event, const Json &data) {
  ASSERT_NE(chat.realtimeClient(), nullptr);
  chat.realtimeClient()->handleFrame(
      dumpJson(Json{{"event", event},
                    {"channel", "private-chat.room." + room.toStdString()},
                    {"data", dumpJson(data).toStdString()}}),
      true);
}

void ChatRoomTest::makeRoom(DevServer &server, bool e2e) {
  DevServer::SharedRoom shared = server.createSharedRoom(QStringLiteral("Комната"), e2e);
  anna = shared.anna;
  boris = shared.boris;
  room = shared.id;
}

// ---- HoldingProxy ----------------------------------------------------------------------

// One request on its way: the client's connection, and the service's answer once read.
struct HoldingProxy::Exchange {
  // Turns null when the socket is deleted, so an answer held for a client that has hung up is
  // dropped instead of written to a dead pointer.
  QPointer<QTcpSocket> client;
  QByteArray method;
  QByteArray path;
  QByteArray answer;
};

namespace {

// The head of an HTTP message with its Connection header replaced by "close": each
// exchange has a connection of its own, so that an answer can wait without blocking others.
QByteArray closingHead(const QByteArray &head) {
  QList<QByteArray> lines = head.split('\n');
  QByteArray out;
  for (QByteArray line : lines) {
    line = line.trimmed();
    // Empty lines are dropped because the one that ends the head is added again below.
    if (line.isEmpty() || line.toLower().startsWith("connection:")) continue;
    out += line + "\r\n";
  }
  return out + "Connection: close\r\n\r\n";
}

}  // namespace

// The pick sees the path without its query: request("POST", "/messages") accepts a POST to
// /api/rooms/7/messages?x=1.
HoldingProxy::Pick request(QByteArray method, QByteArray pathEnd) {
  return [method, pathEnd](const QByteArray &m, const QByteArray &path) {
    return m == method && path.endsWith(pathEnd);
  };
}

HoldingProxy::HoldingProxy(const QString &upstreamApiBaseUrl) {
  const QUrl url(upstreamApiBaseUrl);
  upstreamHost_ = url.host();
  // The base URL has to name its port, as QUrl::port() gives -1 without one.
  upstreamPort_ = quint16(url.port());
  apiPath_ = url.path();
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, &HoldingProxy::accept);
}

HoldingProxy::~HoldingProxy() = default;

QString HoldingProxy::apiBaseUrl() const {
  // Keeping the upstream path means request paths can be forwarded unchanged.
  return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(apiPath_);
}

void HoldingProxy::accept() {
  // Several connections may be pending when the signal arrives, so take them all.
  while (QTcpSocket *client = server_.nextPendingConnection()) {
    client->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(client, &QTcpSocket::readyRead, this, [this, client, buffer]() {
      *buffer += client->readAll();
      const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
      if (headEnd < 0) return;
      // A request without Content-Length counts as having no body.
      qsizetype length = 0;
      for (const QByteArray &line : buffer->left(headEnd).split('\n')) {
        if (line.toLower().startsWith("content-length:"))
          length = line.mid(15).trimmed().toLongLong();
      }
      // The 4 is the blank line's CRLFCRLF: a 100-byte head with a 20-byte body needs 124 bytes.
      // Until then the next readyRead tries again.
      if (buffer->size() < headEnd + 4 + length) return;
      const QByteArray request = buffer->left(headEnd + 4 + length);
      buffer->remove(0, request.size());
      onRequest(client, request);
    });
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
  }
}

void HoldingProxy::onRequest(QTcpSocket *client, QByteArray request) {
  const qsizetype headEnd = request.indexOf("\r\n\r\n");
  const QList<QByteArray> first = request.left(request.indexOf('\r')).split(' ');
  auto exchange = std::make_shared<Exchange>();
  exchange->client = client;
  exchange->method = first.value(0);
  exchange->path = first.value(1).split('?').value(0);
  bool hold = false;
  for (auto it = picks_.begin(); it != picks_.end(); ++it) {
    if ((*it)(exchange->method, exchange->path)) {
      hold = true;
      // A pick is spent on its first match, so holding two equal requests takes two picks. Erasing
      // invalidates the iterator, hence the break.
      picks_.erase(it);
      break;
    }
  }

  auto *upstream = new QTcpSocket(this);
  const QByteArray forwarded = closingHead(request.left(headEnd)) + request.mid(headEnd + 4);
  connect(upstream, &QTcpSocket::connected, upstream,
          [upstream, forwarded]() { upstream->write(forwarded); });
  // The answer is complete when its body has the announced length, or when the service
  // closes the connection.
  auto finished = std::make_shared<bool>(false);
  auto finish = [this, upstream, exchange, hold, finished]() {
    if (*finished) return;
    *finished = true;
    // Detach first: abort() can emit disconnected, which would lead back into this lambda.
    upstream->disconnect(this);
    upstream->abort();
    upstream->deleteLater();
    const qsizetype end = exchange->answer.indexOf("\r\n\r\n");
    if (end >= 0) {
      exchange->answer = closingHead(exchange->answer.left(end)) + exchange->answer.mid(end + 4);
    }
    if (hold) {
      // The client's socket stays open and unanswered, so its request is still pending.
      held_.push_back(exchange);
      return;
    }
    if (exchange->client) {
      exchange->client->write(exchange->answer);
      // Closes only after the written answer has been sent.
      exchange->client->disconnectFromHost();
    }
  };
  connect(upstream, &QTcpSocket::readyRead, this, [upstream, exchange, finish]() {
    exchange->answer += upstream->readAll();
    const qsizetype end = exchange->answer.indexOf("\r\n\r\n");
    if (end < 0) return;
    // Without a Content-Length header the loop ends without finishing, and the closing connection
    // marks the end.
    for (const QByteArray &line : exchange->answer.left(end).split('\n')) {
      if (!line.toLower().startsWith("content-length:")) continue;
      if (exchange->answer.size() >= end + 4 + line.mid(15).trimmed().toLongLong()) finish();
      return;
    }
  });
  connect(upstream, &QTcpSocket::disconnected, this, [upstream, exchange, finish]() {
    exchange->answer += upstream->readAll();
    finish();
  });
  upstream->connectToHost(upstreamHost_, upstreamPort_);
}

void HoldingProxy::release(const Pick &pick) {
  std::vector<std::shared_ptr<Exchange>> keep;
  for (const auto &exchange : held_) {
    if (!pick(exchange->method, exchange->path)) {
      keep.push_back(exchange);
      continue;
    }
    // Counts the answer even when its client is gone.
    ++released_;
    if (exchange->client) {
      exchange->client->write(exchange->answer);
      exchange->client->disconnectFromHost();
    }
  }
  held_ = std::move(keep);
}

}  // namespace hv::test
