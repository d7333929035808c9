// The stored form of passwords for operators who keep users.ini by hand.
//
// The tool never prints a password, and reads them only from standard input (TPasswordInput).
#include "admin/passwd_filter.h"

#include "admin/password_input.h"
#include "admin/program_files.h"
#include "config/ini_keys.h"
#include "config/password_cipher.h"
#include "config/settings.h"
#include "platform/ini_file.h"

#include <exception>
#include <iostream>
#include <string>
#include <string_view>

namespace halvik::admin {

namespace {

constexpr std::string_view kHelp =
    "Usage: halvik-passwd [--help]\n"
    "       halvik-admin encipher [--help]\n"
    "\n"
    "Reads passwords from standard input, one per line, and prints for each, on its own line,\n"
    "the text that the \"Password\" key of an account in users.ini must hold while the\n"
    "\"Encryption\" setting is on. The text is enciphered under the key text \"CipherKey\" of\n"
    "section \"Setup\" of config.ini in the program folder (HALVIK_HOME when set), or the\n"
    "built-in key text when config.ini names none; the server must use the same config.ini.\n"
    "\"halvik-admin users passwd\" sets an account's password in users.ini directly.\n"
    "\n"
    "Passwords are never taken from the command line, where other users could read them, and\n"
    "never printed. When standard input is a terminal, the tool asks for each password with\n"
    "echo turned off; end with an empty line or Ctrl-D. A line end of CR LF counts as LF.\n"
    "\n"
    "Example:\n"
    "  printf '%s\\n' \"$PW\" | HALVIK_HOME=/srv/halvik halvik-passwd\n"
    "\n"
    "Exit status: 0 on success, 1 when config.ini cannot be read, 2 on a usage error.\n";

}  // namespace

// Results go to standard output, while errors, notes and prompts go to standard error, so a pipe
// receives nothing but enciphered lines.
int RunPasswdFilter(const char* program, int argc, char** args) {
    // Help counts only as the sole argument; "--help x" falls through to the usage error.
    if (argc == 1 && (std::string_view(args[0]) == "--help" || std::string_view(args[0]) == "-h")) {
        std::cout << kHelp;
        return 0;
    }
    if (argc > 0) {
        std::cerr << program
                  << ": takes no arguments; passwords are read from standard input so that "
                     "other users cannot see them.\n"
                     "Try '"
                  << program << " --help'.\n";
        return 2;
    }

    const std::string config_path = ProgramFiles().config;
    // Must come before the file is loaded, or an unreadable file would pass for an empty one and
    // the passwords would be enciphered under the built-in key.
    if (const auto unreadable = UnreadableReason(config_path)) {
        std::cerr << program << ": " << *unreadable << "\n";
        return 1;
    }
    TPasswordCipher cipher;
    try {
        const TIniFile config(config_path);
        // The key has to be set before the first EncipherString below.
        cipher.InitKey(ReadCipherKey(config));
        // Only a note: the run goes on and still prints enciphered text.
        if (Read(config, config_ini::kEncryption) == 0) {
            std::cerr << program << ": note: \"Encryption\" is 0 in " << config_path
                      << "; while it is, the server compares the \"Password\" key as plain text.\n";
        }
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return 1;
    }

    // Created after the configuration steps, so their early returns never touch the terminal. Its
    // destructor brings the echo back on each later return.
    TPasswordInput input;
    if (!input.Quiet()) {
        std::cerr << program
                  << ": cannot turn the terminal's echo off; not reading a password that others "
                     "could see.\n";
        return 1;
    }
    while (const auto line = input.ReadLine("Password: ")) {
        // An empty line ends the input only at a terminal. From a pipe it is enciphered like the
        // others, so the output keeps one line for each input line.
        if (input.Interactive() && line->empty()) {
            break;
        }
        // Flushed per line, so a program that feeds passwords one at a time gets each answer
        // before sending the next.
        std::cout << cipher.EncipherString(*line) << "\n" << std::flush;
    }
    // A failed write, such as to a full disk, leaves the stream bad and gives status 1.
    return std::cout.good() ? 0 : 1;
}

}  // namespace halvik::admin
