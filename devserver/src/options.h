#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace hv {

struct Options {
  std::string bindAddress = "127.0.0.1";
  std::uint16_t port = 0;    // HTTP API; 0 picks a free port
  std::uint16_t wsPort = 0;  // realtime WebSocket; 0 picks a free port
  std::string dbPath = ":memory:";

  bool realtimeEnabled = true;
  std::string appKey = "halvarn-dev";
  std::string appSecret;          // random per run unless given
  double activityTimeout = 30.0;  // seconds of silence before the server pings
  double pongTimeout = 15.0;      // seconds to wait for the pong before closing

  std::string livekitUrl = "ws://127.0.0.1:7880";  // handed out with voice tokens
  // Set by --livekit-url: kick and end then also reach the media server through its server API.
  bool livekitConfigured = false;
  std::string livekitKey = "devkey";
  std::string livekitSecret;  // random per run unless given
  double voiceHeartbeatTimeout = 60.0;

  std::string tlsCert;
  std::string tlsKey;

  std::string seed;         // "" or "demo"
  std::string adminSecret;  // enables /api/_admin when not empty
  std::string publicUrl;    // base of web invite links; defaults to the API origin
  int pbkdf2Iterations = 100000;
};

struct ParsedCommand {
  Options options;
  std::vector<std::string> admin;  // "admin" subcommand and its arguments, when given
  bool help = false;
  std::string error;  // set when the command line is invalid
};

ParsedCommand parseCommandLine(const std::vector<std::string> &args);
const char *usageText();

}  // namespace hv
