#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvik {

// Start with the desktop session: an XDG autostart entry "halvik-ftp-server.desktop" in the
// user's autostart folder. The entry counts as present when the file exists and its Exec line
// is not empty. Like a registry key that cannot be opened, a folder that cannot be written is
// skipped silently: the functions report failure by their result only.

// $XDG_CONFIG_HOME/autostart, or $HOME/.config/autostart; empty when neither is set.
std::string AutostartFolder();

std::string AutostartEntryPath(std::string_view folder);

// The program path as one quoted argument of an Exec line: within double quotes, with '"', '`',
// '$' and '\' escaped for the argument and then '\' escaped again for the value, and '%'
// doubled, so a path with blanks or shell characters runs that program and nothing else.
// Nothing for a path that cannot be written on one line.
std::optional<std::string> QuoteExecArgument(std::string_view path);

bool AutostartRegistered(std::string_view folder);
// Writes the entry (making the folder when needed) in one atomic replacement.
bool RegisterAutostart(std::string_view folder, std::string_view program_path);
// Removes the entry; a missing entry is not an error.
bool UnregisterAutostart(std::string_view folder);

}  // namespace halvik
