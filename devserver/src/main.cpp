/*
 * Parses the command line once, then either runs a single admin command against a database file or
 * starts the server and stays in the Qt event loop. The parse result is examined in a fixed order,
 * help, then error, then admin, so a command line that failed to parse opens no database and
 * starts no server. Exit code 2 stands for a command line that was not understood, 1 for an
 * exception or a failed start.
 */
#include "crypto.h"
#include "db.h"
#include "options.h"
#include "server.h"
#include "store.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Expects args[0] to exist; the parser reports an empty admin command as an error before this is
// reached. Failures below surface as exceptions, which main turns into exit code 1.
int adminCommand(const hv::Options &options, const std::vector<std::string> &args) {
  // An in-memory database ends with this process, so whatever the command changed would be lost.
  if (options.dbPath == ":memory:") {
    std::fprintf(stderr, "admin commands need --db PATH\n");
    return 2;
  }
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  hv::Db db(options.dbPath);
  hv::store::migrate(db);
  const std::string &cmd = args[0];
  auto userOrDie = [&](const std::string &email) {
    auto id = hv::store::userIdByEmail(db, email);
    if (!id) throw std::runtime_error("no user with e-mail " + email);
    return *id;
  };
  if (cmd == "create-user" && args.size() >= 3) {
    hv::store::NewUser u;
    u.email = args[1];
    u.name = args[2];
    // Flags begin after command, e-mail and name. --username consumes the following argument
    // through ++i; as the last argument it has no value and ends in the unknown-argument error.
    for (std::size_t i = 3; i < args.size(); ++i) {
      if (args[i] == "--access")
        u.access = true;
      else if (args[i] == "--moderator")
        u.moderator = true;
      else if (args[i] == "--admin")
        u.admin = true;
      else if (args[i] == "--username" && i + 1 < args.size())
        u.username = args[++i];
      else
        throw std::runtime_error("create-user: unknown argument " + args[i]);
    }
    // The password comes from stdin so that it never shows in the process list.
    std::getline(std::cin, u.password);
    // getline removes the \n alone, so a line ending in \r\n would otherwise leave \r as part of
    // the password.
    if (!u.password.empty() && u.password.back() == '\r') u.password.pop_back();
    const auto id = hv::store::createUser(db, u, options.pbkdf2Iterations, now);
    std::printf("created user %lld\n", static_cast<long long>(id));
  } else if (cmd == "grant-access" && args.size() == 2) {
    hv::store::grantAccess(db, userOrDie(args[1]), now);
    std::printf("access granted\n");
  } else if (cmd == "make-moderator" && args.size() == 2) {
    hv::store::setModerator(db, userOrDie(args[1]), true);
    std::printf("moderator set\n");
  } else if (cmd == "set-room-role" && args.size() == 4) {
    auto room = hv::store::roomIdByPublicId(db, args[1]);
    if (!room) throw std::runtime_error("no room " + args[1]);
    hv::store::setRoomRole(db, *room, userOrDie(args[2]), args[3], now);
    std::printf("role set\n");
  } else if (cmd == "list-requests" && args.size() == 1) {
    auto s = db.prepare(
        "SELECT u.email, a.status, a.message FROM access_requests a JOIN users u ON u.id = "
        "a.user_id ORDER BY a.id");
    while (s.step())
      std::printf("%s\t%s\t%s\n", s.text(0).c_str(), s.text(1).c_str(), s.text(2).c_str());
  } else {
    std::fprintf(stderr, "unknown admin command; see --help\n");
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto parsed = hv::parseCommandLine(args);
  if (parsed.help) {
    std::fputs(hv::usageText(), stdout);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "halvarn-devserver: %s\n\n%s", parsed.error.c_str(), hv::usageText());
    return 2;
  }
  if (!parsed.admin.empty()) {
    try {
      return adminCommand(parsed.options, parsed.admin);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "halvarn-devserver admin: %s\n", e.what());
      return 1;
    }
  }

  hv::Server server(parsed.options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "halvarn-devserver: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", server.startupLine().c_str());
  for (const auto &line : server.demoLines()) std::printf("%s\n", line.c_str());
  // stdout is block-buffered when it goes to a pipe, and exec() blocks from here on; without the
  // flush a process waiting for the startup line would not see it.
  std::fflush(stdout);
  return app.exec();
}
