/*
 * Answers case-blind name lookups from a short list of sorted folder indexes, most recently used
 * first. FindNoCase trusts an index only while the host gives the same stamp for the folder;
 * otherwise it drops the index and Read goes through the folder again. Read answers from the walk
 * itself and, on the way, builds an index that Keep stores if the folder is large enough and fits
 * the byte limit. bytes_ must stay the sum of Bytes() over the list, so each insertion and removal
 * adjusts it.
 */
#include "platform/name_index.h"

#include <algorithm>
#include <limits>

#include "platform/ascii.h"

namespace halvik {

namespace {

// The name that starts at offset in names, up to its zero byte.
std::string_view NameAt(const std::string& names, std::uint32_t offset) {
    const std::string_view rest = std::string_view(names).substr(offset);
    return rest.substr(0, rest.find('\0'));
}

// a against b as ASCII-folded bytes: below zero, zero or above.
int CompareFolded(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Compared as unsigned, so bytes from 128 up sort after ASCII whether or not char is
        // signed.
        const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // With the common part equal, the shorter name comes first: "ab" before "ABC".
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<std::string> TFolderNameIndex::FindNoCase(const THostFiles& host,
                                                        const std::string& folder,
                                                        std::string_view name) {
    const auto kept = std::find_if(recent_.begin(), recent_.end(),
                                   [&](const TIndex& index) { return index.folder == folder; });
    if (kept != recent_.end()) {
        if (const auto stamp = host.SettledStamp(folder); stamp && *stamp == kept->stamp) {
            // Moves the list node to the front without copying the index.
            recent_.splice(recent_.begin(), recent_, kept);
            return Look(recent_.front(), name);
        }
        bytes_ -= kept->Bytes();
        recent_.erase(kept);
    }
    return Read(host, folder, name);
}

std::optional<std::string> TFolderNameIndex::Look(const TIndex& index, std::string_view name) {
    // Finds the first of several equal names, which is the one the host listed first. For names
    // read as "b", "A", "a" the offsets are 0, 2, 4 and sorted is 2, 4, 0, so "a" finds offset 2,
    // "A".
    const auto at =
        std::lower_bound(index.sorted.begin(), index.sorted.end(), name,
                         [&](std::uint32_t offset, std::string_view wanted) {
                             return CompareFolded(NameAt(index.names, offset), wanted) < 0;
                         });
    if (at == index.sorted.end() || CompareFolded(NameAt(index.names, *at), name) != 0) {
        return std::nullopt;
    }
    return std::string(NameAt(index.names, *at));
}

std::optional<std::string> TFolderNameIndex::Read(const THostFiles& host, const std::string& folder,
                                                  std::string_view name) {
    ++reads_;
    // The stamp is taken before the names are read, so that a change while they are read
    // shows as another stamp at the next look.
    const auto stamp = host.SettledStamp(folder);
    std::optional<std::string> found;
    // Without a stamp nothing could show later that an index is out of date, so the walk just
    // stops at the first match.
    if (!stamp) {
        host.VisitNames(folder, [&](std::string_view entry) {
            if (EqualNoCase(entry, name)) {
                found = std::string(entry);
            }
            return !found;
        });
        return found;
    }
    TIndex index{folder, *stamp, {}, {}};
    bool fits = true;
    host.VisitNames(folder, [&](std::string_view entry) {
        if (!found && EqualNoCase(entry, name)) {
            found = std::string(entry);
        }
        // The second test keeps offsets within 32 bits; the subtraction on its right avoids an
        // overflow in the sum. Once fits is false it stays so.
        if (index.names.size() + entry.size() + 1 > limits_.bytes ||
            index.names.size() > std::numeric_limits<std::uint32_t>::max() - entry.size() - 1) {
            fits = false;
        }
        if (fits) {
            index.sorted.push_back(static_cast<std::uint32_t>(index.names.size()));
            index.names += entry;
            index.names += '\0';
        }
        // Goes on after a match while the index may still be kept, as it needs every name; once it
        // cannot be, the match ends the walk.
        return fits || !found;
    });
    // Bytes() also counts the folder's path and four bytes per offset, which the test in the walk
    // left out.
    if (fits && index.sorted.size() >= limits_.fromNames && index.Bytes() <= limits_.bytes) {
        // Names were appended in the host's order, so their offsets tell ties apart as read.
        std::sort(index.sorted.begin(), index.sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int byName = CompareFolded(NameAt(index.names, a), NameAt(index.names, b));
            return byName != 0 ? byName < 0 : a < b;
        });
        Keep(std::move(index));
    }
    return found;
}

void TFolderNameIndex::Keep(TIndex index) {
    // Measured before the move empties index.
    bytes_ += index.Bytes();
    recent_.push_front(std::move(index));
    // Drops from the back, the least recently used. Read passes only indexes within the byte
    // limit, so bytes alone never push out the new one.
    while (recent_.size() > limits_.folders || bytes_ > limits_.bytes) {
        bytes_ -= recent_.back().Bytes();
        recent_.pop_back();
    }
}

}  // namespace halvik
