#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace halvik {

// One Unix-style listing line (with CR LF) for a search entry, or "" for an entry that is left
// out (hidden or volume label). The time is shown when the entry's year is currentYear.
std::string FormatListingLine(const TSearchRec& entry, int currentYear);

// The decimal text of value with "0" in front up to width characters; never shortened.
std::string ZeroPad(std::uint16_t value, int width);
// yyyymmddhhnnss.zzz, 18 characters, no conversion of its own.
std::string FormatUtcStamp(TDateTime value);
TDateTime LocalToUtc(TDateTime value);
// The MDTM stamp of a file: its last-write time in UTC. Throws std::invalid_argument when the
// file has no time (missing, or a directory).
std::string FileUtcStamp(const TFileSystem& fs, std::string_view path);

}  // namespace halvik
