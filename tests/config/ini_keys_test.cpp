/*
 * Pins the key tables of config.ini and users.ini, and the typed reads and writes that go through
 * them. The table tests flatten each table into plain text rows and compare them with a list
 * written out by hand, so the expectation does not follow a change in the table. The file tests
 * then work on real files in a temporary folder: defaults for absent keys, the exact text that
 * writes leave behind, and the host folder found for a drive letter. A last test covers how the
 * anonymous account's name is matched.
 */
#include "config/ini_keys.h"

#include "platform/temp_folder.h"
#include "support/case_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvik {
namespace {

// Every key a file holds, as the rest of the program must read and write it. A key renamed,
// retyped or given another default in the tables breaks the files operators already have.
struct ExpectedRow {
    std::string section;
    std::string name;
    TKeyType type;
    std::string default_value;  // text, or the decimal integer; flags "1"/"0"
    bool numbered = false;
};

// Accepts both tables, whatever their lengths. Numbers and flags are turned into decimal text, so
// one string column can hold the default of a key of any type: a flag that is on by default
// becomes "1".
std::vector<ExpectedRow> Rows(const auto& table) {
    std::vector<ExpectedRow> rows;
    for (const TKeyRow& row : table) {
        rows.push_back({std::string(row.section), std::string(row.name), row.type,
                        row.type == TKeyType::Text ? std::string(row.text_default)
                                                   : std::to_string(row.number_default),
                        row.numbered});
    }
    return rows;
}

// Has to stand in the same namespace as the struct: the vector comparison inside EXPECT_EQ finds
// it through its argument type.
bool operator==(const ExpectedRow& a, const ExpectedRow& b) {
    return a.section == b.section && a.name == b.name && a.type == b.type &&
           a.default_value == b.default_value && a.numbered == b.numbered;
}

// GoogleTest finds this function by its name and argument type and uses it to print rows when a
// comparison fails; otherwise it would show raw bytes.
void PrintTo(const ExpectedRow& row, std::ostream* out) {
    *out << "[" << row.section << "] " << row.name << " type " << static_cast<int>(row.type)
         << " default '" << row.default_value << "'" << (row.numbered ? " numbered" : "");
}

TEST(KeyTableTest, ConfigIniHoldsEveryKeyWithTypeAndDefault) {
    using T = TKeyType;
    // Whole vectors are compared, so a missing, extra or moved row fails just like a changed one.
    // A key added to the table needs its row here at the same place.
    const std::vector<ExpectedRow> expected = {
        {"Setup", "Port", T::Text, ""},
        {"Setup", "MaxUser", T::Text, "0"},
        {"Setup", "DisableNOOP", T::Flag, "0"},
        {"Setup", "DisableExitMessage", T::Flag, "0"},
        {"Setup", "TrayIcon", T::Flag, "0"},
        {"Setup", "Log", T::Flag, "0"},
        {"Setup", "AddDate", T::Flag, "0"},
        {"Setup", "Encryption", T::Integer, "1"},
        {"Setup", "EnterMessage", T::Text, ""},
        {"Setup", "ExitMessage", T::Text, ""},
        {"Setup", "PassivePorts", T::Text, ""},
        {"Setup", "PassiveAddress", T::Text, ""},
        {"Setup", "CipherKey", T::Text, "w7qpl4tz0m"},
        {"Setup", "UpdateURL", T::Text, ""},
        {"Setup", "LoginTimeOut", T::Integer, "60"},
        {"Setup", "DataTimeOut", T::Integer, "300"},
        {"Setup", "MaxLoginAttempts", T::Integer, "3"},
        {"Setup", "FailedLoginDelay", T::Integer, "1000"},
        {"Setup", "TLS", T::Flag, "0"},
        {"Setup", "TLSCertificate", T::Text, ""},
        {"Setup", "TLSKey", T::Text, ""},
        {"Setup", "ImplicitTLSPort", T::Text, ""},
        {"Setup", "RequireTLS", T::Flag, "0"},
        {"Setup", "RequireTLSReuse", T::Flag, "1"},
        {"Setup", "TransferLog", T::Text, ""},
        {"Setup", "DownloadLimit", T::Integer, "0"},
        {"Setup", "UploadLimit", T::Integer, "0"},
        {"Setup", "HashMaxSize", T::Integer, "0"},
        {"Setup", "UploadMode", T::Integer, "1"},
        {"Setup", "UploadAction", T::Text, ""},
        {"Setup", "UploadWebhook", T::Text, ""},
        {"Setup", "UploadActionsAtOnce", T::Integer, "4"},
        {"Setup", "UploadActionTimeOut", T::Integer, "60"},
        {"Setup", "MinFreeSpace", T::Integer, "0"},
        {"Setup", "NotifyUploads", T::Flag, "0"},
        {"Setup", "Defender", T::Flag, "1"},
        {"Setup", "DefenderThreshold", T::Integer, "15"},
        {"Setup", "DefenderWindow", T::Integer, "1800"},
        {"Setup", "DefenderBanTime", T::Integer, "1800"},
        {"Setup", "DefenderMaxBanTime", T::Integer, "86400"},
        {"Setup", "DefenderScoreLogIn", T::Integer, "3"},
        {"Setup", "DefenderScoreNoTLS", T::Integer, "3"},
        {"Setup", "DefenderScoreTLSFailure", T::Integer, "3"},
        {"Setup", "DefenderScoreLoginTimeOut", T::Integer, "3"},
        {"Setup", "DefenderScoreCommands", T::Integer, "3"},
        {"Setup", "DefenderSafeList", T::Text, "127.0.0.0/8, ::1"},
        {"Setup", "DefenderIPv6Prefix", T::Integer, "64"},
        {"Setup", "DefenderMaxAddresses", T::Integer, "100000"},
        {"Setup", "AdminSocket", T::Text, ""},
        {"Setup", "AdminGroup", T::Text, ""},
        {"Window", "Top", T::Integer, "0"},
        {"Window", "Left", T::Integer, "0"},
        {"Window", "Width", T::Integer, "0"},
        {"Window", "Height", T::Integer, "0"},
        {"Window", "Minim", T::Integer, "0"},
        {"Ban List", "IP", T::Text, "", true},
        {"Drives", "C", T::Text, "/"},
    };
    EXPECT_EQ(Rows(config_ini::kTable), expected);
}

TEST(KeyTableTest, UsersIniHoldsEveryKeyWithTypeAndDefault) {
    using T = TKeyType;
    // The section is empty because the account's name takes its place on each access, as in
    // Read(users, "bob", key). Some names also exist under [Setup] with another default:
    // UploadMode is -1 here and 1 there.
    const std::vector<ExpectedRow> expected = {
        {"", "Password", T::Text, ""},        {"", "MaxUserIP", T::Integer, "0"},
        {"", "UserDisable", T::Flag, "0"},    {"", "VirtualDir", T::Flag, "0"},
        {"", "Time-Out", T::Integer, "0"},    {"", "HomePath", T::Text, ""},
        {"", "Access", T::Text, "", true},    {"", "Link", T::Text, "", true},
        {"", "Ratio", T::Flag, "0"},          {"", "UP", T::Integer, "0"},
        {"", "DOWN", T::Integer, "0"},        {"", "TypeRatio", T::Integer, "0"},
        {"", "Credit", T::Integer, "0"},      {"", "DownloadLimit", T::Integer, "0"},
        {"", "UploadLimit", T::Integer, "0"}, {"", "UploadMode", T::Integer, "-1"},
        {"", "UploadAction", T::Text, ""},    {"", "UploadWebhook", T::Text, ""},
        {"", "MaxFileSize", T::Integer, "0"},
    };
    EXPECT_EQ(Rows(users_ini::kTable), expected);
}

// The readers that disagree on a default keep their own.
TEST(KeyTableTest, ReaderVariantsDifferOnlyInDefault) {
    // In the table, Encryption defaults to 1 and MaxUser to "0". The variants reach the same entry
    // in the file, so they matter only while the key is absent.
    EXPECT_EQ(config_ini::kEncryptionInFtpDialog.name, "Encryption");
    EXPECT_EQ(config_ini::kEncryptionInFtpDialog.def, 0);
    EXPECT_EQ(config_ini::kMaxUserInFtpDialog.def, "");
    EXPECT_EQ(users_ini::kMaxUserIpAtLogin.name, "MaxUserIP");
    EXPECT_EQ(users_ini::kMaxUserIpAtLogin.def, -1);
    EXPECT_EQ(users_ini::kRatioAtLogin.name, "Ratio");
    // The table holds Ratio as a flag that is off by default, while this reader yields the number
    // 5 for an absent key.
    EXPECT_EQ(users_ini::kRatioAtLogin.def, 5);
}

class TypedKeyTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no test sees the files another one
    // wrote.
    testing::TempFolder folder_;
};

