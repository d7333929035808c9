/*
 * Tests the rules behind the setup dialogs directly, without opening a dialog. Most of them work
 * on entry texts of the form directory|rights or directory|link name|rights, where the rights
 * field has eleven characters, and turn one such text into another or into the state of the check
 * boxes. The rest cover the password mask, the key filter, the checks of network settings and the
 * list model that shows entries. Several parameter tables call the rules while they are being
 * built, so those results exist before the test body runs.
 */
#include "console/entry_list_model.h"
#include "console/field_key_filter.h"
#include "console/setup_ftp_rules.h"
#include "console/user_setup_rules.h"
#include "support/case_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvik {
namespace {

// Starts with no box checked and sets the listed ones through the reference that Box returns, so
// the order of the list does not matter.
TRightBoxes Boxes(std::initializer_list<TRight> checked) {
    TRightBoxes boxes{};
    for (TRight right : checked) {
        Box(boxes, right) = true;
    }
    return boxes;
}

TEST(RightsFieldRule, BoxesFollowTheFieldOrderWithAFinalUnderscore) {
    // Each right has a fixed place, and an unchecked one leaves an underscore there: Download is
    // the first character and SubDirs the ninth. The eleventh belongs to no box and stays an
    // underscore even when all are checked.
    EXPECT_EQ(RightsFieldOfBoxes(TRightBoxes{}), "___________");
    EXPECT_EQ(RightsFieldOfBoxes(Boxes({TRight::Download, TRight::SubDirs})), "D_______S__");
    TRightBoxes all;
    all.fill(true);
    EXPECT_EQ(RightsFieldOfBoxes(all), "DUAEMRYZSV_");
    // Reading accepts letters in either case. A character that is not the letter of its place
    // leaves the box unchecked, and a text too short to hold a rights field gives no rights
    // instead of an error.
    EXPECT_EQ(BoxesOfEntry("C:\\x\\|dUaEmRyZsV_"), all);
    EXPECT_EQ(BoxesOfEntry("C:\\x\\|XXXXXXXXXXX"), TRightBoxes{});
    EXPECT_EQ(BoxesOfEntry("short"), TRightBoxes{});
}

struct ClickRuleCase {
    const char* name;
    TRightBoxes before;
    TRight clicked;
    TRightBoxes after;
};

class RightClickRuleTest : public ::testing::TestWithParam<ClickRuleCase> {};

// Press, the box's own change of state, release: what a mouse click does.
TEST_P(RightClickRuleTest, ClickLeavesTheBoxes) {
    const ClickRuleCase& c = GetParam();
    // The rule has two halves around the flip that the check box does by itself. PressRightBox
    // sees the state before the flip and ReleaseRightBox the state after it, so they must be
    // called in this order with the flip in between.
    TRightBoxes boxes = PressRightBox(c.before);
    Box(boxes, c.clicked) = !Box(boxes, c.clicked);
    EXPECT_EQ(ReleaseRightBox(boxes, c.clicked), c.after);
}

using enum TRight;
// NoAccess excludes the other rights: checking it clears them, and checking another one clears it.
// A second click on NoAccess would by the flip alone uncheck it, but the result keeps it checked.
INSTANTIATE_TEST_SUITE_P(
    Rules, RightClickRuleTest,
    ::testing::Values(
        ClickRuleCase{"NoAccessClearsAll", Boxes({Download, Upload, RenameDirs}), NoAccess,
                      Boxes({NoAccess})},
        ClickRuleCase{"NoAccessTwiceStays", Boxes({NoAccess}), NoAccess, Boxes({NoAccess})},
        ClickRuleCase{"OtherClearsNoAccess", Boxes({NoAccess}), Delete, Boxes({Delete})},
        ClickRuleCase{"UncheckKeepsOthers", Boxes({Download, RenameDirs}), Download,
                      Boxes({RenameDirs})}),
    testing::CaseName());

struct EntryRuleCase {
    const char* name;
    // Holds the finished result of the rule, so one test body can serve functions with different
    // parameters.
    std::string got;
    std::string expected;
};

class EntryRuleTest : public ::testing::TestWithParam<EntryRuleCase> {};

TEST_P(EntryRuleTest, Gives) {
    EXPECT_EQ(GetParam().got, GetParam().expected);
}

// RebuildEntry uses the link name only when VirtualLink is checked, so "ignored" does not appear
// in the access entry. A directory gets a closing backslash if it lacks one; an empty field
// therefore becomes a single backslash. The link name reaches from the first bar to the last,
// which is why "my|music" comes back whole. Renaming a link to an empty name keeps both bars, so
// the entry remains a link, while an access entry has no name to change and is returned as it was.
INSTANTIATE_TEST_SUITE_P(
    Rules, EntryRuleTest,
    ::testing::Values(
        EntryRuleCase{"RebuildAccess", RebuildEntry("C:\\x\\", "ignored", Boxes({Download})),
                      "C:\\x\\|D__________"},
        EntryRuleCase{"RebuildLink", RebuildEntry("C:\\x\\", "pub", Boxes({VirtualLink})),
                      "C:\\x\\|pub|_________V_"},
        EntryRuleCase{"NewEntryGetsBackslash", NewEntry("C:\\pub"), "C:\\pub\\|___________"},
        EntryRuleCase{"NewEntryKeepsBackslash", NewEntry("C:\\pub\\"), "C:\\pub\\|___________"},
        EntryRuleCase{"ModifyKeepsRights", ModifyEntryDirectory("C:\\a\\|D__________", "D:\\b"),
                      "D:\\b\\|D__________"},
        EntryRuleCase{"ModifyKeepsLinkName",
                      ModifyEntryDirectory("C:\\a\\|n|D________V_", "D:\\b\\"),
                      "D:\\b\\|n|D________V_"},
        EntryRuleCase{"ModifyWithEmptyField", ModifyEntryDirectory("C:\\a\\|D__________", ""),
                      "\\|D__________"},
        EntryRuleCase{"ModifyEntryWithoutBar", ModifyEntryDirectory("junk", "C:"), "C:\\"},
        EntryRuleCase{"RenameLink", RenameLinkEntry("C:\\a\\|old|D________V_", "new"),
                      "C:\\a\\|new|D________V_"},
        EntryRuleCase{"RenameLinkToEmpty", RenameLinkEntry("C:\\a\\|old|D________V_", ""),
                      "C:\\a\\||D________V_"},
        EntryRuleCase{"RenameLeavesAccessEntry", RenameLinkEntry("C:\\a\\|D__________", "x"),
                      "C:\\a\\|D__________"},
        EntryRuleCase{"SelectedDirectoryOfLink", SelectedEntryDirectory("C:\\a\\|n|D________V_"),
                      "C:\\a\\"},
        EntryRuleCase{"SelectedLinkName", SelectedEntryLinkName("C:\\a\\|my|music|D________V_"),
                      "my|music"},
        EntryRuleCase{"NoLinkNameInAccessEntry", SelectedEntryLinkName("C:\\a\\|D__________"), ""}),
    testing::CaseName());

TEST(PasswordMaskRule, CountsTheDecipheredPasswordNeverShowsIt) {
    TPasswordCipher cipher;
    cipher.InitKey(TPasswordCipher::kDefaultKey);
    // The mask has one asterisk for each of the six characters of "secret", not for each character
    // of the longer stored text.
    EXPECT_EQ(PasswordMask(cipher.EncipherString("secret"), cipher), "******");
    EXPECT_EQ(PasswordMask("", cipher), "");
    // A plain password outside the base64 alphabet counts with its own length.
    EXPECT_EQ(PasswordMask("p@ss!", cipher), "*****");
    // Without InitKey there is nothing to decipher with, and the text counts with its own three
    // characters.
    const TPasswordCipher unkeyed;
    EXPECT_EQ(PasswordMask("abc", unkeyed), "***");
}

struct KeyCase {
    char32_t c;
    // Characters the field accepts besides digits and backspace; empty for a field that takes only
    // numbers.
    std::string extra;
    bool accepted;
};

class FieldKeyRuleTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FieldKeyRuleTest, AcceptsDigitsBackspaceAndTheExtras) {
    EXPECT_EQ(FieldAcceptsCharacter(GetParam().c, GetParam().extra), GetParam().accepted);
}

