#include "policy_fixture.h"

#include <cstdio>
#include <stdexcept>

namespace halvik::policytest {

std::string PolicyTest::Transfer(test::LoopbackClient& ctrl, const std::string& command,
                                 const std::string& upload, std::string* opening,
                                 std::string* closing) {
    const std::string pasv = ctrl.Command("PASV");
    int a = 0, b = 0, c = 0, d = 0, p1 = 0, p2 = 0;
    if (std::sscanf(pasv.c_str(), "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d).", &a, &b, &c, &d,
                    &p1, &p2) != 6) {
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
    test::LoopbackClient data(static_cast<std::uint16_t>(p1 * 256 + p2));
    std::string bytes;
    if (!upload.empty()) {
        data.Send(upload);
    }
    if (command.rfind("STOR", 0) == 0 || command.rfind("APPE", 0) == 0) {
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
