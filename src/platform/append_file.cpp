#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace halvik {

// A regular file, or a character device (/dev/null to keep no log): neither waits for another
// party, and neither leads elsewhere.
bool AppendableMode(unsigned mode) {
    return S_ISREG(mode) || S_ISCHR(mode);
}

int OpenForAppending(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting; a regular file ignores it.
    const int file =
        ::open(path.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
               static_cast<mode_t>(kLogFileMode));
    struct stat status {};
    if (file >= 0 && (::fstat(file, &status) != 0 || !AppendableMode(status.st_mode))) {
        ::close(file);
        errno = ENXIO;
        return -1;
    }
    return file;
}

std::string AppendOpenFailure(const std::string& path, int error) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !AppendableMode(status.st_mode) &&
        !S_ISDIR(status.st_mode)) {
        return "not a regular file";
    }
    return std::strerror(error);
}

int AppendWhole(int file, std::string_view text) {
    const ssize_t written = ::write(file, text.data(), text.size());
    if (written == static_cast<ssize_t>(text.size())) {
        return 0;
    }
    // Nothing is retried, not even after EINTR; a short write leaves its bytes in the file.
    return written < 0 ? errno : ENOSPC;
}

}  // namespace halvik
