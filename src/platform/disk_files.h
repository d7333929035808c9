#pragma once

#include "platform/host_files.h"

namespace halvik {

// Whether a folder whose last modification and status change the host stamped at modifiedNs
// and changedNs (nanoseconds since 1970) is settled when its clock reads nowNs: so long past
// that a later change must carry another stamp. A host stamps changes with a coarse clock (a
// scheduler tick, or whole seconds, or two on FAT), so two changes within one tick look alike;
// a stamp without a fraction of a second may come from a whole-second clock and waits longer.
// A stamp ahead of now (a clock set back) is never settled.
bool StampSettled(std::int64_t modifiedNs, std::int64_t changedNs, std::int64_t nowNs);

// The host's own file system: what the program serves.
class TDiskFiles final : public THostFiles {
public:
    std::optional<THostObject> Examine(const std::string& path, TLinks links) const override;
    std::optional<TFolderStamp> SettledStamp(const std::string& folder) const override;
    std::optional<std::string> ReadLink(const std::string& path) const override;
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
    std::unique_ptr<TStream> Open(const std::string& path, TOpenMode mode, const std::string& shown,
                                  std::size_t linksUpTo = std::string::npos) override;
};

}  // namespace halvik
