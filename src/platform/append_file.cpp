/*
 * Opens log files and appends to them through plain descriptors, reporting failures through errno
 * values.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace halvik {

int OpenForAppending(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY,
                  static_cast<mode_t>(kLogFileMode));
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
