/*
 * Runs account saving, listing and deletion against real ini files and compares the resulting
 * text, so key order and leftover lines count as much as values. The fixture gives each test its
 * own folder; a test seeds users.ini where it needs old content, fills a form, saves it and reads
 * the file back. Two parameterised suites cover the password rules and the rejected fields. The
 * remaining failure tests check that a refused save changes nothing on disk.
 */
#include "config/accounts.h"

#include "config/mime64.h"
#include "config/numbered_list.h"
#include "platform/str_to_int.h"
#include "platform/temp_folder.h"
#include "support/case_names.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <string>
#include <vector>

namespace halvik {
namespace {

using testing::ReadFileText;
using testing::WriteFileText;

// users.ini and config.ini in a fresh folder, and a keyed cipher.
class AccountTest : public ::testing::Test {
protected:
    // Keyed up front because a save that has to encipher a password throws ECipherError on a
    // cipher without a key.
    AccountTest() { cipher_.InitKey("w7qpl4tz0m"); }

    std::string UsersPath() const { return folder_.File("users.ini"); }
    std::string ConfigPath() const { return folder_.File("config.ini"); }
    std::string Users() const { return ReadFileText(UsersPath()); }

    // Saves with fresh objects, as the dialog does on each press of "Save".
    void Save(const TAccountForm& form, const std::string& account = "bob") const {
        TIniFile users(UsersPath());
        const TIniFile config(ConfigPath());
        SaveAccount(users, config, account, form, cipher_);
    }

    // An untouched password field and an empty time-out would not save; this one does.
    static TAccountForm PlainForm() {
        // The starred password keeps the Password key out of the expected texts below, and the
        // unchecked limit and ratio boxes keep out MaxUserIP and the five ratio keys.
        TAccountForm form;
        form.password = "*****";
        form.time_out = "0";
        return form;
    }

