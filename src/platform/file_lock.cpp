#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace halvik {

namespace {

constexpr mode_t kLockFileMode = 0600;
// Holders keep the lock for one read, change and fsync'd replacement: milliseconds.
constexpr std::chrono::milliseconds kPollInterval{5};

bool TryLock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

TFileLock::TFileLock(TFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TFileLock& TFileLock::operator=(TFileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

TFileLock::~TFileLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the only descriptor of the open file releases its flock
    }
}

TFileLock::TResult TFileLock::Acquire(const std::string& path, TWait wait) {
    const std::string lockPath = LockPathOf(path);
    // O_NONBLOCK: a FIFO put in its place must not hang the open; O_NOFOLLOW: a link put there
    // must not make the open create or lock a file elsewhere.
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | kFlags, kLockFileMode);
    if (fd < 0 && errno == EACCES) {
        // A lock file another account made (the superuser's halvik-admin, say) still locks when
        // it can only be read: flock needs no write access.
        fd = ::open(lockPath.c_str(), O_RDONLY | kFlags);
    }
    if (fd < 0) {
        return {std::nullopt, TRefusal::CannotOpen, lockPath + ": " + std::strerror(errno)};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {std::nullopt, TRefusal::CannotOpen, lockPath + ": not a regular file"};
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!TryLock(fd)) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            const int error = errno;
            ::close(fd);
            if (error != EWOULDBLOCK) {
                return {std::nullopt, TRefusal::CannotOpen, lockPath + ": " + std::strerror(error)};
            }
            return {std::nullopt, TRefusal::Held, lockPath};
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return {TFileLock(fd), TRefusal::CannotOpen, lockPath};
}

}  // namespace halvik
