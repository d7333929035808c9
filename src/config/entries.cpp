/*
 * Converts the config entries between text and parts: access rights, links and bans. Rights are
 * read from the fixed-length tail of an entry, so the bar before them is located by counting from
 * the end, and earlier text may hold bars of its own. The View functions do the checking and
 * return views that live only as long as the entry's text; the Parse functions copy their results
 * into owned strings.
 */
#include "config/entries.h"

#include <algorithm>

#include "platform/ascii.h"

namespace halvik {

namespace {

constexpr std::size_t kSeparatorAt = TRightsField::kLength + 1;  // counted from the end

}  // namespace

std::string_view RightCaption(TRight right) {
    static constexpr std::string_view kCaptions[] = {
        "Download",
        "Upload",
        "No Access",
        "Delete",
        "Create",
        "Remove",
        "Rename Files",
        "Rename Directories",
        "Sub Directory Include",
        "Virtual Link",
    };
    // Enumerators start at 1, so Download reads index 0; the captions must keep the enum's order.
    return kCaptions[static_cast<std::size_t>(right) - 1];
}

TRightsField::TRightsField() {
    chars_.fill('_');
}

std::optional<TRightsField> TRightsField::OfEntry(std::string_view entry) {
    if (entry.size() < kLength) {
        return std::nullopt;
    }
    TRightsField field;
    // The characters are copied unchecked, so unknown ones survive in Text() until Set overwrites
    // them.
    std::copy_n(entry.end() - kLength, kLength, field.chars_.begin());
    return field;
}

char TRightsField::Letter(TRight right) {
    return kLetters[static_cast<std::size_t>(right) - 1];
}

bool TRightsField::Has(TRight right) const {
    return UpperAscii(chars_[static_cast<std::size_t>(right) - 1]) == Letter(right);
}

void TRightsField::Set(TRight right, bool granted) {
    chars_[static_cast<std::size_t>(right) - 1] = granted ? Letter(right) : '_';
}

std::optional<TAccessEntryView> ViewAccessEntry(std::string_view entry) {
    // The size test comes first because the unsigned subtraction would wrap on a shorter entry. It
    // also guarantees the 11 characters that the dereference of OfEntry below relies on.
    if (entry.size() < kSeparatorAt || entry[entry.size() - kSeparatorAt] != '|') {
        return std::nullopt;
    }
    return TAccessEntryView{entry.substr(0, entry.size() - kSeparatorAt),
                            *TRightsField::OfEntry(entry)};
}

std::optional<TAccessEntry> ParseAccessEntry(std::string_view entry) {
    const auto view = ViewAccessEntry(entry);
    if (!view) {
        return std::nullopt;
    }
    return TAccessEntry{std::string(view->directory), view->rights};
}

std::string MakeAccessEntry(std::string_view directory, const TRightsField& rights) {
    return std::string(directory) + "|" + rights.Text();
}

std::optional<TLinkEntryView> ViewLinkEntry(std::string_view entry) {
    if (entry.size() < kSeparatorAt || entry[entry.size() - kSeparatorAt] != '|') {
        return std::nullopt;
    }
    const std::size_t last = entry.size() - kSeparatorAt;
    const std::size_t first = entry.find('|');
    // For "/srv|pub|DU_________", last is 8 and first is 4, giving the name "pub". A single bar
    // makes first equal last, and adjacent bars differ by 1; both are rejected.
    if (first >= last || last - first < 2) {
        return std::nullopt;
    }
    return TLinkEntryView{entry.substr(0, first), entry.substr(first + 1, last - first - 1),
                          *TRightsField::OfEntry(entry)};
}

std::optional<TLinkEntry> ParseLinkEntry(std::string_view entry) {
    const auto view = ViewLinkEntry(entry);
    if (!view) {
        return std::nullopt;
    }
    return TLinkEntry{std::string(view->target), std::string(view->name), view->rights};
}

std::string MakeLinkEntry(std::string_view target, std::string_view name,
                          const TRightsField& rights) {
    // The target must hold no bar, since reading splits at the first one: "/a|b" with name "n"
    // comes back as "/a" and "b|n".
    return std::string(target) + "|" + std::string(name) + "|" + rights.Text();
}

bool IsLinkEntry(std::string_view entry) {
    const auto field = TRightsField::OfEntry(entry);
    return field && field->Has(TRight::VirtualLink);
}

std::string EntryDirectory(std::string_view entry) {
    const std::size_t bar = IsLinkEntry(entry) ? entry.find('|') : entry.rfind('|');
    return std::string(entry.substr(0, bar));
}

TBanEntry ParseBanEntry(std::string_view entry) {
    TBanEntry ban;
    if (!entry.empty()) {
        ban.kind = entry.front();
    }
    if (entry.size() > 2) {
        // Tested before the colon, so an IPv6 range keeps its prefix length instead of being cut.
        if (entry.find('/', 2) != std::string_view::npos) {
            ban.match = TBanMatch::Range;
            ban.address = std::string(entry.substr(2));
            return ban;
        }
        const bool ipv6 = entry.find(':', 2) != std::string_view::npos;
        ban.address =
            std::string(entry.substr(2, ipv6 ? kBanIPv6AddressLength : kBanAddressLength));
    }
    return ban;
}

std::string MakeBanEntry(char kind, std::string_view address) {
    return std::string(1, kind) + "," + std::string(address);
}

}  // namespace halvik
