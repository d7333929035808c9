#include "platform/disk_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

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
    return object;
}

class TFileStream : public TStream {
public:
    TFileStream(int fd, std::string shown) : fd_(fd), shown_(std::move(shown)) {}
    ~TFileStream() override { ::close(fd_); }
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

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

    std::int64_t Size() const override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    }

    int Handle() const override { return fd_; }

private:
    int fd_;
    std::string shown_;
};

// Closes the descriptor and throws the reason.
[[noreturn]] void Fail(int fd, std::string_view reason) {
    ::close(fd);
    throw EFileError(std::string(reason));
}

}  // namespace

std::optional<THostObject> TDiskFiles::Examine(const std::string& path, TLinks links) const {
    struct stat st {};
    const int result =
        links == TLinks::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (result != 0) {
        return std::nullopt;
    }
    return ObjectOf(st);
}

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
            found(entry->d_name, ObjectOf(st));
        }
    }
    ::closedir(dir);
}

bool TDiskFiles::Unlink(const std::string& path) {
    return ::unlink(path.c_str()) == 0;  // refuses folders itself
}

bool TDiskFiles::Rename(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Only the permission bits travel: set-user and set-group bits are what a write by anyone but
// root clears from the old file too. The owner can be carried only by root; anyone else's
// uploads are its own files either way, so a refusal there changes nothing and is let be.
bool TDiskFiles::Replace(const std::string& from, const std::string& to) {
    struct stat old {};
    if (::stat(to.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode)) {
            return false;
        }
        struct stat made {};
        if (::lstat(from.c_str(), &made) != 0 || !S_ISREG(made.st_mode)) {
            return false;
        }
        if (made.st_uid != old.st_uid || made.st_gid != old.st_gid) {
            [[maybe_unused]] const int ignored = ::lchown(from.c_str(), old.st_uid, old.st_gid);
        }
        ::chmod(from.c_str(), old.st_mode & 0777);
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::optional<std::int64_t> TDiskFiles::FreeSpace(const std::string& folder) const {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

bool TDiskFiles::MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool TDiskFiles::RemoveFolder(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

std::unique_ptr<TStream> TDiskFiles::Open(const std::string& path, TOpenMode mode,
                                          const std::string& shown) {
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
        case TOpenMode::CreateNew:
            flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
            break;
    }
    const int fd = ::open(path.c_str(), flags, 0666);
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
