/*
 * Keeps a list of strings in an ini section under numbered keys that start at 0, with no count
 * stored beside them. The first missing or empty key is the only end mark, and reading, finding
 * the append position and deleting walk up to it in the same way.
 */
#include "config/numbered_list.h"

namespace halvik {

std::string NumberedKey(std::string_view prefix, std::size_t index) {
    return std::string(prefix) + std::to_string(index);
}

std::vector<std::string> ReadNumberedList(const TIniFile& ini, std::string_view section,
                                          std::string_view prefix) {
    std::vector<std::string> entries;
    for (std::size_t n = 0;; ++n) {
        std::string entry = ini.ReadString(section, NumberedKey(prefix, n), "");
        if (entry.empty()) {
            return entries;
        }
        entries.push_back(std::move(entry));
    }
}

std::size_t FirstFreeIndex(const TIniFile& ini, std::string_view section, std::string_view prefix) {
    std::size_t n = 0;
    while (!ini.ReadString(section, NumberedKey(prefix, n), "").empty()) {
        ++n;
    }
    return n;
}

void DeleteNumberedList(TIniFile& ini, std::string_view section, std::string_view prefix) {
    for (std::size_t n = 0;; ++n) {
        const std::string key = NumberedKey(prefix, n);
        if (ini.ReadString(section, key, "").empty()) {
            return;
        }
        ini.DeleteKey(section, key);
    }
}

// Deletes nothing: writing one entry over a list of three leaves the old 1 and 2 readable, so call
// DeleteNumberedList first to replace a list.
void WriteNumberedList(TIniFile& ini, std::string_view section, std::string_view prefix,
                       const std::vector<std::string>& entries) {
    std::size_t n = 0;
    for (const std::string& entry : entries) {
        if (!entry.empty()) {
            // n advances only here, so "a", "", "b" land on 0 and 1.
            ini.WriteString(section, NumberedKey(prefix, n++), entry);
        }
    }
}

}  // namespace halvik
