#include "admin/password_input.h"

#include <termios.h>
#include <unistd.h>
#include <csignal>
#include <iostream>

namespace halvik::admin {

namespace {

// The terminal as it was, for the signal handler: a password half typed when the operator
// presses Ctrl-C must not leave the terminal mute. One program, one terminal.
termios g_saved_terminal{};
volatile std::sig_atomic_t g_echo_off = 0;

void RestoreTerminal() {
    if (g_echo_off != 0) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
        g_echo_off = 0;
    }
}

void OnSignal(int signal_number) {
    RestoreTerminal();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

bool TurnEchoOff() {
    if (::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) {
        return false;
    }
    termios quiet = g_saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
        return false;
    }
    g_echo_off = 1;
    ::signal(SIGINT, OnSignal);
    ::signal(SIGTERM, OnSignal);
    ::signal(SIGHUP, OnSignal);
    return true;
}

}  // namespace

TPasswordInput::TPasswordInput()
    : interactive_(::isatty(STDIN_FILENO) != 0), quiet_(!interactive_ || TurnEchoOff()) {}

TPasswordInput::~TPasswordInput() {
    RestoreTerminal();
}

std::optional<std::string> TPasswordInput::ReadLine(const char* prompt) {
    if (interactive_) {
        std::cerr << prompt << std::flush;
    }
    std::string line;
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace halvik::admin
