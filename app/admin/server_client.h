#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvik::admin {

// The commands of halvik-admin that ask a running halvik-ftpd through its admin endpoint
// (docs/admin-protocol.md): status, sessions, log, the defender's bans, start, stop, reload.
// words are the command line after the program's name. Returns the exit status (0 done, 1 no
// server answers or it refused, 2 usage), or nothing when the words name no such command, and
// for "ban list --temporary" when no server answers (defender.ini is read then, as before).
std::optional<int> RunServerCommand(const std::vector<std::string>& words);

}  // namespace halvik::admin
