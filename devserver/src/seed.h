#pragma once
#include "db.h"

#include <string>
#include <vector>

namespace hv {
// Fills an empty database with demo members, rooms, history, a voice room and an invite.
// Returns human-readable lines (demo sign-ins and codes) to print; empty when the database had
// users.
std::vector<std::string> seedDemo(Db &db, int iterations, std::int64_t nowMs,
                                  const std::string &inviteBaseUrl);
}  // namespace hv
