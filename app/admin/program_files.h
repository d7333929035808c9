#pragma once

#include <optional>
#include <string>

namespace halvik::admin {

// config.ini and users.ini of the program folder (HALVIK_HOME when set, otherwise the folder of
// the executable), the files the server reads.
struct TProgramFiles {
    std::string config;
    std::string users;
    std::string defender;  // the defender's temporary bans
    std::string folder;    // the program folder, ending in '/'
};
TProgramFiles ProgramFiles();

// Why a file that exists cannot be read ("cannot read <path>: Permission denied"); nothing
// when it can, or when it does not exist (it then reads as empty). A file that cannot be read
// would otherwise read as defaults: the built-in cipher key, or no accounts at all.
// A file that is not a regular file (a FIFO, a folder, a device) is refused without waiting on
// it: "cannot read <path>: not a regular file".
std::optional<std::string> UnreadableReason(const std::string& path);

// A warning when the file lets its group or others read or write it; nothing otherwise (or when
// it does not exist).
std::optional<std::string> OpenToOthersWarning(const std::string& path);

}  // namespace halvik::admin
