#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "policy/defender.h"

namespace halvik {

// defender.ini in the program folder: the defender's bans, so that they outlive the program. One
// section per ban, named by what it bans ("192.0.2.7", "2001:db8:1:2::/64"), with the keys of
// defender_ini (ini_keys.h); the times are seconds since 1970-01-01 UTC.

// Why the file at path cannot be read (it is no regular file, or opening or reading it fails),
// as a text for the log; nothing when it can be read or does not exist. A file that cannot be
// read must not be taken for one without bans: its bans would be lost, and the next save would
// write over them.
std::optional<std::string> DefenderFileProblem(const std::string& path);
// The bans of the file in its order. A section that does not read as a ban (a name that is no
// address or range, a time or reason that is no such thing) is left out and its name added to
// skipped. Whether a ban is still in force is not judged here.
std::vector<TDefenderBan> ReadDefenderBans(const TIniFile& file, std::vector<std::string>& skipped);
// The whole text of the file for the bans, in their order.
std::string DefenderBansText(const std::vector<TDefenderBan>& bans);
// Replaces the file at path by the bans in one atomic step (a new file is readable and writable
// by its owner only); raises EIniFileError as every INI write does.
void SaveDefenderBans(const std::string& path, const std::vector<TDefenderBan>& bans);

}  // namespace halvik
