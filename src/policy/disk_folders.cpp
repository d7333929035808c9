/*
 * Tells whether a path names an existing host directory; unmapped paths and lookup errors give
 * false.
 */
#include "policy/disk_folders.h"

#include <filesystem>
#include <system_error>

namespace halvik {

bool FolderOnDisk(const TFileSystem& fs, std::string_view path) {
    const auto host = fs.HostPath(path);
    std::error_code ec;
    return host && std::filesystem::is_directory(*host, ec);
}

}  // namespace halvik
