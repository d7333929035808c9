#include "platform/disk_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace halvik {

namespace {

THostObject ObjectOf(const struct stat& st) {
    THostObject object;
    object.folder = S_ISDIR(st.st_mode);
    object.size = object.folder ? 0 : static_cast<std::int64_t>(st.st_size);
    object.writable = (st.st_mode & S_IWUSR) != 0;
    object.modified = static_cast<std::int64_t>(st.st_mtime);
    object.device = static_cast<std::uint64_t>(st.st_dev);
    object.inode = static_cast<std::uint64_t>(st.st_ino);
    object.link = S_ISLNK(st.st_mode);
    return object;
}

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// Longer than any tick of a clock that stamps fractions of a second.
constexpr std::int64_t kSettleFine = kNsPerSecond;
// Longer than two ticks of a clock that stamps whole seconds, or even ones.
constexpr std::int64_t kSettleCoarse = 5 * kNsPerSecond;

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

bool Settled(std::int64_t stampNs, std::int64_t nowNs) {
    const std::int64_t settle = stampNs % kNsPerSecond == 0 ? kSettleCoarse : kSettleFine;
    return stampNs <= nowNs - settle;
}

// Copying is deleted because two streams holding one descriptor would close it twice.
class TFileStream : public TStream {
public:
    TFileStream(int fd, std::string shown) : fd_(fd), shown_(std::move(shown)) {}
    ~TFileStream() override { ::close(fd_); }
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // May return fewer bytes than asked for, and 0 at the end of the file, so a caller that needs
    // a full buffer has to loop. A signal that interrupts the call just restarts it.
    std::int64_t Read(void* buffer, std::int64_t count) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(count));
            if (n >= 0) {
                return n;
            }
            if (errno != EINTR) {
                throw EFileError("Read error on \"" + shown_ + "\". " + std::strerror(errno));
            }
        }
    }

    // The system may take part of a block at a time, so the loop goes on until the whole count is
    // written. When it throws, earlier parts may already be in the file.
    void Write(const void* buffer, std::int64_t count) override {
        const char* p = static_cast<const char*>(buffer);
        while (count > 0) {
            const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(count));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw EFileError(std::strerror(errno));
            }
            p += n;
            count -= n;
        }
    }

    std::int64_t Seek(std::int64_t offset) override {
        const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
        if (at < 0) {
            throw EFileError(std::strerror(errno));
        }
        return at;
    }

    // A failed query gives 0, the same as an empty file.
    std::int64_t Size() const override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    }

    int Handle() const override { return fd_; }

private:
    int fd_;
    std::string shown_;
};

// The folder that holds the last name of path, opened with links followed in the first
// linksUpTo bytes of path only (all but the last name when linksUpTo reaches past them): the
// folder there is opened as the host finds it, each name below it without following a link
// (O_DIRECTORY refuses a link on the way). Its descriptor and the last name; -1 with errno set
// when it cannot be opened.
int FolderBelow(const std::string& path, std::size_t linksUpTo, std::string& last) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        errno = ENOENT;
        return -1;
    }
    linksUpTo = std::min(linksUpTo, slash);
    const std::string top = linksUpTo == 0 ? std::string("/") : path.substr(0, linksUpTo);
    int folder = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string_view rest = std::string_view(path).substr(linksUpTo);
    const auto skipSlashes = [&rest] {
        while (!rest.empty() && rest.front() == '/') {
            rest.remove_prefix(1);
        }
    };
    skipSlashes();
    while (folder >= 0) {
        std::string name(rest.substr(0, rest.find('/')));
        rest.remove_prefix(name.size());
        skipSlashes();
        if (name.empty() || name == "." || name == "..") {
            ::close(folder);
            errno = ENOENT;  // host paths hold no such names; this one is no file's
            return -1;
        }
        if (rest.empty()) {
            last = std::move(name);
            return folder;
        }
        const int next =
            ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(folder);
        errno = error;
        folder = next;
    }
    return -1;
}

// Runs change on the folder holding path's last name (FolderBelow) and that name; false when
// the folder cannot be opened or change fails.
template <class Change>
bool ChangeBelow(const std::string& path, std::size_t linksUpTo, Change change) {
    std::string last;
    const int folder = FolderBelow(path, linksUpTo, last);
    if (folder < 0) {
        return false;
    }
    const bool done = change(folder, last.c_str());
    ::close(folder);
    return done;
}

// Opens path with flags, links followed only in its first linksUpTo bytes (and the last name's
// only when linksUpTo reaches past the whole path). -1 with errno set on failure.
int OpenBelow(const std::string& path, std::size_t linksUpTo, int flags) {
    if (linksUpTo >= path.size()) {
        return ::open(path.c_str(), flags, 0666);
    }
    std::string last;
    const int folder = FolderBelow(path, linksUpTo, last);
    if (folder < 0) {
        return -1;
    }
    const int fd = ::openat(folder, last.c_str(), flags | O_NOFOLLOW, 0666);
    const int error = errno;
    ::close(folder);
    errno = error;
    return fd;
}

