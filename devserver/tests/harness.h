#pragma once
// Talks to a real devserver over HTTP and WebSocket from inside the test process.
#include "options.h"
#include "server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QtCore/QProcess>
#include <QtNetwork/QNetworkAccessManager>
#include <QtWebSockets/QWebSocket>

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace hvtest {

using Json = nlohmann::ordered_json;

struct Reply {
  int status = 0;
  Json body;
  std::string raw;
};

struct Account {
  std::int64_t id = 0;
  std::string token;
  std::string name;
  std::string email;
};

// Runs the Qt event loop until done() holds or a generous safety deadline passes.
bool waitUntil(const std::function<bool()> &done, int deadlineMs = 10000);

class Harness {
 public:
  explicit Harness(hv::Options options = defaults());
  static hv::Options defaults();

  Reply call(const std::string &method, const std::string &path, const Json &body = nullptr,
             const std::string &token = {}, const std::string &rawBody = {},
             const std::string &contentType = "application/json");
  Reply get(const std::string &path, const std::string &token) {
    return call("GET", path, nullptr, token);
  }
  Reply post(const std::string &path, const std::string &token, const Json &body = nullptr) {
    return call("POST", path, body, token);
  }
  Reply admin(const std::string &method, const std::string &path, const Json &body = nullptr);

  Account user(const std::string &name, bool access = true, bool moderator = false);
  // A text room owned by `owner` with the given members.
  std::string room(const Account &owner, const std::string &mode = "server",
                   const std::vector<Account> &members = {}, const std::string &name = "Комната");
  void setRole(const std::string &room, const Account &who, const std::string &role);
  void advance(double seconds);

  hv::Server &server() { return *server_; }
  std::string base() const { return server_->apiBaseUrl(); }
  std::string wsUrl() const { return server_->wsUrl(); }

  static constexpr const char *kAdminSecret = "test-admin-secret";
  static constexpr const char *kAppSecret = "test-app-secret";

 private:
  std::unique_ptr<hv::Server> server_;
  QNetworkAccessManager nam_;
  int counter_ = 0;
};

class WsClient {
 public:
  // Waits for "pusher:connection_established" or for the server to close the connection.
  explicit WsClient(const std::string &url,
                    const std::string &query = "?protocol=7&client=hv-test&version=1.0");
  ~WsClient();
  bool connected() const { return open_; }
  bool closed() const { return closed_; }
  int closeCode() const { return closeCode_; }
  void send(const Json &frame);
  void sendText(const std::string &text);
  void setOutgoingFrameSize(quint64 bytes) { socket_->setOutgoingFrameSize(bytes); }
  void close() { socket_->close(); }
  // Next frame matching `event` (earlier frames of other events are kept); null on deadline.
  Json next(const std::string &event, int deadlineMs = 10000);
  bool waitClosed(int deadlineMs = 10000);
  std::string socketId() const { return socketId_; }
  // Frames received so far with this event name.
  int count(const std::string &event) const;
  // Subscribe with a signature from the service; returns the answering event name.
  std::string subscribe(Harness &h, const std::string &token, const std::string &channel);
  // Sends a subscribe frame; returns the answer (subscription_succeeded or pusher:error), null on
  // deadline.
  Json subscribeWith(const Json &frame);

 private:
  std::unique_ptr<QWebSocket> socket_;
  std::deque<Json> frames_;
  std::vector<std::string> seen_;
  bool open_ = false, closed_ = false;
  int closeCode_ = 0;
  std::string socketId_;
};

// JSON `data` of a Pusher frame (text or object).
Json frameData(const Json &frame);

// The LiveKit media server named by HV_LIVEKIT_SERVER, in development mode (key devkey, secret
// secret) on free loopback ports, for one test.
class MediaServer {
 public:
  static constexpr const char *kKey = "devkey";
  static constexpr const char *kSecret = "secret";
  static std::string binary();  // empty when HV_LIVEKIT_SERVER names no executable
  static bool
  required();  // HV_REQUIRE_VOICE: a missing server fails the test instead of skipping it

  MediaServer();  // throws when it does not come up
  ~MediaServer();
  std::string wsUrl() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  // A call to the server API (Twirp) under a token with the given `video` grant.
  Reply api(const std::string &method, const Json &body, const Json &videoGrant);
  // Identities connected to a room; empty when the room does not exist.
  std::vector<std::string> participants(const std::string &room);
  bool roomExists(const std::string &room);

 private:
  QProcess process_;
  QNetworkAccessManager nam_;
  quint16 port_ = 0;
};

// Skips the test without a media server, or fails it when one is required.
#define HV_NEED_MEDIA_SERVER()                                                                 \
  do {                                                                                         \
    if (::hvtest::MediaServer::binary().empty()) {                                             \
      if (::hvtest::MediaServer::required())                                                   \
        FAIL() << "no LiveKit media server (HV_LIVEKIT_SERVER)";                               \
      GTEST_SKIP()                                                                             \
          << "no LiveKit media server: set HV_LIVEKIT_SERVER (scripts/livekit-server ensure)"; \
    }                                                                                          \
  } while (0)

}  // namespace hvtest
