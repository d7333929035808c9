#pragma once

#include "platform/ini_file.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvik {

// Lists kept as prefix + 0, 1, 2, ... (ban entries, access entries, links). Every reader stops at
// the first key that is missing or empty, so an entry after a gap is never seen.

std::string NumberedKey(std::string_view prefix, std::size_t index);

// The entries up to the first missing or empty key.
std::vector<std::string> ReadNumberedList(const TIniFile& ini, std::string_view section,
                                          std::string_view prefix);

// The first index whose key is missing or empty: where an entry is appended.
std::size_t FirstFreeIndex(const TIniFile& ini, std::string_view section, std::string_view prefix);

// Deletes prefix + 0, 1, ... up to the first missing or empty key; entries after a gap stay.
void DeleteNumberedList(TIniFile& ini, std::string_view section, std::string_view prefix);

// Writes the entries as prefix + 0, 1, ... in order. Empty entries are left out, since one would
// end the list for every reader and hide the entries after it.
void WriteNumberedList(TIniFile& ini, std::string_view section, std::string_view prefix,
                       const std::vector<std::string>& entries);

}  // namespace halvik
