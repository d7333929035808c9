#include "console/start_failure.h"

#include <gtest/gtest.h>

#include "platform/winsock_error.h"

namespace halvik {
namespace {

// The cause line names what the operator can change: the port setting, the program holding the
// port, or the permission for a low port; anything else passes the socket layer's text on.
TEST(StartFailureCauseTest, NamesWhatTheOperatorCanChange) {
    struct Row {
        const char* port;
        std::uint16_t code;
        const char* what;
        const char* cause;
    } rows[] = {
        {"", 0, "Listen: Unknown service ''", "Cause: no port is set (\"Port\" of the FTP setup)."},
        {"  ", WSAEINVAL, "x", "Cause: no port is set (\"Port\" of the FTP setup)."},
        {"2121", WSAEADDRINUSE, "x", "Cause: port 2121 is in use by another program."},
        {"21", WSAEACCES, "x",
         "Cause: port 21 is below 1024 and this user may not open it; choose a port of 1024 or "
         "more."},
        {"2121", WSAEACCES, "Listen: Permission denied (#10013)",
         "Cause: Listen: Permission denied (#10013)"},
        {"ftpx", WSAEINVAL, "Listen: Unknown service 'ftpx'",
         "Cause: Listen: Unknown service 'ftpx'"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(StartFailureCause(row.port, row.code, row.what), row.cause) << row.port;
    }
}

}  // namespace
}  // namespace halvik
