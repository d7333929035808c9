#pragma once

#include "platform/host_files.h"

namespace halvik {

// The host's own file system: what the program serves.
class TDiskFiles final : public THostFiles {
public:
    std::optional<THostObject> Examine(const std::string& path, TLinks links) const override;
    bool VisitNames(const std::string& folder,
                    const std::function<bool(std::string_view)>& visit) const override;
    void List(
        const std::string& folder, const std::function<bool(std::string_view)>& wanted,
        const std::function<void(std::string_view, const THostObject&)>& found) const override;
    bool Unlink(const std::string& path) override;
    bool Rename(const std::string& from, const std::string& to) override;
    bool Replace(const std::string& from, const std::string& to) override;
    std::optional<std::int64_t> FreeSpace(const std::string& folder) const override;
    bool MakeFolder(const std::string& path) override;
    bool RemoveFolder(const std::string& path) override;
    std::unique_ptr<TStream> Open(const std::string& path, TOpenMode mode,
                                  const std::string& shown) override;
};

}  // namespace halvik