    testing::TempFolder folder_;
    TPasswordCipher cipher_;
};

TEST_F(AccountTest, NewAccountGetsItsKeysInTheDialogsOrder) {
    TAccountForm form = PlainForm();
    form.max_user_ip_checked = true;
    form.max_user_ip = "2";
    form.virtual_dir = true;
    form.time_out = "10";
    form.home_path = "C:\\FTP\\bob\\";
    // The first two entries have a folder and flags and become Access0 and Access1. The third has
    // a name in the middle and becomes Link0, since links are counted separately.
    form.rights = {"C:\\FTP\\bob\\|DU_EMR__S__", "C:\\FTP\\pub\\|D_______S__",
                   "C:\\Music\\|music|D________V_"};
    Save(form);
    EXPECT_EQ(Users(),
              "[bob]\nMaxUserIP=2\nUserDisable=0\nVirtualDir=1\nTime-Out=10\n"
              "HomePath=C:\\FTP\\bob\\\nAccess0=C:\\FTP\\bob\\|DU_EMR__S__\n"
              "Access1=C:\\FTP\\pub\\|D_______S__\nLink0=C:\\Music\\|music|D________V_\n");
}

// Numbered keys are read and deleted from 0 up to the first missing number. With Access0 and
// Access2 present, both walks stop at 1, so the form never sees Access2 and the save leaves it in
// place. The new Access0 is appended after it, and a later read still returns one entry.
TEST_F(AccountTest, GapStopsTheDeleteAndLeavesTheUnseenEntryBehind) {
    WriteFileText(UsersPath(), "[bob]\nAccess0=C:\\a\\|D__________\nAccess2=C:\\c\\|D__________\n");
    TAccountForm form = PlainForm();
    form.home_path = "C:\\x\\";
    // The lower-case name finds Access0 too: key names are matched without regard to case.
    form.rights = ReadNumberedList(TIniFile(UsersPath()), "bob", "access");
    ASSERT_EQ(form.rights, std::vector<std::string>{"C:\\a\\|D__________"});
    form.rights[0] = "C:\\x\\|U__________";
    Save(form);
    EXPECT_EQ(Users(),
              "[bob]\nAccess2=C:\\c\\|D__________\nUserDisable=0\nVirtualDir=0\nTime-Out=0\n"
              "HomePath=C:\\x\\\nAccess0=C:\\x\\|U__________\n");
    EXPECT_EQ(ReadNumberedList(TIniFile(UsersPath()), "bob", "Access"),
              std::vector<std::string>{"C:\\x\\|U__________"});
}

// The kind of key is chosen from the entry's content and not from the key it was read from. The
// old access0 must go as well, or the same link would be listed under both kinds.
TEST_F(AccountTest, LinkWrittenUnderAnAccessKeyMovesToALinkKey) {
    WriteFileText(UsersPath(), "[bob]\naccess0=C:\\M\\|music|D________V_\n");
    TAccountForm form = PlainForm();
    const TIniFile users(UsersPath());
    form.rights = ReadNumberedList(users, "bob", "Access");
    Save(form);
    const TIniFile after(UsersPath());
    EXPECT_TRUE(ReadNumberedList(after, "bob", "Access").empty());
    EXPECT_EQ(ReadNumberedList(after, "bob", "Link"),
              std::vector<std::string>{"C:\\M\\|music|D________V_"});
}

TEST_F(AccountTest, RightsListIsRenumberedPerKindInListOrder) {
    WriteFileText(UsersPath(),
                  "[bob]\nLink0=C:\\old\\|old|D________V_\nLink1=C:\\o\\|o|D________V_\n");
    TAccountForm form = PlainForm();
    // Traced in order: a takes Access0, the link takes Link0, the empty string is skipped without
    // using up a number, and b takes Access1. The lower-case v still marks a link. Both old links
    // are gone although only one new one replaces them.
    form.rights = {"C:\\a\\|D__________", "C:\\L\\|l|D________v_", "", "C:\\b\\|U__________"};
    Save(form);
    EXPECT_EQ(Users(),
              "[bob]\nUserDisable=0\nVirtualDir=0\nTime-Out=0\nHomePath=\n"
              "Access0=C:\\a\\|D__________\nLink0=C:\\L\\|l|D________v_\n"
              "Access1=C:\\b\\|U__________\n");
}

// Only Note is unknown here, and it keeps its place at the top. The ratio keys and MaxUserIP
// belong to the form, whose boxes are unchecked, so the save deletes them instead of leaving stale
// limits in force.
TEST_F(AccountTest, KeysTheDialogDoesNotKnowSurvive) {
    WriteFileText(UsersPath(),
                  "[bob]\nNote=keep me\nRatio=1\nUP=1\nDOWN=2\nTypeRatio=3\nCredit=4\n"
                  "MaxUserIP=0\n");
    Save(PlainForm());
    EXPECT_EQ(Users(), "[bob]\nNote=keep me\nUserDisable=0\nVirtualDir=0\nTime-Out=0\nHomePath=\n");
}

TEST_F(AccountTest, RatioBoxWritesTheFiveRatioKeys) {
    TAccountForm form = PlainForm();
    form.ratio = true;
    form.up = 3;
    form.down = 255;
    form.type_ratio = -1;
    // Credit is text in the form, unlike the other ratio values, so it has to pass an integer
    // conversion before it is written.
    form.credit = "1000";
    Save(form);
    EXPECT_EQ(Users(),
              "[bob]\nUserDisable=0\nVirtualDir=0\nTime-Out=0\nHomePath=\nRatio=1\nUP=3\n"
              "DOWN=255\nTypeRatio=-1\nCredit=1000\n");
}

// When written is false the old password must stay, and enciphered is not looked at.
struct PasswordCase {
    const char* name;
    std::string config;  // config.ini
    std::string field;
    bool written;
    bool enciphered;
};

class AccountPasswordTest : public AccountTest,
                            public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(AccountPasswordTest, WritesFieldPlainOrEncipheredUnlessStarred) {
    const PasswordCase& c = GetParam();
    WriteFileText(ConfigPath(), c.config);
    WriteFileText(UsersPath(), "[bob]\nPassword=old\n");
    TAccountForm form = PlainForm();
    form.password = c.field;
    Save(form);
    const std::string stored = TIniFile(UsersPath()).ReadString("bob", "Password", "<none>");
    if (!c.written) {
        EXPECT_EQ(stored, "old");
    } else if (c.enciphered) {
        EXPECT_EQ(stored, cipher_.EncipherString(c.field));
        // Deciphering as well shows that the stored text can be turned back into the typed
        // password, not just that two calls agree.
        EXPECT_EQ(cipher_.DecipherString(stored), c.field);
    } else {
        EXPECT_EQ(stored, c.field);
    }
}

// Enciphering is the default, and just the value 0 turns it off. An empty password is stored empty
// even with enciphering on. One leading star is enough to count as untouched, so "*abc" is not
// saved even though it is not the full mask.
INSTANTIATE_TEST_SUITE_P(
    Fields, AccountPasswordTest,
    ::testing::Values(
        PasswordCase{"EncryptionAbsentEnciphers", "", "s3cret pw", true, true},
        PasswordCase{"EncryptionOnEnciphers", "[Setup]\nEncryption=1\n", "s3cret", true, true},
        PasswordCase{"AnyNonZeroEnciphers", "[Setup]\nEncryption=2\n", "s3cret", true, true},
        PasswordCase{"EncryptionOffKeepsPlain", "[Setup]\nEncryption=0\n", "s3cret", true, false},
        PasswordCase{"EmptyFieldWritesEmpty", "", "", true, false},
        PasswordCase{"StarredFieldUntouched", "", "*****", false, false},
        PasswordCase{"NewPasswordStartingWithStarNotSaved", "[Setup]\nEncryption=0\n", "*abc",
                     false, false}),
    testing::CaseName());

struct FailureCase {
    const char* name;
    TAccountForm form;
    std::string message;  // names the first bad field in the order of the save's steps
};

class AccountFailureTest : public AccountTest, public ::testing::WithParamInterface<FailureCase> {};

// A save is all or nothing: a bad field leaves every byte of the file as it was, including a
// password typed in the same form.
TEST_P(AccountFailureTest, BadFieldLeavesTheFileExactlyAsItWas) {
    const FailureCase& c = GetParam();
    // The alice section is there to catch damage to other accounts, and bob has a key of each
    // group that a save would rewrite or delete.
    const std::string before =
        "[alice]\nPassword=a\n\n[bob]\nPassword=old\nMaxUserIP=3\nTime-Out=7\n"
        "Access0=C:\\old\\|D__________\nRatio=1\nCredit=2\n";
    WriteFileText(UsersPath(), before);
    try {
        Save(c.form);
        // FAIL returns from the test at once, so the file comparison below runs only after the
        // expected exception.
        FAIL() << "saved";
    } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(Users(), before);
}

// Builds a form that would save as it stands, so the one change a case makes is what causes its
// failure. The password is a real one, which would show up in the file if it were written before
// the other fields were checked. Only lambdas without captures convert to this function pointer.
TAccountForm With(void (*change)(TAccountForm&)) {
    TAccountForm form;
    form.password = "new password";
    form.time_out = "5";
    form.home_path = "/h/";
    form.rights = {"C:\\|D__________"};
    change(form);
    return form;
}

// A limit that is not a number is refused even while its box is unchecked; an empty one is refused
// only when the box is checked. Likewise an empty credit matters only with the ratio box on.
INSTANTIATE_TEST_SUITE_P(
    Fields, AccountFailureTest,
    ::testing::Values(FailureCase{"EmptyTimeOut", With([](TAccountForm& f) { f.time_out = ""; }),
                                  "'' is not a valid integer value"},
                      FailureCase{"LimitFieldNotANumber",
                                  With([](TAccountForm& f) { f.max_user_ip = "x"; }),
                                  "'x' is not a valid integer value"},
                      FailureCase{"LimitFieldBeforeTimeOut", With([](TAccountForm& f) {
                                      // Both fields are bad, and the message must name '1x', which
                                      // shows that the limit is converted before the time-out.
                                      f.max_user_ip = "1x";
                                      f.time_out = "";
                                  }),
                                  "'1x' is not a valid integer value"},
                      FailureCase{"CheckedLimitEmpty",
                                  With([](TAccountForm& f) { f.max_user_ip_checked = true; }),
                                  "'' is not a valid integer value"},
                      FailureCase{"CreditEmpty", With([](TAccountForm& f) { f.ratio = true; }),
                                  "'' is not a valid integer value"},
                      FailureCase{"CreditTooLarge", With([](TAccountForm& f) {
                                      f.ratio = true;
                                      // All digits, but above 2147483647, the largest 32-bit
                                      // signed integer, so overflow is reported like any other bad
                                      // number.
                                      f.credit = "9999999999";
                                  }),
                                  "'9999999999' is not a valid integer value"}),
    testing::CaseName());

TEST_F(AccountTest, ReadOnlyFileRefusesTheFirstWriteAndKeepsTheFile) {
    WriteFileText(UsersPath(), "[bob]\nHomePath=/old/\n");
    // Without the changed mode the save would simply succeed, so the test stops here if chmod
    // fails.
    ASSERT_EQ(::chmod(UsersPath().c_str(), 0444), 0);
    TAccountForm form = PlainForm();
    form.home_path = "/new/";
    try {
        Save(form);
        FAIL() << "saved";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + UsersPath());
    }
    EXPECT_EQ(Users(), "[bob]\nHomePath=/old/\n");
}

// The form passes the number checks, so the refusal comes from the ini layer, with the same error
// as for a read-only file. Neither the new password nor the new rights may be left behind, though
// both are valid by themselves.
TEST_F(AccountTest, RefusedWriteMidSaveLeavesTheFileAsItWas) {
    const std::string before = "[bob]\nPassword=old\nHomePath=/old/\nAccess0=C:\\|D__________\n";
    WriteFileText(UsersPath(), before);
    TAccountForm form = PlainForm();
    form.password = "new";
    form.home_path = "/a\nPassword=";  // a line break would smuggle in a key: refused
    form.rights = {"C:\\x\\|U__________"};
    try {
        Save(form);
        FAIL() << "saved";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + UsersPath());
    }
    EXPECT_EQ(Users(), before);
}

