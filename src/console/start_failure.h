#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvik {

// The line that follows "Server not started." and says why, so the operator can act on it:
// port is the "Port" setting as applied, code the socket error number of the failed listen (0
// when the failure carried none) and what its message.
std::string StartFailureCause(std::string_view port, std::uint16_t code, std::string_view what);

}  // namespace halvik
