/*
 * Reads the arguments from left to right into a ParsedCommand that starts with the defaults of
 * Options. Reading stops at the first error, at help, or at the word admin, which takes the
 * remaining arguments unexamined; checks across several options run after the whole list was read.
 * Bad input is reported through the error text, not by exception. When an option is repeated, the
 * later value replaces the earlier one.
 */
#include "options.h"

#include <charconv>
#include <cmath>

namespace hv {

// Points to static text, so callers need not free it. The defaults and limits quoted in it are
// typed by hand and have to be changed together with Options and the parser.
const char *usageText() {
  return R"(halvarn-devserver - local development service of Halvarn

Usage:
  halvarn-devserver [options]
  halvarn-devserver --db PATH admin COMMAND [ARGS]

Options:
  --port N                 API port on 127.0.0.1 (0 = free port; default 0)
  --ws-port N              realtime WebSocket port (0 = free port; default 0)
  --db PATH                SQLite database file (default: in memory)
  --realtime on|off        realtime server advertised as enabled (default on)
  --app-key KEY            Pusher app key (default halvarn-dev)
  --app-secret SECRET      Pusher app secret (default: random per run)
  --activity-timeout SEC   silence before the server pings (default 30; fractions allowed)
  --pong-timeout SEC       wait for a pong before closing (default 15)
  --livekit-url URL        LiveKit media server (ws:// or wss://) handed out with voice tokens;
                           voice kick and end then also remove the participant / close the room there,
                           and its events posted to /api/media/webhook keep them out
                           (default: tokens name ws://127.0.0.1:7880, the server is never called)
  --livekit-key KEY        LiveKit API key (default devkey)
  --livekit-secret SECRET  LiveKit API secret (default: random per run)
  --voice-timeout SEC      participants without heartbeat drop out after (default 60)
  --tls-cert FILE --tls-key FILE   serve https/wss
  --public-url URL         base of web invite links (default: the API origin)
  --seed demo              fill an empty database with demo data
  --admin-secret SECRET    enable /api/_admin/* guarded by the X-Admin-Secret header
  --pbkdf2-iterations N    password hashing cost (default 100000, at least 1000)
  --help

Admin commands (against --db PATH):
  admin create-user EMAIL NAME [--access] [--moderator] [--admin]   (password read from stdin)
  admin grant-access EMAIL
  admin make-moderator EMAIL
  admin set-room-role ROOM_PUBLIC_ID EMAIL ROLE
  admin list-requests
)";
}

// Succeeds if the whole string is a decimal integer that fits. "80x" stops before the end, "" and
// "+80" have no number for from_chars, and an overflowing value reports an error; out is left
// unset when no value could be stored.
static bool toInt(const std::string &s, long long &out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// stod throws on text without a number and on overflow, both caught here. "0.5" passes; "5s" fails
// because one of two characters was used; "inf" and "nan" parse but are not finite.
static bool toSeconds(const std::string &s, double &out) {
  try {
    std::size_t used = 0;
    out = std::stod(s, &used);
    return used == s.size() && std::isfinite(out) && out > 0;
  } catch (...) {
    return false;
  }
}

ParsedCommand parseCommandLine(const std::vector<std::string> &args) {
  ParsedCommand cmd;
  Options &o = cmd.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // Options such as --db must come before this word, since what follows belongs to the command:
    // "admin grant-access X" yields {grant-access, X}. Returning here also bypasses the checks at
    // the end.
    if (a == "admin") {
      cmd.admin.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      if (cmd.admin.empty()) cmd.error = "admin: command missing";
      return cmd;
    }
    if (a == "--help" || a == "-h") {
      cmd.help = true;
      return cmd;
    }
    std::string name = a, value;
    bool inlineValue = false;
    // Splits at the first equals sign, so a value may contain more of them: --app-secret=a=b gives
    // "a=b".
    if (auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    // Supplies the value for the current option, inline or from the following argument. That
    // argument is taken as it stands, even if it begins with dashes, and ++i keeps the main loop
    // from reading it as an option.
    auto next = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) {
        cmd.error = name + ": value missing";
        return false;
      }
      value = args[++i];
      return true;
    };
    // The range is checked on the wide type before narrowing: 65536 would wrap to 0, which means a
    // free port. v is read after toInt succeeded, thanks to the order of the conditions.
    auto port = [&](std::uint16_t &target) {
      long long v;
      if (!next()) return;
      if (!toInt(value, v) || v < 0 || v > 65535)
        cmd.error = name + ": not a port";
      else
        target = static_cast<std::uint16_t>(v);
    };
    auto seconds = [&](double &target) {
      if (!next()) return;
      if (!toSeconds(value, target)) cmd.error = name + ": not a positive number of seconds";
    };
    auto text = [&](std::string &target) {
      if (next()) target = value;
    };
    if (name == "--port")
      port(o.port);
    else if (name == "--ws-port")
      port(o.wsPort);
    else if (name == "--db")
      text(o.dbPath);
    else if (name == "--realtime") {
      if (next()) {
        if (value == "on" || value == "true" || value == "1")
          o.realtimeEnabled = true;
        else if (value == "off" || value == "false" || value == "0")
          o.realtimeEnabled = false;
        else
          cmd.error = "--realtime: on or off";
      }
    } else if (name == "--app-key")
      text(o.appKey);
    else if (name == "--app-secret")
      text(o.appSecret);
    else if (name == "--activity-timeout")
      seconds(o.activityTimeout);
    else if (name == "--pong-timeout")
      seconds(o.pongTimeout);
    else if (name == "--livekit-url") {
      text(o.livekitUrl);
      // An empty value, as in --livekit-url=, leaves the media server unconfigured and bypasses
      // the scheme check.
      o.livekitConfigured = !o.livekitUrl.empty();
      if (o.livekitConfigured && !o.livekitUrl.starts_with("ws://") &&
          !o.livekitUrl.starts_with("wss://"))
        cmd.error = "--livekit-url: a ws:// or wss:// URL";
    } else if (name == "--livekit-key")
      text(o.livekitKey);
    else if (name == "--livekit-secret")
      text(o.livekitSecret);
    else if (name == "--voice-timeout")
      seconds(o.voiceHeartbeatTimeout);
    else if (name == "--tls-cert")
      text(o.tlsCert);
    else if (name == "--tls-key")
      text(o.tlsKey);
    else if (name == "--public-url")
      text(o.publicUrl);
    else if (name == "--seed") {
      if (next()) {
        if (value != "demo")
          cmd.error = "--seed: only 'demo' is known";
        else
          o.seed = value;
      }
    } else if (name == "--admin-secret")
      text(o.adminSecret);
    else if (name == "--pbkdf2-iterations") {
      long long v;
      if (next()) {
        // The upper bound also keeps the later cast to int exact.
        if (!toInt(value, v) || v < 1000 || v > 10'000'000)
          cmd.error = "--pbkdf2-iterations: 1000..10000000";
        else
          o.pbkdf2Iterations = static_cast<int>(v);
      }
    } else {
      cmd.error = "unknown option: " + a;
    }
    // The helpers above merely record an error; this is the one place that acts on it, so a later
    // argument cannot replace the first message.
    if (!cmd.error.empty()) return cmd;
  }
  if (o.appKey.empty()) cmd.error = "--app-key: must not be empty";
  // The two differ when exactly one of them was given. This check comes last, so its message wins
  // if the app key is empty too.
  if (o.tlsCert.empty() != o.tlsKey.empty()) cmd.error = "--tls-cert and --tls-key go together";
  return cmd;
}

}  // namespace hv
