#pragma once

// What the chat holder's tests against the development service share besides the member's
// client (client.h): the two-member room, lookups into the published list, and a proxy that
// holds answers back.

#include "client.h"
#include "core/api_exception.h"
#include "core/async/clock.h"
#include "core/json.h"
#include "data/local/app_database.h"
#include "devserver.h"
#include "memory_secure_store.h"
#include "state/chat_controller.h"
#include "state/providers.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace hv::test {

const ChatMessage *findMessage(const ChatController &chat,
                               const std::function<bool(const ChatMessage &)> &pred);
const ChatMessage *withBody(const ChatController &chat, const QString &body);
int countWhere(const ChatController &chat, const std::function<bool(const ChatMessage &)> &pred);
QList<CachedMessage> cachedRows(const QString &path, const QString &room);
inline Json body(const char *text) { return Json{{"body", text}}; }

// The ApiException that `run` fails with; a test failure (and none) when it ends otherwise.
std::optional<ApiException> apiFailure(const std::function<void()> &run);

// Feeds one event of the room's channel to the holder's realtime client, as the server
// would send it.
void deliverEvent(ChatController &chat, const QString &room, const char *event, const Json &data);

// A room owned by Анна with Борис as a member, and a place for cache files.
class ChatRoomTest : public ::testing::Test {
 protected:
  QString dbPath(const QString &name) { return dir.filePath(name + QStringLiteral(".sqlite")); }
  void makeRoom(DevServer &server, bool e2e = false);

  QTemporaryDir dir;
  DevServer::User anna;
  DevServer::User boris;
  QString room;
};

// Stands between a client and the development service. Every request reaches the service;
// the answers to requests the test picks are held back until it releases them, so that the
// service has done the work while the client has not heard of it yet.
class HoldingProxy : public QObject {
  Q_OBJECT

 public:
  using Pick = std::function<bool(const QByteArray &method, const QByteArray &path)>;

  explicit HoldingProxy(const QString &upstreamApiBaseUrl);
  ~HoldingProxy() override;
  QString apiBaseUrl() const;

  // Holds the answer to the next request `pick` accepts.
  void holdNext(Pick pick) { picks_.push_back(std::move(pick)); }
  int held() const { return int(held_.size()); }
  // Passes the held answers of the requests `pick` accepts on to the client.
  void release(const Pick &pick);
  int released() const { return released_; }

 private:
  struct Exchange;
  void accept();
  void onRequest(QTcpSocket *client, QByteArray request);

  QTcpServer server_;
  QString upstreamHost_;
  quint16 upstreamPort_ = 0;
  QString apiPath_;
  std::vector<Pick> picks_;
  std::vector<std::shared_ptr<Exchange>> held_;
  int released_ = 0;
};

HoldingProxy::Pick request(QByteArray method, QByteArray pathEnd);

}  // namespace hv::test
