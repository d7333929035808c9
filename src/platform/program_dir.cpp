/*
 * Takes the folder from a non-empty HALVIK_HOME, else from the target of /proc/self/exe, else, if
 * that link cannot be read, the current directory, and ends it with a slash.
 */
#include "platform/program_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace halvik {

std::string ProgramDir() {
    std::string dir;
    if (const char* home = std::getenv("HALVIK_HOME"); home != nullptr && *home != '\0') {
        dir = home;
    } else {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        dir = ec ? std::filesystem::current_path().string() : exe.parent_path().string();
    }
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

}  // namespace halvik
