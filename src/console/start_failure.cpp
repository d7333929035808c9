/*
 * Turns a failed start into one "Cause:" sentence, judging the port text first, then the error
 * code, and otherwise passing on the caller's description.
 */
#include "console/start_failure.h"

#include "platform/str_to_int.h"
#include "platform/winsock_error.h"

namespace halvik {

namespace {

// Ports below this one need the host's permission to bind.
constexpr int kFirstUnprivilegedPort = 1024;

bool IsPrivilegedPort(std::string_view port) {
    const auto number = TryStrToInt(port);
    // "80" passes; "0", "1024" and text that gives no number do not.
    return number && *number > 0 && *number < kFirstUnprivilegedPort;
}

}  // namespace

std::string StartFailureCause(std::string_view port, std::uint16_t code, std::string_view what) {
    const std::string shown(port);
    // True for an empty port as well as for one of spaces only, whatever the code.
    if (port.find_first_not_of(' ') == std::string_view::npos) {
        return "Cause: no port is set (\"Port\" of the FTP setup).";
    }
    if (code == WSAEADDRINUSE) {
        return "Cause: port " + shown + " is in use by another program.";
    }
    // With 8080 a refused access falls through to the caller's text, as advice to choose 1024 or
    // more would not help.
    if (code == WSAEACCES && IsPrivilegedPort(port)) {
        return "Cause: port " + shown +
               " is below 1024 and this user may not open it; choose a port of 1024 or more.";
    }
    return "Cause: " + std::string(what);
}

}  // namespace halvik
