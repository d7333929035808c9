/*
 * Checks how settings are written to and read from config.ini, together with the field rules for
 * TLS and quotes that need no file. A typical test writes the old text with Given, opens a
 * TIniFile on it, calls one function and compares the text of the whole file. That way the order
 * of keys, foreign keys and other sections are checked along with the values. Given comes before
 * the TIniFile is opened, and a test without Given starts with no file.
 */
#include "config/settings.h"
#include "config/numbered_list.h"
#include "config/tls_settings.h"

#include "platform/temp_folder.h"
#include "support/case_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvik {
namespace {

using testing::ReadFileText;
using testing::WriteFileText;

// config.ini in a fresh folder, given as text.
class ConfigFileTest : public ::testing::Test {
protected:
    std::string Path() const { return folder_.File("config.ini"); }
    void Given(const std::string& text) const { WriteFileText(Path(), text); }
    // Reads the raw file instead of asking TIniFile, so that key order, letter case and leftover
    // keys show up in the comparison.
    std::string Text() const { return ReadFileText(Path()); }

    testing::TempFolder folder_;
};

// ---- Numbered lists ----------------------------------------------------------------------------

struct ListCase {
    const char* name;
    std::string file;
    std::vector<std::string> read;  // what every reader sees
    // Index of the first key that is missing or empty. In these cases it equals the number of
    // entries read, since reading stops at the same key.
    std::size_t first_free;
    std::string after_delete;  // the file after DeleteNumberedList
};

class NumberedListTest : public ConfigFileTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(NumberedListTest, StopsAtTheFirstMissingOrEmptyKey) {
    const ListCase& c = GetParam();
    Given(c.file);
    TIniFile ini(Path());
    EXPECT_EQ(ReadNumberedList(ini, "Ban List", "IP"), c.read);
    EXPECT_EQ(FirstFreeIndex(ini, "Ban List", "IP"), c.first_free);
    DeleteNumberedList(ini, "Ban List", "IP");
    EXPECT_EQ(Text(), c.after_delete);
}

// Reading and deleting stop at the same place. In Gap, IP1 is missing, so only IP0 is read and
// deleted and IP2 stays in the file, out of reach of the readers. An empty IP1 has the same effect
// and is itself kept. A list without IP0 counts as empty even when IP1 has a value.
INSTANTIATE_TEST_SUITE_P(
    Lists, NumberedListTest,
    ::testing::Values(
        ListCase{"Empty", "[Ban List]\n", {}, 0, "[Ban List]\n"},
        ListCase{"Whole", "[Ban List]\nIP0=D,1\nIP1=D,2\n", {"D,1", "D,2"}, 2, "[Ban List]\n"},
        ListCase{"Gap", "[Ban List]\nIP0=D,1\nIP2=D,3\n", {"D,1"}, 1, "[Ban List]\nIP2=D,3\n"},
        ListCase{"EmptyEntryEndsList",
                 "[Ban List]\nIP0=D,1\nIP1=\nIP2=D,3\n",
                 {"D,1"},
                 1,
                 "[Ban List]\nIP1=\nIP2=D,3\n"},
        ListCase{"KeysInAnyCaseAndOrder",
                 "[ban list]\nip1=D,2\nIp0=D,1\n",
                 {"D,1", "D,2"},
                 2,
                 "[ban list]\n"},
        ListCase{"NoEntryZero", "[Ban List]\nIP1=D,2\n", {}, 0, "[Ban List]\nIP1=D,2\n"}),
    testing::CaseName());

// An empty entry written as IP1= would end the list for the readers and hide "b" behind it, so "b"
// moves up to IP1.
TEST_F(ConfigFileTest, WriteNumberedListRenumbersAndLeavesOutEmptyEntries) {
    TIniFile ini(Path());
    WriteNumberedList(ini, "s", "IP", {"a", "", "b"});
    EXPECT_EQ(Text(), "[s]\nIP0=a\nIP1=b\n");
    EXPECT_EQ(NumberedKey("Access", 12), "Access12");
}

// ---- FTP settings --------------------------------------------------------------------------

TEST_F(ConfigFileTest, SavesTheTenSetupKeysInOrderAndKeepsOthers) {
    // CipherKey is not one of the ten keys and must survive the save. The new keys join the end of
    // the existing section, before [Window], and the empty MaxUser is still written as a key
    // without a value.
    Given("[Setup]\nCipherKey=secret\n[Window]\nTop=5\n");
    TIniFile ini(Path());
    TFtpSettings settings;
    settings.port = "2121";
    settings.max_user = "";
    settings.disable_exit_message = true;
    settings.log = true;
    settings.encryption = 1;
    // The quotes around the path are dropped on saving, so the file gets the bare
    // /srv/welcome.txt.
    settings.enter_message = "\"/srv/welcome.txt\"";
    settings.exit_message = "/srv/bye.txt";
    SaveFtpSettings(ini, settings);
    EXPECT_EQ(Text(),
              "[Setup]\nCipherKey=secret\nPort=2121\nMaxUser=\nDisableNOOP=0\n"
              "DisableExitMessage=1\nTrayIcon=0\nLog=1\nAddDate=0\nEncryption=1\n"
              "EnterMessage=/srv/welcome.txt\nExitMessage=/srv/bye.txt\n[Window]\nTop=5\n");
}

TEST_F(ConfigFileTest, RefusedSettingLeavesAllTenKeysAsTheyWere) {
    const std::string before = "[Setup]\nPort=21\nMaxUser=5\nLog=0\n";
    Given(before);
    TIniFile ini(Path());
    TFtpSettings settings;
    settings.port = "2121";
    settings.log = true;
    settings.exit_message = "/srv/bye.txt\nCipherKey=x";  // would add a key: refused
    // ExitMessage is the last of the ten in writing order. If values were written one at a time,
    // Port and Log would already have changed when it is refused, so the unchanged text shows that
    // a refusal comes before the first write.
    EXPECT_THROW(SaveFtpSettings(ini, settings), EIniFileError);
    EXPECT_EQ(Text(), before);
}

// Set extension keys are written in the order of the key table after the ten; unset ones are
// deleted, a false flag included.
TEST_F(ConfigFileTest, ExtensionKeysAreInTheFileOnlyWhileSet) {
    // TLS is already in the file, so its value changes in place on the first line. RequireTLS and
    // TLSKey are unset in the new settings and disappear, while TLSCertificate and ImplicitTLSPort
    // are new and follow the ten. Saving accepts a certificate without a key; that pairing is
    // judged by TlsSettingsError.
    Given("[Setup]\nTLS=0\nRequireTLS=1\nTLSKey=/old/key.pem\n");
    TIniFile ini(Path());
    TFtpSettings settings;
    settings.tls = true;
    settings.tls_certificate = "cert.pem";
    settings.implicit_tls_port = "990";
    SaveFtpSettings(ini, settings);
    EXPECT_EQ(Text(),
              "[Setup]\nTLS=1\nPort=\nMaxUser=\nDisableNOOP=0\nDisableExitMessage=0\n"
              "TrayIcon=0\nLog=0\nAddDate=0\nEncryption=0\nEnterMessage=\nExitMessage=\n"
              "TLSCertificate=cert.pem\nImplicitTLSPort=990\n");
}

TEST(TlsSettingsRule, NamesTheKeyAndTheFault) {
    struct Case {
        const char* certificate;
        const char* key;
        const char* port;
        std::optional<std::string> error;
    };
    // An empty port is valid, as are the limits 1 and 65535. 4294967297 is 2^32 + 1 and would wrap
    // to the valid port 1 in 32 bits, so it shows that the range is checked without such a wrap.
    // "990 " shows that a trailing space is not trimmed away.
    const std::vector<Case> table = {
        {"", "", "", std::nullopt},
        {"cert.pem", "key.pem", "990", std::nullopt},
        {"", "", "1", std::nullopt},
        {"", "", "65535", std::nullopt},
        {"", "", "0", "ImplicitTLSPort: '0' is not a port from 1 to 65535"},
        {"", "", "65536", "ImplicitTLSPort: '65536' is not a port from 1 to 65535"},
        {"", "", "4294967297", "ImplicitTLSPort: '4294967297' is not a port from 1 to 65535"},
        {"", "", "ftps", "ImplicitTLSPort: 'ftps' is not a port from 1 to 65535"},
        {"", "", "-990", "ImplicitTLSPort: '-990' is not a port from 1 to 65535"},
        {"", "", "990 ", "ImplicitTLSPort: '990 ' is not a port from 1 to 65535"},
        {"cert.pem", "", "",
         "TLSKey: empty, while TLSCertificate names a file; give both or neither"},
        {"", "key.pem", "",
         "TLSCertificate: empty, while TLSKey names a file; give both or neither"},
        // The port is judged first, as the start reads it first.
        {"cert.pem", "", "0", "ImplicitTLSPort: '0' is not a port from 1 to 65535"},
    };
    for (const Case& c : table) {
        EXPECT_EQ(TlsSettingsError(c.certificate, c.key, c.port), c.error)
            << "'" << c.certificate << "' '" << c.key << "' '" << c.port << "'";
    }
}

// The first new entry is fine and the second holds a line break that would smuggle in the key IP9.
// Both old entries must still be there, so the new list has to be checked before the old one is
// deleted.
TEST_F(ConfigFileTest, RefusedBanEntryLeavesTheOldListInPlace) {
    const std::string before = "[Ban List]\nIP0=D,1\nIP1=D,2\n";
    Given(before);
    TIniFile ini(Path());
    EXPECT_THROW(SaveBanList(ini, {"D,3", "D,4\nIP9=D,"}), EIniFileError);
    EXPECT_EQ(Text(), before);
}

struct QuoteCase {
    std::string field;
    std::string stored;
};

class StripFieldQuotesTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(StripFieldQuotesTest, DropsFirstAndLastCharacterAfterALeadingQuote) {
    EXPECT_EQ(StripFieldQuotes(GetParam().field), GetParam().stored);
}

// Only the first character decides. A field that starts with a quote loses its last character
// whatever it is, so a path without the closing quote ends in ".tx". Quotes further inside stay,
// and a lone quote gives an empty text.
INSTANTIATE_TEST_SUITE_P(Fields, StripFieldQuotesTest,
                         ::testing::Values(QuoteCase{"\"C:\\a b.txt\"", "C:\\a b.txt"},
                                           QuoteCase{"C:\\a.txt", "C:\\a.txt"},
                                           QuoteCase{"C:\\\"a\".txt", "C:\\\"a\".txt"},
                                           QuoteCase{"\"C:\\a.txt", "C:\\a.tx"},
                                           QuoteCase{"\"\"", ""}, QuoteCase{"\"", ""},
                                           QuoteCase{"", ""}),
                         testing::NameAfter<&QuoteCase::field>());

// ---- Window placement ----------------------------------------------------------------------

TEST_F(ConfigFileTest, SavesPlacementInOrderAndReadsItBack) {
    TIniFile ini(Path());
    SaveWindowPlacement(ini, {10, 20, 640, 480, 1});
    EXPECT_EQ(Text(), "[Window]\nTop=10\nLeft=20\nWidth=640\nHeight=480\nMinim=1\n");
    // The fallback values differ from the saved ones in each field, so a field that was not read
    // from the file would be noticed.
    const TWindowPlacement read = ReadWindowPlacement(TIniFile(Path()), {1, 2, 3, 4, 5});
    EXPECT_EQ(read.top, 10);
    EXPECT_EQ(read.left, 20);
    EXPECT_EQ(read.width, 640);
    EXPECT_EQ(read.height, 480);
    EXPECT_EQ(read.minim, 1);
}

TEST_F(ConfigFileTest, MissingOrBadPlacementReadsTheDesignedOne) {
    // "abc" is no number and Left and Height are missing, so these three take the fallback values
    // 1, 2 and 4. Width shows that hexadecimal is understood: 0x100 is 256.
    Given("[Window]\nTop=abc\nWidth=0x100\n");
    const TWindowPlacement read = ReadWindowPlacement(TIniFile(Path()), {1, 2, 3, 4, 5});
    EXPECT_EQ(read.top, 1);
    EXPECT_EQ(read.left, 2);
    EXPECT_EQ(read.width, 256);
    EXPECT_EQ(read.height, 4);
    // Minim does not follow the other fields: when the key is missing it reads as 0, not as the 5
    // passed as its fallback.
    EXPECT_EQ(read.minim, 0);
}

// ---- Ban list ------------------------------------------------------------------------------

struct BanListCase {
    const char* name;
    std::string before;
    // Complete stored texts, with the letter and comma in front; SaveBanList adds only the
    // numbered keys.
    std::vector<std::string> entries;
    std::string after;
};

class SaveBanListTest : public ConfigFileTest, public ::testing::WithParamInterface<BanListCase> {};

TEST_P(SaveBanListTest, RewritesTheListFromZero) {
    const BanListCase& c = GetParam();
    Given(c.before);
    TIniFile ini(Path());
    SaveBanList(ini, c.entries);
    EXPECT_EQ(Text(), c.after);
    // Reading back through a new TIniFile also shows that old entries beyond the new list do not
    // become part of it.
    EXPECT_EQ(ReadBanList(TIniFile(Path())),
              std::vector<std::string>(c.entries.begin(), c.entries.end()));
}

// In GapInOldList the deletion removes IP0 and stops at the missing IP1. "D,c" then lands in the
// IP2 line that is still there, while IP0 and IP1 are added at the end of the section. Order in
// the file does not matter to the readers: they find IP0 to IP2 and stop at the missing IP3, so
// the stale IP5 stays hidden. EmptyList shows that the section header outlives its last entry.
INSTANTIATE_TEST_SUITE_P(
    Lists, SaveBanListTest,
    ::testing::Values(
        BanListCase{
            "Shorter", "[Ban List]\nIP0=D,1\nIP1=D,2\nIP2=D,3\n", {"A,9"}, "[Ban List]\nIP0=A,9\n"},
        BanListCase{"Longer",
                    "[Ban List]\nIP0=D,1\n",
                    {"D,1", "A,2", "D,3"},
                    "[Ban List]\nIP0=D,1\nIP1=A,2\nIP2=D,3\n"},
        BanListCase{"EmptyList",
                    "[Setup]\nPort=21\n[Ban List]\nIP0=D,1\n",
                    {},
                    "[Setup]\nPort=21\n[Ban List]\n"},
        BanListCase{"NoFileNoList", "", {}, ""},
        // The old entry after the gap is not deleted; the new list overwrites it in place.
        BanListCase{"GapInOldList",
                    "[Ban List]\nIP0=D,1\nIP2=D,3\nIP5=D,6\n",
                    {"D,a", "D,b", "D,c"},
                    "[Ban List]\nIP2=D,c\nIP5=D,6\nIP0=D,a\nIP1=D,b\n"}),
    testing::CaseName());

TEST_F(ConfigFileTest, AppendsBanAtFirstFreeIndex) {
    Given("[Ban List]\nIP0=D,10.0.0.1\nIP1=\nIP2=D,10.0.0.3\n");
    TIniFile ini(Path());
    // The empty IP1 is the first free index and is filled in place. Before that the list ended
    // there; now IP2 is reachable again, so the next ban gets index 3 and the final read returns
    // four entries.
    EXPECT_EQ(AppendBan(ini, "192.168.0.7"), 1u);
    EXPECT_EQ(Text(), "[Ban List]\nIP0=D,10.0.0.1\nIP1=D,192.168.0.7\nIP2=D,10.0.0.3\n");
    EXPECT_EQ(AppendBan(ini, "192.168.0.8"), 3u);
    EXPECT_EQ(ReadBanList(ini), (std::vector<std::string>{"D,10.0.0.1", "D,192.168.0.7",
                                                          "D,10.0.0.3", "D,192.168.0.8"}));
}

// No Given here: the file does not exist yet, and appending has to create both it and the section.
TEST_F(ConfigFileTest, AppendingToMissingFileCreatesIt) {
    TIniFile ini(Path());
    EXPECT_EQ(AppendBan(ini, "10.0.0.5"), 0u);
    EXPECT_EQ(Text(), "[Ban List]\nIP0=D,10.0.0.5\n");
}

// The first read runs before config.ini exists and gives the default. The second finds the key
// although section and key are in lower case, and keeps the space inside the value.
TEST_F(ConfigFileTest, CipherKeyComesFromSetupOrTheDefault) {
    EXPECT_EQ(ReadCipherKey(TIniFile(Path())), "w7qpl4tz0m");
    Given("[setup]\ncipherkey=another key\n");
    EXPECT_EQ(ReadCipherKey(TIniFile(Path())), "another key");
}

}  // namespace
}  // namespace halvik