// The minus sign is accepted only when the field lists it as an extra. Both 0x08 and 0x7F pass as
// erasing keys, while other control characters such as 0x16 and the carriage return do not. U+0663
// is an Arabic-Indic digit, so the rule has to compare with 0 to 9 and not ask whether Unicode
// calls the character a digit.
INSTANTIATE_TEST_SUITE_P(Keys, FieldKeyRuleTest,
                         ::testing::Values(KeyCase{U'0', "", true}, KeyCase{U'9', "", true},
                                           KeyCase{U'a', "", false}, KeyCase{U'-', "", false},
                                           KeyCase{U'-', "-", true}, KeyCase{U'.', ".", true},
                                           KeyCase{U' ', "", false}, KeyCase{0x08, "", true},
                                           KeyCase{0x7F, "", true}, KeyCase{0x16, "", false},
                                           KeyCase{U'\r', "", false},
                                           KeyCase{U'\u0663', "", false}),
                         [](const auto& param) {
                             // The minus sign occurs twice with different extras, so the name
                             // needs both parts to be unique, as GoogleTest demands. The character
                             // is given by its number, for example U45 for the minus sign.
                             return "U" +
                                    std::to_string(static_cast<std::uint32_t>(param.param.c)) +
                                    "__" + testing::NameFromText(param.param.extra);
                         });

