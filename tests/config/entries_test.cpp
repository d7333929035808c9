/*
 * Checks the one-line texts that hold access rights, links and bans: each is parsed, its parts are
 * compared, and access and link entries that parse are built again and must match the input.
 * Rights are a field of eleven characters at the end of an entry, where a letter counts only at
 * its own position. The access tests read that field through the Granted helper, which the field
 * tests exercise first. Most suites run over rows that pair an input with its result, refused
 * inputs included.
 */
#include "config/entries.h"

#include "support/case_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvik {
namespace {

// Kept in the order of the field's letters, because Granted appends in this order and expected
// texts such as "DUAEMRYZSV" depend on it. A right missing here would never show up in Granted's
// result.
constexpr TRight kAllRights[] = {TRight::Download,    TRight::Upload,     TRight::NoAccess,
                                 TRight::Delete,      TRight::MakeDir,    TRight::RemoveDir,
                                 TRight::RenameFiles, TRight::RenameDirs, TRight::SubDirs,
                                 TRight::VirtualLink};

// The granted rights as their letters, in field order.
std::string Granted(const TRightsField& field) {
    std::string letters;
    for (const TRight right : kAllRights) {
        if (field.Has(right)) {
            // The enum's first right has the value 1 while the letters are indexed from 0, hence
            // the minus one. The letter comes from the table and not from the entry, so a
            // lower-case "d" that grants Download still shows as "D".
            letters += TRightsField::kLetters[static_cast<std::size_t>(right) - 1];
        }
    }
    return letters;
}

struct RightsCase {
    std::string field;
    std::string granted;
};

class RightsFieldTest : public ::testing::TestWithParam<RightsCase> {};

TEST_P(RightsFieldTest, GrantsEachLetterAtItsPositionInEitherCase) {
    const auto field = TRightsField::OfEntry("C:\\x\\|" + GetParam().field);
    // Stops the test when no field was found, since the next line dereferences the result.
    ASSERT_TRUE(field);
    EXPECT_EQ(Granted(*field), GetParam().granted);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RightsFieldTest,
    ::testing::Values(RightsCase{"___________", ""}, RightsCase{"DUAEMRYZSV_", "DUAEMRYZSV"},
                      RightsCase{"D_______S__", "DS"}, RightsCase{"d_______s__", "DS"},
                      RightsCase{"________SV_", "SV"},
                      // A letter at another letter's position grants nothing.
                      RightsCase{"UD_________", ""}, RightsCase{"x?A________", "A"}),
    testing::NameAfter<&RightsCase::field>());

TEST(RightsFieldTest, BuildsFieldFromRights) {
    TRightsField field;
    EXPECT_EQ(field.Text(), "___________");
    field.Set(TRight::Download, true);
    field.Set(TRight::SubDirs, true);
    EXPECT_EQ(field.Text(), "D_______S__");
    field.Set(TRight::VirtualLink, true);
    // Clearing puts the underscore back at the first position and leaves S and V, the ninth and
    // tenth, as they were.
    field.Set(TRight::Download, false);
    EXPECT_EQ(field.Text(), "________SV_");
    for (const TRight right : kAllRights) {
        field.Set(right, true);
    }
    EXPECT_EQ(field.Text(), "DUAEMRYZSV_");
}

// The first text has ten characters, one short of a field, so it is refused although its letters
// stand at their right positions.
TEST(RightsFieldTest, ShortEntryHasNoField) {
    EXPECT_FALSE(TRightsField::OfEntry("D_______S_"));
    EXPECT_FALSE(TRightsField::OfEntry(""));
}

struct AccessCase {
    std::string entry;
    std::optional<std::string> directory;  // nothing: not an access entry
    std::string granted;
};

class AccessEntryTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessEntryTest, ParsesOrRejects) {
    const AccessCase& c = GetParam();
    const auto entry = ParseAccessEntry(c.entry);
    ASSERT_EQ(entry.has_value(), c.directory.has_value());
    if (entry) {
        EXPECT_EQ(entry->directory, *c.directory);
        EXPECT_EQ(Granted(entry->rights), c.granted);
        // Rebuilding must give the very text that was read, letter case included: a field
        // "d__________" grants D yet comes back with its small "d".
        EXPECT_EQ(MakeAccessEntry(entry->directory, entry->rights), c.entry);
    }
}