TEST_F(TypedKeyTest, AbsentKeysReadTheirDefaults) {
    // Nothing is written to either file before the reads, so every value below comes from a key's
    // default.
    const TIniFile config(folder_.File("config.ini"));
    EXPECT_EQ(Read(config, config_ini::kEncryption), 1);
    EXPECT_EQ(Read(config, config_ini::kEncryptionInFtpDialog), 0);
    EXPECT_EQ(Read(config, config_ini::kMaxUser), "0");
    EXPECT_EQ(Read(config, config_ini::kCipherKey), "w7qpl4tz0m");
    EXPECT_EQ(Read(config, config_ini::kLoginTimeOut), 60);
    EXPECT_FALSE(Read(config, config_ini::kTrayIcon));
    // WithDefault replaces the default for this read; the table's own value for Top is 0.
    EXPECT_EQ(Read(config, config_ini::kTop.WithDefault(120)), 120);

    const TIniFile users(folder_.File("users.ini"));
    // The same absent entry gives different answers by reader: Ratio reads as 5 through the log-in
    // key and as false through the table's key two lines below.
    EXPECT_EQ(Read(users, "bob", users_ini::kMaxUserIpAtLogin), -1);
    EXPECT_EQ(Read(users, "bob", users_ini::kRatioAtLogin), 5);
    EXPECT_FALSE(Read(users, "bob", users_ini::kRatio));
}