// Calls SaveAccount directly because the Save helper passes the keyed cipher. There is no
// config.ini, so enciphering is on by default, and the unstarred password makes the save need the
// key. That users.ini does not exist afterwards proves that nothing was written first.
TEST_F(AccountTest, UnkeyedCipherStopsTheSaveBeforeAnyWrite) {
    const TPasswordCipher unkeyed;
    TIniFile users(UsersPath());
    const TIniFile config(ConfigPath());
    TAccountForm form = PlainForm();
    form.password = "pw";
    EXPECT_THROW(SaveAccount(users, config, "bob", form, unkeyed), ECipherError);
    EXPECT_FALSE(std::filesystem::exists(UsersPath()));
}

// An empty name would give the header "[]", and "a]b" would close its header after the a, so
// neither could be read back as the same account.
TEST_F(AccountTest, AccountNameThatCannotBeAHeaderIsRefused) {
    EXPECT_THROW(Save(PlainForm(), ""), EIniFileError);
    EXPECT_THROW(Save(PlainForm(), "a]b"), EIniFileError);
    EXPECT_FALSE(std::filesystem::exists(UsersPath()));
}

// Names are listed in file order with their own spelling, including carol, whose section is empty.
// Deletion ignores case and takes the section's keys along with its header.
TEST_F(AccountTest, ListsAndDeletesAccounts) {
    WriteFileText(UsersPath(), "[bob]\nHomePath=/b/\n[Anonymous]\nHomePath=/a/\n[carol]\n");
    TIniFile users(UsersPath());
    EXPECT_EQ(ListAccounts(users), (std::vector<std::string>{"bob", "Anonymous", "carol"}));
    DeleteAccount(users, "ANONYMOUS");
    EXPECT_EQ(ListAccounts(TIniFile(UsersPath())), (std::vector<std::string>{"bob", "carol"}));
    EXPECT_EQ(Users(), "[bob]\nHomePath=/b/\n[carol]\n");
}

}  // namespace
}  // namespace halvik
