#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/host_files.h"

namespace halvik {

// Folders and files held in memory, for harnesses and tests that want a tree they can put back
// at once: the host root "/" is an empty folder to start with. Behaves as the disk does for a
// user who is not root, with these differences: there are no links, every object belongs to one
// device, and an object's last write is the time set when it was made or cut (SetTime), not the
// time of each write; a folder's stamp is a count of the tree's changes, settled at once. Runs on
// one thread.
class TMemoryFiles final : public THostFiles {
public:
    TMemoryFiles();

    // Makes the folder at path and every one above it.
    void AddFolder(const std::string& path);
    // Makes (or replaces) the file at path with content, and the folders above it. Throws
    // std::invalid_argument when path names a folder.
    void AddFile(const std::string& path, std::string_view content, bool writable = true);
    // The time (seconds since 1970, UTC) objects made or cut from now on carry.
    void SetTime(std::int64_t modified) { time_ = modified; }

    // Remembers the tree as it is now; Changed says whether anything has been written since
    // (a write being an open for writing, whatever followed, or an Add), and Revert puts the
    // tree back as remembered. Streams open before Revert go on with the objects they opened.
    void Keep();
    bool Changed() const { return !touched_.empty(); }
    void Revert();

    std::optional<THostObject> Examine(const std::string& path, TLinks links) const override;
    std::optional<TFolderStamp> SettledStamp(const std::string& folder) const override;
    std::optional<std::string> ReadLink(const std::string&) const override { return {}; }
    bool VisitNames(const std::string& folder,
                    const std::function<bool(std::string_view)>& visit) const override;
    void List(
        const std::string& folder, const std::function<bool(std::string_view)>& wanted,
        const std::function<void(std::string_view, const THostObject&)>& found) const override;
    bool Unlink(const std::string& path, std::size_t linksUpTo = std::string::npos) override;
    bool Rename(const std::string& from, const std::string& to,
                std::size_t fromLinksUpTo = std::string::npos,
                std::size_t toLinksUpTo = std::string::npos) override;
    bool MakeFolder(const std::string& path, std::size_t linksUpTo = std::string::npos) override;
    bool RemoveFolder(const std::string& path, std::size_t linksUpTo = std::string::npos) override;
    // There are no links to meet.
    std::unique_ptr<TStream> Open(const std::string& path, TOpenMode mode, const std::string& shown,
                                  std::size_t linksUpTo = std::string::npos) override;

private:
    struct TObject {
        bool folder = false;
        bool writable = true;
        std::int64_t modified = 0;
        std::uint64_t inode = 0;
        std::string bytes;
        int writers = 0;  // open streams that write
    };
    class TFileStream;

    // Keys are paths with "." and ".." applied and no empty component: "/", "/a", "/a/b".
    using TTree = std::map<std::string, std::shared_ptr<TObject>, std::less<>>;

    const TObject* Find(std::string_view key) const;
    bool IsFolder(std::string_view key) const;
    bool HasChildren(const std::string& key) const;
    std::shared_ptr<TObject> Made(bool folder);
    static THostObject HostObjectOf(const TObject& object);
    // Calls visit with the name and object of every entry of the folder at key, "." and ".."
    // first, until it returns false.
    template <class Visit>
    bool ForEachEntry(std::string_view folder, Visit visit) const;

    // Remembers that the object at key (or its absence) may differ from the kept tree's.
    void Touch(const std::string& key);

    TTree tree_;
    TTree kept_;
    // The keys written since Keep: Revert puts back only these.
    std::set<std::string, std::less<>> touched_;
    std::int64_t time_ = 0;
    std::uint64_t nextInode_ = 1;
    // Counts every change of the tree (Revert's included), which every folder's stamp carries:
    // a change anywhere is taken for a change of every folder's names.
    std::int64_t changes_ = 0;
};

}  // namespace halvik