TEST(NatSettingsRule, NamesTheFieldAndTheFault) {
    struct Case {
        const char* ports;
        const char* address;
        std::optional<std::string> error;
    };
    // Both fields may be empty, and a single port is a valid range. "21-22" is well formed but
    // below 1024, so it gets a different message from the unfinished "50000-". An IPv6 address is
    // refused, while a host name needs no dot.
    const std::vector<Case> table = {
        {"", "", std::nullopt},
        {"50000-50100", "203.0.113.7", std::nullopt},
        {"50000", "nat.example.org", std::nullopt},
        {"", "my-router", std::nullopt},
        {"50000-", "", "Passive ports: '50000-' is not a port range (write it as 50000-50100)"},
        {"21-22", "", "Passive ports: '21-22': passive ports must lie from 1024 to 65535"},
        {"", "nat host", "Passive address: 'nat host' is neither an IPv4 address nor a host name"},
        {"", "-nat", "Passive address: '-nat' is neither an IPv4 address nor a host name"},
        {"", "::1", "Passive address: '::1' is neither an IPv4 address nor a host name"},
    };
    for (const Case& c : table) {
        TFtpSettings settings;
        settings.passive_ports = c.ports;
        settings.passive_address = c.address;
        EXPECT_EQ(NatSettingsError(settings), c.error) << c.ports << " " << c.address;
    }
}

TEST(ExtensionSettingsRule, JudgesNatBeforeTls) {
    TFtpSettings settings;
    settings.implicit_tls_port = "0";
    // The faulty port is reported while the NAT fields are still empty. It stays wrong when the
    // address is set below, yet the message changes, which shows that the NAT check comes first
    // and only one fault is reported.
    EXPECT_EQ(ExtensionSettingsError(settings),
              "ImplicitTLSPort: '0' is not a port from 1 to 65535");
    settings.passive_address = "nat host";
    EXPECT_EQ(ExtensionSettingsError(settings),
              "Passive address: 'nat host' is neither an IPv4 address nor a host name");
}

TEST(EntryListModel, ShowsEachTextThroughItsRule) {
    // The function passed in decides what a row shows; the model itself keeps the full entry, as
    // the later check of Entries proves.
    TEntryListModel model([](std::string_view entry) { return EntryDirectory(entry); });
    model.Reset({"C:\\a\\|D__________", "C:\\m\\|music|D________V_"});
    model.Append("C:\\b\\|___________");
    model.Replace(0, "C:\\z\\|U__________");
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(0)).toString().toStdString(), "C:\\z\\");
    EXPECT_EQ(model.data(model.index(1)).toString().toStdString(), "C:\\m\\");
    // Removes the link in the middle, so the replaced first entry and the appended last one must
    // remain in their order.
    model.Remove(1);
    EXPECT_EQ(model.Entries(),
              (std::vector<std::string>{"C:\\z\\|U__________", "C:\\b\\|___________"}));
    // A model built without a display rule must still answer rowCount, with no rows.
    const TEntryListModel plain;
    EXPECT_EQ(plain.rowCount(), 0);
}

}  // namespace
}  // namespace halvik
