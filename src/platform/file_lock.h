#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace halvik {

// An exclusive advisory lock (flock) on a lock file beside a file that its writers replace by
// rename: "<path>.lock", created readable and writable by its owner only and never removed.
//
// Why a file of its own: a lock on the replaced file itself locks one inode. A writer that opened
// the file and waits for its lock gets it once the holder has renamed a new file over it; it then
// holds a lock on a file that no longer has a name while the next writer locks the new one, and
// both read, change and replace at once. The lock file is never replaced (nor removed, which would
// open the same gap), so every writer of the file meets on the same inode.
//
// Every writer of the file that reads, changes and replaces it takes this lock across all three
// steps; readers need none (each replacement is atomic). The lock ends with the object, or with
// the process.
class TFileLock {
public:
    // Waits for a lock this long: kNoWait tries once, for callers on an event loop that must not
    // stop; a command-line tool waits a few seconds for another writer to finish.
    using TWait = std::chrono::milliseconds;
    static constexpr TWait kNoWait{0};

    // Why a lock could not be had: the lock file cannot be opened (its folder is missing or not
    // writable, the name is taken by something other than a regular file), or another writer
    // held it for all of wait.
    enum class TRefusal { CannotOpen, Held };

    TFileLock(TFileLock&& other) noexcept;
    TFileLock& operator=(TFileLock&& other) noexcept;
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    ~TFileLock();

    // The lock for the file at path, or why not. Polls while waiting (flock has no time limit of
    // its own), so it may return a few milliseconds after wait.
    struct TResult;
    static TResult Acquire(const std::string& path, TWait wait);

    static std::string LockPathOf(const std::string& path) { return path + ".lock"; }

private:
    explicit TFileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct TFileLock::TResult {
    std::optional<TFileLock> lock;
    TRefusal refusal = TRefusal::CannotOpen;
    // For the message: the lock file's path and, for CannotOpen, the system's reason.
    std::string detail;
};

}  // namespace halvik
