// halvik-passwd: prints the stored form of passwords for operators who keep users.ini by hand.
//
// Passwords come only from standard input, never from the command line, where every user of
// the machine could read them in the process list; the tool never prints a password, and turns
// the terminal's echo off while one is typed.
#include "config/ini_keys.h"
#include "config/password_cipher.h"
#include "config/settings.h"
#include "platform/ini_file.h"
#include "platform/program_dir.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kHelp =
    "Usage: halvik-passwd [--help]\n"
    "\n"
    "Reads passwords from standard input, one per line, and prints for each, on its own line,\n"
    "the text that the \"Password\" key of an account in users.ini must hold while the\n"
    "\"Encryption\" setting is on. The text is enciphered under the key text \"CipherKey\" of\n"
    "section \"Setup\" of config.ini in the program folder (HALVIK_HOME when set), or the\n"
    "built-in key text when config.ini names none; the server must use the same config.ini.\n"
    "\n"
    "Passwords are never taken from the command line, where other users could read them, and\n"
    "never printed. When standard input is a terminal, the tool asks for each password with\n"
    "echo turned off; end with an empty line or Ctrl-D. A line end of CR LF counts as LF.\n"
    "\n"
    "Example:\n"
    "  printf '%s\\n' \"$PW\" | HALVIK_HOME=/srv/halvik halvik-passwd\n"
    "\n"
    "Exit status: 0 on success, 1 when config.ini cannot be read, 2 on a usage error.\n";

termios g_saved_terminal{};
bool g_echo_off = false;

void RestoreTerminal() {
    if (g_echo_off) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
        g_echo_off = false;
    }
}

// A password half typed when the operator presses Ctrl-C must not leave the terminal mute.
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
    g_echo_off = true;
    ::signal(SIGINT, OnSignal);
    ::signal(SIGTERM, OnSignal);
    ::signal(SIGHUP, OnSignal);
    return true;
}

// A config.ini that exists but cannot be read would silently give the built-in key text and
// stored texts the server cannot read.
bool ConfigReadable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char byte = 0;
        const bool readable = ::read(fd, &byte, 1) >= 0;
        ::close(fd);
        return readable;
    }
    return errno == ENOENT;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << kHelp;
        return 0;
    }
    if (argc > 1) {
        std::cerr << "halvik-passwd: takes no arguments; passwords are read from standard input "
                     "so that other users cannot see them.\n"
                     "Try 'halvik-passwd --help'.\n";
        return 2;
    }

    const std::string config_path =
        halvik::ProgramDir() + std::string(halvik::config_ini::kFileName);
    if (!ConfigReadable(config_path)) {
        std::cerr << "halvik-passwd: cannot read " << config_path << ": " << std::strerror(errno)
                  << "\n";
        return 1;
    }
    halvik::TPasswordCipher cipher;
    try {
        const halvik::TIniFile config(config_path);
        cipher.InitKey(halvik::ReadCipherKey(config));
        if (halvik::Read(config, halvik::config_ini::kEncryption) == 0) {
            std::cerr << "halvik-passwd: note: \"Encryption\" is 0 in " << config_path
                      << "; while it is, the server compares the \"Password\" key as plain text.\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "halvik-passwd: " << e.what() << "\n";
        return 1;
    }

    const bool interactive = ::isatty(STDIN_FILENO) != 0;
    if (interactive && !TurnEchoOff()) {
        std::cerr << "halvik-passwd: cannot turn the terminal's echo off; not reading a password "
                     "that others could see.\n";
        return 1;
    }
    std::string line;
    for (;;) {
        if (interactive) {
            std::cerr << "Password: " << std::flush;
        }
        if (!std::getline(std::cin, line)) {
            break;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (interactive && line.empty()) {
            break;
        }
        std::cout << cipher.EncipherString(line) << "\n" << std::flush;
    }
    RestoreTerminal();
    return std::cout.good() ? 0 : 1;
}