// The separator is the bar right before the last eleven characters, so "C:\a|b\" keeps its own
// bar. An empty directory still makes an entry, which is why the expected value is optional. In
// the row with twelve characters after the bar, "D" stands where the bar has to be.
INSTANTIATE_TEST_SUITE_P(
    Entries, AccessEntryTest,
    ::testing::Values(AccessCase{"C:\\FTP\\pub\\|DU_E_______", "C:\\FTP\\pub\\", "DUE"},
                      AccessCase{"c:\\ftp\\pub\\|d__________", "c:\\ftp\\pub\\", "D"},
                      AccessCase{"|___________", "", ""},
                      AccessCase{"C:\\a|b\\|D__________", "C:\\a|b\\", "D"},
                      // Malformed: too short, no "|", "|" not right before the field.
                      AccessCase{"", std::nullopt, ""}, AccessCase{"C:\\|DU", std::nullopt, ""},
                      AccessCase{"C:\\FTP\\D__________", std::nullopt, ""},
                      AccessCase{"C:\\FTP\\|D___________", std::nullopt, ""},
                      AccessCase{"___________", std::nullopt, ""}),
    testing::NameAfter<&AccessCase::entry>());

struct LinkCase {
    std::string entry;
    bool valid;
    std::string target;
    std::string name;
};

class LinkEntryTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkEntryTest, ParsesOrRejects) {
    const LinkCase& c = GetParam();
    const auto link = ParseLinkEntry(c.entry);
    ASSERT_EQ(link.has_value(), c.valid);
    if (link) {
        EXPECT_EQ(link->target, c.target);
        EXPECT_EQ(link->name, c.name);
        EXPECT_EQ(MakeLinkEntry(link->target, link->name, link->rights), c.entry);
    }
}

// The first bar ends the target and the one before the field ends the name, so the name "a|b" may
// hold a bar itself. An empty target is accepted, an empty name is not. Parsing does not require
// the V right, as "|n|___________" shows.
INSTANTIATE_TEST_SUITE_P(
    Entries, LinkEntryTest,
    ::testing::Values(LinkCase{"C:\\Music\\|music|D________V_", true, "C:\\Music\\", "music"},
                      LinkCase{"D:\\MP3\\|mp3|D_______SV_", true, "D:\\MP3\\", "mp3"},
                      LinkCase{"D:\\x\\|a|b|D________V_", true, "D:\\x\\", "a|b"},
                      LinkCase{"|n|___________", true, "", "n"},
                      // Malformed: one "|" only, empty name, short, no "|" before the field.
                      LinkCase{"C:\\Music\\|D________V_", false, "", ""},
                      LinkCase{"C:\\Music\\||D________V_", false, "", ""},
                      LinkCase{"music|V_", false, "", ""}, LinkCase{"", false, "", ""},
                      LinkCase{"C:\\M\\|music|D________V__", false, "", ""}),
    testing::NameAfter<&LinkCase::entry>());

struct KindCase {
    std::string entry;
    bool link;
    std::string directory;
};

class EntryKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(EntryKindTest, FilesLinksByTheirVAndShowsTheirDirectory) {
    EXPECT_EQ(IsLinkEntry(GetParam().entry), GetParam().link);
    EXPECT_EQ(EntryDirectory(GetParam().entry), GetParam().directory);
}

// The V at the field's tenth position decides the kind, in either case. A text too short for a
// field is no link and is shown whole as its own directory, so a broken entry stays visible.
INSTANTIATE_TEST_SUITE_P(
    Entries, EntryKindTest,
    ::testing::Values(KindCase{"C:\\pub\\|D_______S__", false, "C:\\pub\\"},
                      KindCase{"C:\\Music\\|music|D________V_", true, "C:\\Music\\"},
                      KindCase{"C:\\Music\\|music|D________v_", true, "C:\\Music\\"},
                      // Hand-written under an access key, still a link by its field.
                      KindCase{"C:\\Music\\|music|________SV_", true, "C:\\Music\\"},
                      KindCase{"short", false, "short"}, KindCase{"", false, ""}),
    testing::NameAfter<&KindCase::entry>());

TEST(BanEntryTest, ParsesKindAndAddress) {
    const TBanEntry ban = ParseBanEntry("A,10.0.0.1");
    EXPECT_EQ(ban.kind, kBanAllow);
    EXPECT_EQ(ban.address, "10.0.0.1");
    EXPECT_EQ(ParseBanEntry("D,123456789012345678").address, "123456789012345");
    EXPECT_EQ(MakeBanEntry(kBanDeny, "10.0.0.5"), "D,10.0.0.5");
    EXPECT_EQ(ParseBanEntry("D,10.0.0.5").match, TBanMatch::Contains);
    // A "/" makes the range form, read whole: past character 17 and for either family.
    for (const char* range : {"192.168.100.200/32", "2001:db8:85a3:1234:5678:8a2e:370:7334/128"}) {
        const TBanEntry exact = ParseBanEntry(std::string("D,") + range);
        EXPECT_EQ(exact.match, TBanMatch::Range);
        EXPECT_EQ(exact.address, range);
    }
}

}  // namespace
}  // namespace halvik