TEST_F(TypedKeyTest, WritesAndReadsThroughTheTables) {
    TIniFile config(folder_.File("config.ini"));
    Write(config, config_ini::kPort, "2121");
    Write(config, config_ini::kEncryption, 0);
    Write(config, config_ini::kLog, true);
    TIniFile users(folder_.File("users.ini"));
    Write(users, "bob", users_ini::kHomePath, "C:\\FTP\\");
    Write(users, "bob", users_ini::kTimeOut, 10);
    Write(users, "bob", users_ini::kVirtualDir, true);
    // Deleting must remove the whole line, not leave an empty value: the expected text further
    // down has no Time-Out at all.
    Delete(users, "bob", users_ini::kTimeOut);

    // Both TIniFile objects are still alive here, so each write must have reached the disk by
    // itself and not wait for a destructor. Lines stand in the order of the writes, and a flag is
    // stored as 1.
    EXPECT_EQ(testing::ReadFileText(config.FileName()),
              "[Setup]\nPort=2121\nEncryption=0\nLog=1\n");
    EXPECT_EQ(testing::ReadFileText(users.FileName()), "[bob]\nHomePath=C:\\FTP\\\nVirtualDir=1\n");
    // A second object reads the file afresh and finds section "[bob]" under "BOB", so account
    // sections match in any case. The backslash at the end of the value is plain text and does not
    // join the next line.
    EXPECT_EQ(Read(TIniFile(users.FileName()), "BOB", users_ini::kHomePath), "C:\\FTP\\");
}

struct DriveCase {
    std::string file;
    char letter;
    // No value means that the letter maps to no host folder.
    std::optional<std::string> root;
};

class DriveRootTest : public ::testing::TestWithParam<DriveCase> {};

TEST_P(DriveRootTest, MapsLettersToHostFolders) {
    testing::TempFolder folder;
    const std::string path = folder.File("config.ini");
    testing::WriteFileText(path, GetParam().file);
    EXPECT_EQ(ReadDriveRoot(TIniFile(path), GetParam().letter), GetParam().root);
}

// Letter, section and key match in any case. Only C has a default, "/", and it applies when the
// key is absent; "C=" with nothing after it counts as set to no folder and does not fall back. A
// character that is no letter has no root.
INSTANTIATE_TEST_SUITE_P(
    Letters, DriveRootTest,
    ::testing::Values(DriveCase{"", 'C', "/"}, DriveCase{"", 'c', "/"},
                      DriveCase{"", 'D', std::nullopt},
                      DriveCase{"[Drives]\nD=/srv/d\n", 'd', "/srv/d"},
                      DriveCase{"[drives]\nc=/srv/c\n", 'C', "/srv/c"},
                      DriveCase{"[Drives]\nC=\n", 'C', std::nullopt},
                      DriveCase{"[Drives]\nD=/srv/d\n", '1', std::nullopt}),
    [](const auto& param) {
        // The file text alone repeats among the rows, three of them being empty, and GoogleTest
        // refuses duplicate test names, so the letter is part of the name.
        return testing::NameFromTexts({param.param.file, std::string(1, param.param.letter)});
    });

TEST(AnonymousTest, MatchesTheNameInAnyCase) {
    EXPECT_TRUE(IsAnonymousAccount("ANONYMOUS"));
    EXPECT_TRUE(IsAnonymousAccount("anonymous"));
    EXPECT_TRUE(IsAnonymousAccount("AnonyMous"));
    // The whole name has to match: neither a longer name nor a mere beginning of it counts.
    EXPECT_FALSE(IsAnonymousAccount("anonymous2"));
    EXPECT_FALSE(IsAnonymousAccount("anon"));
    EXPECT_FALSE(IsAnonymousAccount(""));
}

}  // namespace
}  // namespace halvik
