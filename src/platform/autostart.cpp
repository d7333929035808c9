/*
 * Turns starting with the desktop session on, off or into a yes/no answer by writing, deleting or
 * reading one desktop entry. The caller passes the same folder, normally the one worked out from
 * the environment, to each operation. An empty folder makes them return false. No state is kept
 * between calls, so the answer comes from the disk each time.
 */
#include "platform/autostart.h"

#include "platform/ini_file.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace halvik {

namespace {

constexpr std::string_view kEntryName = "halvik-ftp-server.desktop";
constexpr std::string_view kSection = "Desktop Entry";
constexpr std::string_view kExec = "Exec";

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one look the same to the callers, so an empty XDG_CONFIG_HOME
    // falls through to HOME.
    return value != nullptr ? value : "";
}

}  // namespace

std::string AutostartFolder() {
    const std::string config_home = Env("XDG_CONFIG_HOME");
    if (!config_home.empty()) {
        return config_home + "/autostart";
    }
    const std::string home = Env("HOME");
    return home.empty() ? std::string() : home + "/.config/autostart";
}

std::string AutostartEntryPath(std::string_view folder) {
    return std::string(folder) + "/" + std::string(kEntryName);
}

std::optional<std::string> QuoteExecArgument(std::string_view path) {
    std::string quoted = "\"";
    for (const char c : path) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                // Two characters reach the file: a$b is written as a\\$b, which the value rules
                // read as a\$b and the argument rules as a$b.
                quoted += "\\\\";  // the argument's backslash, itself escaped for the value
                quoted += c;
                break;
            case '\\':
                // One backslash becomes four: halved to two by the value rules, then to one by the
                // argument rules.
                quoted += "\\\\\\\\";
                break;
            case '%':
                quoted += "%%";
                break;
            // One such character rejects the whole path, and RegisterAutostart then returns false
            // before it touches the disk.
            case '\n':
            case '\r':
            case '\0':
                return std::nullopt;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

bool AutostartRegistered(std::string_view folder) {
    if (folder.empty()) {
        return false;
    }
    const TIniFile entry(AutostartEntryPath(folder));
    // Any Exec text counts, even one that names another program path.
    return !entry.ReadString(kSection, kExec, "").empty();
}

bool RegisterAutostart(std::string_view folder, std::string_view program_path) {
    const std::optional<std::string> exec = QuoteExecArgument(program_path);
    if (folder.empty() || !exec) {
        return false;
    }
    std::error_code ec;
    // With ec given, a folder that cannot be made does not throw; the result rests on the write
    // below.
    std::filesystem::create_directories(std::string(folder), ec);
    try {
        TIniFile entry(AutostartEntryPath(folder), TIniFile::TLocking::None);
        entry.Update([&] {
            entry.WriteString(kSection, "Type", "Application");
            entry.WriteString(kSection, "Name", "Halvik FTP Server");
            entry.WriteString(kSection, kExec, *exec);
            entry.WriteString(kSection, "X-GNOME-Autostart-enabled", "true");
        });
    } catch (const EIniFileError&) {
        return false;
    }
    return true;
}

bool UnregisterAutostart(std::string_view folder) {
    if (folder.empty()) {
        return false;
    }
    const std::string path = AutostartEntryPath(folder);
    // ENOENT also covers a missing folder, so a repeated call still returns true.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace halvik
