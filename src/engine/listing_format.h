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

// Facts of the machine listings (MLSD, MLST), as bits of a selection.
enum TFact : unsigned {
    factType = 1u,
    factSize = 2u,
    factModify = 4u,
    factPerm = 8u,
    factUnique = 16u,
    factAll = 31u,
};

// "type*;size*;..." : every fact the server knows, those selected marked with "*" (FEAT), or
// only the selected ones, unmarked (the reply to OPTS MLST).
std::string FactNames(unsigned selected, bool listAll);
// The facts named in an OPTS MLST argument ("type;size;"); unknown names are ignored, as the
// extension asks.
unsigned ParseFactNames(std::string_view text);
// yyyymmddhhmmss of a time in seconds since 1970, in UTC.
std::string FormatModifyFact(std::int64_t utcSeconds);
// What a client may do with an entry when nobody judges rights: a file "adfrw" (read-only:
// "r"), a folder "cdeflmp" (read-only: "el").
std::string PlainPermFact(const TSearchRec& entry);
// "fact=value;..." for the entry: type is "cdir" for ".", "pdir" for "..", else "dir" or
// "file"; size only for files; perm as given.
std::string FormatFacts(const TSearchRec& entry, std::string_view perm, unsigned selected);
// One MLSD line: the facts, a space, the name, CR LF. Empty for an entry LIST leaves out.
std::string FormatFactsLine(const TSearchRec& entry, std::string_view perm, unsigned selected);

// The decimal text of value with "0" in front up to width characters; never shortened.
std::string ZeroPad(std::uint16_t value, int width);
// yyyymmddhhnnss.zzz, 18 characters, no conversion of its own.
std::string FormatUtcStamp(TDateTime value);
TDateTime LocalToUtc(TDateTime value);
// The MDTM stamp of an entry, yyyymmddhhnnss.000: its last write in UTC, to the second as the
// host keeps it (the same second MLSD's modify fact gives).
std::string FormatMdtmStamp(const TSearchRec& entry);
// The MDTM stamp of a file (FormatMdtmStamp). Throws std::invalid_argument when the
// file has no time (missing, or a directory).
std::string FileUtcStamp(const TFileSystem& fs, std::string_view path);

}  // namespace halvik
