/*
 * Runs one passive-mode transfer from start to end: it asks for a port, sends the command,
 * connects only if the answer begins with 150, moves the bytes and then reads the closing reply
 * from the control connection.
 */
#include "policy_fixture.h"

#include <stdexcept>

namespace halvik::policytest {

std::string PolicyTest::Transfer(test::LoopbackClient& ctrl, const std::string& command,
                                 const std::string& upload, std::string* opening,
                                 std::string* closing) {
    const std::string pasv = ctrl.Command("PASV");
    const std::uint16_t port = test::PassivePort(pasv);
    if (port == 0) {
        throw std::runtime_error("PASV refused: " + pasv);
    }
    // Connecting only after the opening reply: a refused command leaves no data connection
    // behind whose close the engine would answer.
    const std::string first = ctrl.Command(command);
    if (opening != nullptr) {
        *opening = first;
    }
    if (first.rfind("150", 0) != 0) {
        return {};
    }
    test::LoopbackClient data(port);
    std::string bytes;
    if (!upload.empty()) {
        data.Send(upload);
    }
    if (command.rfind("STOR", 0) == 0 || command.rfind("APPE", 0) == 0) {
        // Closing the data connection is what marks the end of an upload, so it must come before
        // the wait for the closing reply.
        data.Close();
    } else {
        try {
            for (;;) {
                bytes += data.ReadLine() + "\n";
            }
        } catch (const std::runtime_error&) {
        }
    }
    const std::string last = ctrl.ReadLine();
    if (closing != nullptr) {
        *closing = last;
    }
    return bytes;
}

}  // namespace halvik::policytest
