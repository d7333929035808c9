#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_files.h"

namespace halvik {

// Finds a name in a host folder without regard to ASCII case, for a name that is not there
// exactly: every command that names a missing object asks, and reading a folder of 200,000
// names for each took 90 ms of the one loop. The names of the few large folders asked last are
// kept folded and sorted while their stamp stands (THostFiles::SettledStamp), so a second miss
// there costs a stat and a binary search; a folder whose stamp the host cannot vouch for, a
// small one, and one too large to keep are read each time, as before.
class TFolderNameIndex {
public:
    struct TLimits {
        std::size_t folders = 8;  // kept at once, the least recently asked dropped
        std::size_t bytes = std::size_t{64} << 20;  // of names and their order, all folders
        std::size_t fromNames = 256;  // smaller folders are read each time, and push none out
    };

    TFolderNameIndex() = default;
    explicit TFolderNameIndex(TLimits limits) : limits_(limits) {}

    // The first name in the host's order in folder (a host path) that equals name without
    // regard to ASCII case, as reading the folder finds it now.
    std::optional<std::string> FindNoCase(const THostFiles& host, const std::string& folder,
                                          std::string_view name);

    // How often a folder was read to answer: for the tests of what is kept.
    std::size_t FolderReads() const { return reads_; }

private:
    struct TIndex {
        std::string folder;
        TFolderStamp stamp;
        std::string names;                  // each followed by a zero byte, in the host's order
        std::vector<std::uint32_t> sorted;  // offsets of the names, folded order, ties as read
        std::size_t Bytes() const {
            return folder.size() + names.size() + sorted.size() * sizeof(std::uint32_t);
        }
    };

    static std::optional<std::string> Look(const TIndex& index, std::string_view name);
    // Reads the folder for name, keeping its index when the folder qualifies.
    std::optional<std::string> Read(const THostFiles& host, const std::string& folder,
                                    std::string_view name);
    void Keep(TIndex index);

    TLimits limits_;
    std::list<TIndex> recent_;  // the most recently asked first
    std::size_t bytes_ = 0;
    std::size_t reads_ = 0;
};

}  // namespace halvik
