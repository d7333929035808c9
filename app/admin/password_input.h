#pragma once

#include <optional>
#include <string>

namespace halvik::admin {

// Passwords come only from standard input, never from the command line, where every user of
// the machine could read them in the process list. From a terminal they are asked for with the
// echo turned off (and the echo comes back on Ctrl-C); from a pipe they are read line by line.
class TPasswordInput {
public:
    TPasswordInput();
    ~TPasswordInput();
    TPasswordInput(const TPasswordInput&) = delete;
    TPasswordInput& operator=(const TPasswordInput&) = delete;

    bool Interactive() const { return interactive_; }
    // Whether a terminal's echo could be turned off (always true for a pipe). Reading from a
    // terminal whose echo stays on would show the password: callers refuse then.
    bool Quiet() const { return quiet_; }
    // The next line without its line end (CR LF counts as LF); nothing at the end of input. A
    // prompt goes to standard error, and only for a terminal.
    std::optional<std::string> ReadLine(const char* prompt);

private:
    bool interactive_;
    bool quiet_;
};

}  // namespace halvik::admin
