#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/host_files.h"
#include "platform/name_index.h"
#include "platform/stream.h"

namespace halvik {

// Attribute bits of a directory entry, as the drive-form world knows them.
enum TFileAttr : unsigned {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faAnyFile = 0x3F,
};

// Local wall-clock time of a last write, seconds rounded down to even as the packed form keeps
// (milliseconds always 0).
using TFileTime = TDateTimeParts;

struct TSearchRec {
    std::string Name;
    std::int64_t Size = 0;  // 0 for directories
    unsigned Attr = 0;
    TFileTime Time;
    // For machine listings: the last write in whole seconds since 1970 (UTC), and the host
    // object's identity (device and inode), equal for two names of one object.
    std::int64_t ModifiedUtc = 0;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    // Found by a search with wildcards: the name is a link on the host (the rest describes what
    // it leads to).
    bool Link = false;
};

// Where a drive-form path leads once the host's links on its way are followed.
enum class TPlaceKind {
    Named,      // the way meets no link: the object is where the path says
    Elsewhere,  // links lead to path
    Nowhere,    // links lead out of every drive, loop, or cannot be read
};
struct TRealPlace {
    TPlaceKind kind = TPlaceKind::Named;
    std::string path;  // Elsewhere: the drive-form path the links lead to
};

// Drive-form paths (C:\FTP\PUB\) on the host. Drive letters map to host folders through the
// "Drives" section of config.ini (C: is "/" unless mapped; other unmapped letters do not exist).
// Path texts are normalised as the drive-form world does ("." dropped, ".." removes the
// segment before it, never above the drive root); a component that does not exist exactly is
// looked up case-insensitively in its folder. The objects are those of a THostFiles: the disk
// unless another is given.
class TFileSystem {
public:
    TFileSystem();
    explicit TFileSystem(std::shared_ptr<THostFiles> host);

    // Replaces the drive map: letter (upper case) -> host folder.
    void SetDrives(std::map<char, std::string> drives);
    const std::map<char, std::string>& Drives() const { return drives_; }

    // The host path for a drive-form path, or nothing when the drive does not exist.
    std::optional<std::string> HostPath(std::string_view drivePath) const;
    // The drive-form path spelled as the host objects it names are: the drive letter upper-cased,
    // "." and ".." applied, every component that exists in the spelling HostPath finds on disk,
    // the rest as given, a trailing backslash kept. It names the object HostPath finds, and no
    // other should a name that differs only in letter case appear beside it. Any other text
    // comes back as it is.
    std::string DiskSpelling(std::string_view drivePath) const;
    // Equal for two paths exactly when they name one host object, and a path lies inside a
    // folder exactly when the folder's key (ending in a backslash) begins its key: DiskSpelling
    // with the components that do not exist (and every component of a drive that does not
    // exist) upper-cased, so what is not on disk compares without regard to case while two
    // folders that differ only in case stay two.
    std::string ObjectKey(std::string_view drivePath) const;
    // The drive-form path of a host folder, through the longest matching drive root.
    std::optional<std::string> DrivePath(std::string_view hostPath) const;
    // Where the object drivePath names lies: every host link on the way followed, and with
    // TLinks::Follow its last name's too (a command that reads or writes the object), with
    // TLinks::Ignore not (one that removes, renames or makes the name itself). Elsewhere's path
    // is spelled as on disk as far as it exists (the rest as the links and the path give it),
    // keeps a trailing backslash, and is found through the path's own drive when its root (its
    // own links followed) holds it, else through the drive whose root holds it most closely:
    // as the texts of access entries tell drives apart, a place stays on the drive it was
    // named on where it can.
    // A path that is not in drive form meets no link.
    TRealPlace RealPlace(std::string_view drivePath, TLinks last) const;

    // Entries matching pattern (wildcards * and ? in its last component), admitted by the
    // attribute mask as a directory search does (hidden, system and directory entries only when
    // asked for), sorted by name case-insensitively with "." and ".." first.
    std::vector<TSearchRec> Search(std::string_view pattern, unsigned attrMask) const;

