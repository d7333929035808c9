#pragma once

#include <string>
#include <string_view>

namespace halvik::fuzz {

// A fresh folder below $TMPDIR (or /tmp) for the life of the process, removed on a normal exit;
// one left by a crash goes with the folder tools/fuzz runs in.
class TScratch {
public:
    explicit TScratch(std::string_view tag);
    ~TScratch();
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;

    // Ends without '/'.
    const std::string& Path() const { return path_; }
    std::string File(std::string_view relative) const;

private:
    std::string path_;
};

}  // namespace halvik::fuzz