// Closes the descriptor and throws the reason.
[[noreturn]] void Fail(int fd, std::string_view reason) {
    ::close(fd);
    throw EFileError(std::string(reason));
}

}  // namespace

// A link whose target is missing yields nothing with Follow but is found otherwise, since lstat
// describes the link itself.
std::optional<THostObject> TDiskFiles::Examine(const std::string& path, TLinks links) const {
    struct stat st {};
    const int result =
        links == TLinks::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (result != 0) {
        return std::nullopt;
    }
    return ObjectOf(st);
}

bool StampSettled(std::int64_t modifiedNs, std::int64_t changedNs, std::int64_t nowNs) {
    return Settled(modifiedNs, nowNs) && Settled(changedNs, nowNs);
}

std::optional<TFolderStamp> TDiskFiles::SettledStamp(const std::string& folder) const {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const TFolderStamp stamp{static_cast<std::uint64_t>(st.st_dev),
                             static_cast<std::uint64_t>(st.st_ino), Nanoseconds(st.st_mtim),
                             Nanoseconds(st.st_ctim)};
    if (!StampSettled(stamp.modifiedNs, stamp.changedNs, Nanoseconds(now))) {
        return std::nullopt;
    }
    return stamp;
}

std::optional<std::string> TDiskFiles::ReadLink(const std::string& path) const {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);  // it may have been cut: read it again with more room
    }
}

// False means the folder could not be opened; a visitor that stops early still gives true. Names
// include "." and "..", and the text passed in lasts only for that call, so a visitor must copy
// what it keeps.
bool TDiskFiles::VisitNames(const std::string& folder,
                            const std::function<bool(std::string_view)>& visit) const {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!visit(entry->d_name)) {
            break;
        }
    }
    ::closedir(dir);
    return true;
}

// Each entry is examined relative to the open folder: a whole path per entry walked the path
// from the root again for each of them, which was most of what a listing of 10,000 files cost.
void TDiskFiles::List(
    const std::string& folder, const std::function<bool(std::string_view)>& wanted,
    const std::function<void(std::string_view, const THostObject&)>& found) const {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!wanted(entry->d_name)) {
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0) {
            THostObject object = ObjectOf(st);
            struct stat own {};
            object.link = entry->d_type == DT_LNK ||
                          (entry->d_type == DT_UNKNOWN &&
                           ::fstatat(::dirfd(dir), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(own.st_mode));
            found(entry->d_name, object);
        }
    }
    ::closedir(dir);
}

bool TDiskFiles::Unlink(const std::string& path, std::size_t linksUpTo) {
    return ChangeBelow(path, linksUpTo, [](int folder, const char* name) {
        return ::unlinkat(folder, name, 0) == 0;  // refuses folders itself
    });
}

bool TDiskFiles::Rename(const std::string& from, const std::string& to, std::size_t fromLinksUpTo,
                        std::size_t toLinksUpTo) {
    return ChangeBelow(from, fromLinksUpTo, [&](int fromFolder, const char* fromName) {
        return ChangeBelow(to, toLinksUpTo, [&](int toFolder, const char* toName) {
            return ::renameat2(fromFolder, fromName, toFolder, toName, RENAME_NOREPLACE) == 0;
        });
    });
}

bool TDiskFiles::MakeFolder(const std::string& path, std::size_t linksUpTo) {
    return ChangeBelow(path, linksUpTo, [](int folder, const char* name) {
        return ::mkdirat(folder, name, 0777) == 0;
    });
}

bool TDiskFiles::RemoveFolder(const std::string& path, std::size_t linksUpTo) {
    return ChangeBelow(path, linksUpTo, [](int folder, const char* name) {
        return ::unlinkat(folder, name, AT_REMOVEDIR) == 0;
    });
}

std::unique_ptr<TStream> TDiskFiles::Open(const std::string& path, TOpenMode mode,
                                          const std::string& shown, std::size_t linksUpTo) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case TOpenMode::Read:
            flags |= O_RDONLY;
            break;
        case TOpenMode::ReadWriteShared:
            flags |= O_RDWR;
            break;
        case TOpenMode::WriteExisting:
            flags |= O_WRONLY;
            break;
        case TOpenMode::Create:
            flags |= O_WRONLY | O_CREAT;
            break;
    }
    const int fd = OpenBelow(path, linksUpTo, flags);
    if (fd < 0) {
        throw EFileError(std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        Fail(fd, std::strerror(EISDIR));
    }
    if (mode != TOpenMode::Read) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            Fail(fd, kFileInUse);
        }
        // Only a file with content is cut: on ext4 a truncate to zero, even of an empty file,
        // marks it "replaced by truncate", and its close then waits for the kernel to allocate
        // and start writing the whole upload back (a fraction of a second per GiB).
        if (mode == TOpenMode::Create && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
            Fail(fd, std::strerror(errno));
        }
    }
    return std::make_unique<TFileStream>(fd, shown);
}

}  // namespace halvik
