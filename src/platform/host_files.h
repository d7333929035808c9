#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/stream.h"

namespace halvik {

class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TOpenMode {
    Read,             // read only; others may read and write
    ReadWriteShared,  // existing file, read and write; others may read but not write
    WriteExisting,    // existing file, write; others may read but not write
    Create,           // create or truncate; nobody else may write
};

// What the host says of one object.
struct THostObject {
    bool folder = false;
    std::int64_t size = 0;
    bool writable = true;       // the owner may write it (a file without is read-only)
    std::int64_t modified = 0;  // last write, seconds since 1970 (UTC)
    std::uint64_t device = 0;   // device and inode: equal for two names of one object
    std::uint64_t inode = 0;
    bool link = false;  // examined with TLinks::Ignore: a symbolic link
};

// What a folder's names are known by: two equal stamps of one folder path, the second taken
// later, promise that its names have not changed between them.
struct TFolderStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedNs = 0;  // the host's clock readings (or counts) at the last changes
    std::int64_t changedNs = 0;
    bool operator==(const TFolderStamp&) const = default;
};

enum class TLinks { Follow, Ignore };

// The reason a second writer is turned away.
inline constexpr std::string_view kFileInUse =
    "The process cannot access the file because it is being used by another process.";

// The host's objects by host path ('/'-separated, absolute). TFileSystem speaks drive form over
// one of these: the disk in the program (TDiskFiles), a tree held in memory (TMemoryFiles) where a
// harness wants a site it can put back cheaply. Only TFileSystem calls it; it never sees drive
// form, case rules or wildcards.
class THostFiles {
public:
    virtual ~THostFiles() = default;

    // The object at path; with TLinks::Ignore a link itself, with TLinks::Follow what it names
    // (nothing for a dangling one).
    virtual std::optional<THostObject> Examine(const std::string& path, TLinks links) const = 0;
    // Calls visit with every name in folder, "." and ".." included, in the host's order, until
    // visit returns false; false when the folder cannot be read.
    virtual bool VisitNames(const std::string& folder,
                            const std::function<bool(std::string_view)>& visit) const = 0;
    // The stamp of the folder at path (links followed); nothing when it is no folder, or when
    // the host cannot promise that any change of its names from now on gives another stamp
    // (on a disk: a folder changed so lately that its next change may carry the same time).
    virtual std::optional<TFolderStamp> SettledStamp(const std::string& folder) const = 0;
    // The text of the symbolic link at path; nothing for anything else.
    virtual std::optional<std::string> ReadLink(const std::string& path) const = 0;
    // Calls found with every name in folder (with "." and "..") that wanted accepts and its
    // object, links followed (link telling whether the name itself is one); a name whose object
    // cannot be examined is left out. In the host's order; nothing when the folder cannot be
    // read.
    virtual void List(
        const std::string& folder, const std::function<bool(std::string_view)>& wanted,
        const std::function<void(std::string_view, const THostObject&)>& found) const = 0;

    // The changes below touch the last name of a path itself, never what a link there names.
    // Links on the way are followed in the first linksUpTo bytes of the path (a folder's path)
    // and nowhere after: a link met below them fails the change.
    // Removes a file (never a folder); false when it cannot.
    virtual bool Unlink(const std::string& path, std::size_t linksUpTo = std::string::npos) = 0;
    // Moves from to to, refusing when to exists; linksUpTo for each path.
    virtual bool Rename(const std::string& from, const std::string& to,
                        std::size_t fromLinksUpTo = std::string::npos,
                        std::size_t toLinksUpTo = std::string::npos) = 0;
    virtual bool MakeFolder(const std::string& path, std::size_t linksUpTo = std::string::npos) = 0;
    // Only an empty folder.
    virtual bool RemoveFolder(const std::string& path,
                              std::size_t linksUpTo = std::string::npos) = 0;
    // Opens the file at path in mode: a writer keeps other writers out, never readers; Create
    // cuts a file that holds something. Links are followed in the first linksUpTo bytes of path
    // (a folder's path) and nowhere after: a link met below them fails the open, whatever a
    // writer would have made. Throws EFileError whose text is the reason alone (the system's
    // error text). Its stream names the file as shown in its own errors.
    virtual std::unique_ptr<TStream> Open(const std::string& path, TOpenMode mode,
                                          const std::string& shown,
                                          std::size_t linksUpTo = std::string::npos) = 0;
};

}  // namespace halvik
