#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvik {

// Where an upload writes until it has succeeded ("UploadMode").
enum class TUploadMode {
    // In the target itself: a cut upload leaves what had arrived there.
    InPlace = 0,
    // Under a temporary name in the target's folder, renamed over the target at its 226; any
    // failure removes it, the target untouched.
    Atomic = 1,
    // As Atomic, but a cut upload keeps its file (the partial) for a REST+STOR or APPE of the
    // same target by the same account, which continues it.
    Resumable = 2,
};

// The mode a setting's number names; nothing for any other number.
std::optional<TUploadMode> UploadModeOf(int value);

// The reserved name's tail of the partial an account's resumable upload to a file named name
// leaves: "p" and 32 hex digits of SHA-256 over both upper-cased, so the same account finds it
// again whatever letter case it gives either in, and no other account does.
std::string PartialTag(std::string_view account, std::string_view name);
// The reserved name's tail of one atomic upload: "u" and 16 random hex digits.
std::string TemporaryTag();

}  // namespace halvik
