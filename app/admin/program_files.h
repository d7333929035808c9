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
std::optional<std::string> UnreadableReason(const std::string& path);

}  // namespace halvik::admin
