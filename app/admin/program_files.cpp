/*
 * Names the program's ini files in the program folder and probes a given file with POSIX calls,
 * leaving its content and mode alone. The two probes share no state and can be called in any
 * order; each answers with a finished message, or with nothing when it has no complaint.
 */
#include "admin/program_files.h"

#include "config/ini_keys.h"
#include "platform/program_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace halvik::admin {

namespace {

// Group and world: users.ini holds the passwords, config.ini the key that protects them.
constexpr mode_t kOthersBits = 077;

}  // namespace

TProgramFiles ProgramFiles() {
    const std::string dir = ProgramDir();
    // The names are appended directly, so ProgramDir must end in '/'.
    return {dir + std::string(config_ini::kFileName), dir + std::string(users_ini::kFileName),
            dir + std::string(defender_ini::kFileName), dir};
}

std::optional<std::string> UnreadableReason(const std::string& path) {
    // O_NONBLOCK: a FIFO in the file's place must not hold the open until a writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    struct stat info {};
    const bool stated = ::fstat(fd, &info) == 0;
    // Saved before close, which may overwrite errno.
    const int statError = errno;
    if (!stated || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return "cannot read " + path + ": " +
               (stated ? std::string("not a regular file") : std::strerror(statError));
    }
    char byte = 0;
    // An actual read is tried because open can succeed where reading fails. An empty file returns
    // 0 and so counts as readable.
    const bool readable = ::read(fd, &byte, 1) >= 0;
    const int error = errno;
    ::close(fd);
    if (readable) {
        return std::nullopt;
    }
    return "cannot read " + path + ": " + std::strerror(error);
}

std::optional<std::string> OpenToOthersWarning(const std::string& path) {
    struct stat info {};
    // Mode 0640 masked with 077 leaves 040 and warns; 0600 leaves 0 and does not.
    if (::stat(path.c_str(), &info) != 0 || (info.st_mode & kOthersBits) == 0) {
        return std::nullopt;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return path + " is open to other users (mode " + mode +
           ") and holds passwords or the key that protects them; chmod 600 " + path;
}

}  // namespace halvik::admin