    // The entry path names, its last component a name even when it holds * or ?: the one object
    // a command of one exact name means (RFC 3659). Nothing when there is none, and for a
    // drive root or a path that ends in a separator.
    std::optional<TSearchRec> Entry(std::string_view path) const;
    // A non-directory entry matches path (dates of any year count).
    bool FileFound(std::string_view path) const;
    // Size of the first file entry matching path (hidden and system included), or -1.
    std::int64_t FindFileSize(std::string_view path) const;
    // A search admitting directories and plain files, but not hidden or system entries, finds
    // something.
    bool DirectoryFound(std::string_view path) const;
    // Whether path names a folder (links followed).
    bool FolderFound(std::string_view path) const;
    // The local last-write time of the file named by path, or nothing for a missing file or a
    // directory. A path ending in a separator names "." of that folder, which is a directory.
    std::optional<TFileTime> FileAge(std::string_view path) const;

    // Refuses directories and read-only files. DeleteFile, RenameFile and RemoveDir touch the
    // last name itself and, as Open, follow no link below the drive's root: a path judged where
    // it lies changes what was judged or nothing. CreateDir follows links on the way.
    bool DeleteFile(std::string_view path) const;
    bool RenameFile(std::string_view from, std::string_view to) const;
    bool CreateDir(std::string_view path) const;
    bool RemoveDir(std::string_view path) const;
    // Throws EFileError with the reason ("Cannot open file "%s". %s"). Links are followed in
    // the drive's root and nowhere below it: a path whose objects were judged where they lie
    // (RealPlace) opens what was judged, or fails should a link have been put on its way since.
    std::unique_ptr<TStream> Open(std::string_view path, TOpenMode mode) const;
    // A name "FTP" + hex digits in folder (drive form) that no entry uses yet; creates nothing.
    std::string UniqueName(std::string_view folder);

private:
    // A drive-form path as the host finds it: the drive's host folder and the components, each
    // that exists spelled as on disk (the exact name first, else one that differs only in
    // letter case), from the first missing one on as given.
    struct TResolved {
        char drive = 'C';
        std::string root;
        // When every component exists as given: the normalized path (drive letter upper-cased,
        // so its own spelling and key) and its host path; names is left empty then.
        struct TWhole {
            std::string normal;
            std::string host;
        };
        std::optional<TWhole> whole;
        std::vector<std::string> names;
        std::size_t existing = 0;  // the first names that exist
        bool trailingSeparator = false;
    };
    std::optional<TResolved> Resolve(std::string_view drivePath) const;
    // The host path of what was resolved; room: the length of the drive path, to reserve.
    static std::string HostPathOf(TResolved resolved, std::size_t room);
    // The host path of drivePath and the length of its drive's root in it.
    struct THostPlace {
        std::string path;
        std::size_t root = 0;
    };
    std::optional<THostPlace> HostPlace(std::string_view drivePath) const;
    // The host path prefix followed by the names in order, each link met followed (the last
    // name's only with TLinks::Follow), ".." taken from the place reached; nothing when the
    // links nest past the host's limit or one cannot be read. metLink tells whether one was.
    std::optional<std::string> FollowLinks(std::string prefix, std::vector<std::string> names,
                                           TLinks last, bool& metLink) const;
    // The name in the host folder that is name exactly or, failing that, is name without regard
    // to case.
    std::optional<std::string> FindName(const std::string& hostFolder, std::string_view name) const;
    // The name in the host folder that is name without regard to case, for a name known not to
    // be there exactly.
    std::optional<std::string> FindNameOtherCase(const std::string& hostFolder,
                                                 std::string_view name) const;
    // The entry of the host folder named name exactly or, failing that, without regard to case.
    std::optional<TSearchRec> EntryIn(const std::string& hostFolder, std::string_view name) const;

    std::shared_ptr<THostFiles> host_;  // never null
    mutable TFolderNameIndex otherCase_;
    std::map<char, std::string> drives_;
    unsigned uniqueCounter_;
};

// Minutes to add to local time to get UTC, for the zone's offset in force now.
int TimeZoneBias();

// "*" and "?" matching as the directory search does, case-insensitively; "*.*" matches all.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The drive-form text with "." segments dropped and ".." applied, never above the drive root.
std::string NormalizeDrivePath(std::string_view path);
// Whether NormalizeDrivePath gives path back as it is, told without a copy. True for the paths
// it cannot change (stored entries, built paths, text not in drive form); false may also mean
// only that the text needs the full walk to tell.
bool NormalizesToItself(std::string_view path);

}  // namespace halvik
