#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvik {

// The text forms stored in the INI files, parsed in one place. Every parser takes any text: an
// entry that does not have its form is reported as absent (nothing), never as an error, so a
// hand-edited file can neither crash nor stop the server.

// Positions 1 to 10 of a RightsField; position 11 is always "_".
enum class TRight {
    Download = 1,
    Upload,
    NoAccess,
    Delete,
    MakeDir,
    RemoveDir,
    RenameFiles,
    RenameDirs,
    SubDirs,
    VirtualLink,
};

// The caption of a right in the user setup dialog ("Download", "Sub Directory Include"), by
// which operators know it.
std::string_view RightCaption(TRight right);

class TRightsField {
public:
    static constexpr std::size_t kLength = 11;
    // The letter of each position, 1 to 11.
    static constexpr std::string_view kLetters = "DUAEMRYZSV_";

    // No right: eleven "_".
    TRightsField();
    // The last kLength characters of an entry; nothing when it is shorter.
    static std::optional<TRightsField> OfEntry(std::string_view entry);

    // Granted when the position holds its letter in either case; any other character is not.
    bool Has(TRight right) const;
    // Puts the upper-case letter or "_" at the right's position.
    void Set(TRight right, bool granted);
    std::string Text() const { return std::string(chars_.data(), chars_.size()); }

private:
    static char Letter(TRight right);
    std::array<char, kLength> chars_;
};

// directory "|" RightsField. Valid when the "|" stands right before the last 11 characters.
struct TAccessEntry {
    std::string directory;
    TRightsField rights;
};
std::optional<TAccessEntry> ParseAccessEntry(std::string_view entry);
// ParseAccessEntry without a copy, for the rules that read every entry at every command: the
// directory is a view into entry.
struct TAccessEntryView {
    std::string_view directory;
    TRightsField rights;
};
std::optional<TAccessEntryView> ViewAccessEntry(std::string_view entry);
std::string MakeAccessEntry(std::string_view directory, const TRightsField& rights);

// target "|" name "|" RightsField. Valid when the last "|" stands right before the last 11
// characters and an earlier "|" leaves a name that is not empty.
struct TLinkEntry {
    std::string target;
    std::string name;
    TRightsField rights;
};
std::optional<TLinkEntry> ParseLinkEntry(std::string_view entry);
// ParseLinkEntry without a copy: target and name are views into entry.
struct TLinkEntryView {
    std::string_view target;
    std::string_view name;
    TRightsField rights;
};
std::optional<TLinkEntryView> ViewLinkEntry(std::string_view entry);
std::string MakeLinkEntry(std::string_view target, std::string_view name,
                          const TRightsField& rights);

// Whether the user setup dialog files the entry as a link: position 10 of its RightsField is "V"
// in either case.
bool IsLinkEntry(std::string_view entry);

// The directory the dialog's directory list shows for an entry: the text before the last "|" of
// an access entry, before the first "|" of a link; the whole text when it has no "|".
std::string EntryDirectory(std::string_view entry);

// kind "," address: the kind is the first character ("D" denies, anything else has no effect),
// the address is characters 3 to 17. Any text parses; a short one has an empty address.
//
// Two forms of address text. Contains: a text that refuses every peer address containing it
// (so "127.0.0.2" also refuses 127.0.0.20 to .29 and 127.0.0.200 to .255). Range: a text holding
// "/" ("127.0.0.2/32", "2001:db8:1:2::/64"), read whole, which refuses exactly the addresses of
// that CIDR range (judged in policy/ban_match.h). No peer address holds a "/", so under the
// contains rule such an entry refused nobody, and none of the list's writers made one before: no
// entry changes meaning. The defender's bans made permanent are written in the range form.
enum class TBanMatch { Contains, Range };
struct TBanEntry {
    char kind = '\0';
    std::string address;
    TBanMatch match = TBanMatch::Contains;
};
inline constexpr char kBanDeny = 'D';
inline constexpr char kBanAllow = 'A';
inline constexpr std::size_t kBanAddressLength = 15;
// An IPv6 entry (one with a ":") is read up to the longest IPv6 text: cut at 15 characters it
// would refuse every address that begins like the one banned.
inline constexpr std::size_t kBanIPv6AddressLength = 45;

TBanEntry ParseBanEntry(std::string_view entry);
std::string MakeBanEntry(char kind, std::string_view address);

}  // namespace halvik
