#include "admin/program_files.h"

#include "config/ini_keys.h"
#include "platform/program_dir.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace halvik::admin {

TProgramFiles ProgramFiles() {
    const std::string dir = ProgramDir();
    return {dir + std::string(config_ini::kFileName), dir + std::string(users_ini::kFileName),
            dir + std::string(defender_ini::kFileName), dir};
}

std::optional<std::string> UnreadableReason(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char byte = 0;
        const bool readable = ::read(fd, &byte, 1) >= 0;
        const int error = errno;
        ::close(fd);
        if (readable) {
            return std::nullopt;
        }
        return "cannot read " + path + ": " + std::strerror(error);
    }
    if (errno == ENOENT) {
        return std::nullopt;
    }
    return "cannot read " + path + ": " + std::strerror(errno);
}

}  // namespace halvik::admin
