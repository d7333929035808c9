/*
 * Drives the account set-up dialog with simulated clicks and keys and compares the result with the
 * text of users.ini in a temporary folder. A test writes its users.ini (and config.ini where the
 * default will not do), opens the dialog over that folder, selects an account and often one of its
 * directory entries, edits, and in many cases saves. Edits live in the dialog's controls and its
 * rights list until a save, so tests check that list and the file separately. Expected files are
 * mostly compared as whole texts, which also pins the order of the keys and the lines of accounts
 * that were not edited. Two table-driven suites cover the rules for the right boxes and the saves
 * that must fail.
 */
#include "console/setup_user_dialog.h"

#include "console/rights_check_dialog.h"

#include "config/password_cipher.h"
#include "dialog_driver.h"
#include "platform/temp_folder.h"
#include "support/case_names.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>

#include <sys/stat.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace halvik {
namespace {

using test::Click;
using test::ClickRow;
using test::Find;
using test::MessageOf;
using test::Retype;
using testing::ReadFileText;
using testing::WriteFileText;

// The dialog over a fresh program folder, shown as the window shows it.
class SetupUserTest : public ::testing::Test {
public:
    // Every test starts with encryption off, so a typed password appears in users.ini as plain
    // text. A test that needs another setting calls Config again before Open and repeats the
    // [Setup] section in the text it writes.
    void SetUp() override { Config("[Setup]\nEncryption=0\n"); }

    std::string Dir() const { return folder_.Path().string() + "/"; }
    std::string UsersPath() const { return folder_.File("users.ini"); }
    std::string Users() const { return ReadFileText(UsersPath()); }
    // Call it before Open, as the dialog lists the accounts it finds in this file when it is
    // shown.
    void GivenUsers(const std::string& text) const { WriteFileText(UsersPath(), text); }
    void Config(const std::string& text) const { WriteFileText(folder_.File("config.ini"), text); }

    void Open() {
        // Calling Open a second time builds the new dialog before the old one is destroyed,
        // because the right-hand side is evaluated first. Control pointers taken from the old
        // dialog are dangling after that.
        dialog_ = std::make_unique<TFrmSetupUser>(Dir());
        dialog_->show();
    }
    template <class T>
    T* Get(const char* name) const {
        // The control is looked up by object name in the current dialog on each call, so the
        // helpers below keep working after a second Open.
        return Find<T>(dialog_.get(), name);
    }
    QListView* UserBox() const { return Get<QListView>("SUserBox"); }
    QListView* DirBox() const { return Get<QListView>("ListDirBox"); }
    QCheckBox* Box(const char* name) const { return Get<QCheckBox>(name); }
    void Press(const char* button) const { Click(Get<QPushButton>(button)); }
    void SelectAccount(int row) const { ClickRow(UserBox(), row); }
    void SelectEntry(int row) const { ClickRow(DirBox(), row); }
    void Save() const { Press("cmdApply"); }
    // Returns the entry as held in the dialog's list: folder, an optional link name and eleven
    // rights positions, split by "|". This is the state before a save; Users() gives what is on
    // disk.
    std::string Entry(int row) const { return dialog_->Rights().At(row); }

    testing::TempFolder folder_;
    // Declared after folder_ so that it is destroyed first, while the files it was opened on still
    // exist.
    std::unique_ptr<TFrmSetupUser> dialog_;
};

// The names are picked so that file order differs from sorted order: sorting without regard to
// case would give Anna, bob, zed.
TEST_F(SetupUserTest, ShowingListsAccountsInFileOrderWithNothingSelected) {
    GivenUsers("[zed]\nHomePath=C:\\z\\\n[Anna]\n[bob]\n");
    Open();
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(dialog_->Accounts().Entries(), (std::vector<std::string>{"zed", "Anna", "bob"}));
    EXPECT_EQ(dialog_->windowTitle().toStdString(), "Setup User");
    for (const char* field : {"txtPass", "txtHomepath", "txtMaxUser", "txtTime"}) {
        EXPECT_FALSE(Get<QLineEdit>(field)->isEnabled()) << field;
    }
    EXPECT_FALSE(Get<QGroupBox>("GroupBox1")->isEnabled());
    EXPECT_FALSE(Box("chkDisable")->isEnabled());
    EXPECT_FALSE(Get<QLineEdit>("txtNameLnk")->isVisible());
}

TEST_F(SetupUserTest, SelectingLoadsTheAccountIntoItsControls) {
    TPasswordCipher cipher;
    cipher.InitKey(TPasswordCipher::kDefaultKey);
    // Link0 stands before Access0 in this text on purpose: the expected list has them the other
    // way round, so it cannot simply follow the file. The second account has neither password nor
    // limit, which shows whether bob's values are cleared when the selection moves on.
    GivenUsers("[bob]\nPassword=" + cipher.EncipherString("s3cret") +
               "\nMaxUserIP=2\nUserDisable=1\nVirtualDir=1\nTime-Out=10\n"
               "HomePath=C:\\FTP\\bob\\\nLink0=C:\\Music\\|music|D________V_\n"
               "Access0=C:\\FTP\\bob\\|DU_EMR__S__\n[anonymous]\nTime-Out=1\n");
    Open();
    SelectAccount(0);
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtPass")), "******");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtHomepath")), "C:\\FTP\\bob\\");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtTime")), "10");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtMaxUser")), "2");
    EXPECT_TRUE(Box("chkMaxUser")->isChecked());
    EXPECT_TRUE(Box("chkDisable")->isChecked());
    EXPECT_TRUE(Box("chkVirtual")->isChecked());
    // Access entries first, then links; the list shows their directories.
    EXPECT_EQ(
        dialog_->Rights().Entries(),
        (std::vector<std::string>{"C:\\FTP\\bob\\|DU_EMR__S__", "C:\\Music\\|music|D________V_"}));
    EXPECT_EQ(dialog_->Rights().Shown(1), "C:\\Music\\");
    EXPECT_TRUE(Get<QLineEdit>("txtPass")->isEnabled());
    EXPECT_FALSE(Box("chkRead")->isEnabled());  // until an entry is selected

    // Row 1 is the link, whose text has three parts: folder, link name and rights. In D________V_
    // the D checks chkRead and the V in the tenth position checks chkLink and brings up the name
    // field.
    SelectEntry(1);
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtDir")), "C:\\Music\\");
    EXPECT_TRUE(Get<QLineEdit>("txtNameLnk")->isVisible());
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtNameLnk")), "music");
    EXPECT_TRUE(Box("chkRead")->isChecked() && Box("chkLink")->isChecked());
    EXPECT_FALSE(Box("chkWrite")->isChecked());
    EXPECT_TRUE(Box("chkRead")->isEnabled());
    EXPECT_TRUE(Box("chkRenDir")->isEnabled());    // the server reads its letter
    EXPECT_FALSE(Box("chkRenFile")->isVisible());  // files are renamed under "Delete"

    // The anonymous account's password field stays disabled.
    SelectAccount(1);
    EXPECT_FALSE(Get<QLineEdit>("txtPass")->isEnabled());
    EXPECT_FALSE(Get<QLineEdit>("txtMaxUser")->isEnabled());
    // The section has no MaxUserIP, so the field must be blank and must not keep the "2" loaded
    // for bob.
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtMaxUser")), "");
}

// Add, rights, Save, then "Virtual Link" with a name, Save again: the file byte for byte.
TEST_F(SetupUserTest, EntryBecomesALinkAndTheAccessKeysAreRenumbered) {
    GivenUsers("[bob]\nPassword=pw\nTime-Out=0\nHomePath=C:\\h\\\nAccess0=C:\\h\\|D__________\n");
    Open();
    SelectAccount(0);
    Retype(Get<QLineEdit>("txtDir"), "C:\\pub");
    Press("cmdAdd");
    EXPECT_EQ(Entry(1), "C:\\pub\\|___________");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtDir")), "");
    SelectEntry(1);
    // Each mouse click rewrites the selected entry in the list at once. D lands in position 1 and
    // S in position 9, giving D_______S__, while the file stays as it was until Save.
    Click(Box("chkRead"));
    Click(Box("chkSubDir"));
    EXPECT_EQ(Entry(1), "C:\\pub\\|D_______S__");
    Save();
    // The list is deleted and written anew, so it lands after the other keys.
    EXPECT_EQ(Users(),
              "[bob]\nPassword=pw\nTime-Out=0\nHomePath=C:\\h\\\nUserDisable=0\nVirtualDir=0\n"
              "Access0=C:\\h\\|D__________\nAccess1=C:\\pub\\|D_______S__\n");

    // The click works without selecting the entry again, as row 1 stays selected through the save
    // above.
    Click(Box("chkLink"));
    ASSERT_TRUE(Get<QLineEdit>("txtNameLnk")->isVisible());
    Retype(Get<QLineEdit>("txtNameLnk"), "pub");
    // The typed name goes into the entry without a further button press. It becomes the middle
    // part, and V is set in position 10 beside the existing D and S.
    EXPECT_EQ(Entry(1), "C:\\pub\\|pub|D_______SV_");
    // Moving the first entry's folder keeps its rights.
    SelectEntry(0);
    Retype(Get<QLineEdit>("txtDir"), "C:\\home");
    Press("cmdModify");
    EXPECT_EQ(Entry(0), "C:\\home\\|D__________");
    Save();
    // Access and link keys are numbered separately, each from 0. The list held Access0 and Access1
    // before; now the first entry is written as Access0 and the second as Link0, and no old
    // Access1 may remain.
    EXPECT_EQ(Users(),
              "[bob]\nPassword=pw\nTime-Out=0\nHomePath=C:\\h\\\nUserDisable=0\nVirtualDir=0\n"
              "Access0=C:\\home\\|D__________\nLink0=C:\\pub\\|pub|D_______SV_\n");

    // Unchecking the link makes it an access entry again, listed under its folder.
    SelectEntry(1);
    Click(Box("chkLink"));
    EXPECT_FALSE(Get<QLineEdit>("txtNameLnk")->isVisible());
    // Dropping the link removes the name part and the V but keeps the other rights:
    // pub|D_______SV_ turns back into D_______S__.
    EXPECT_EQ(Entry(1), "C:\\pub\\|D_______S__");
}

// "Rename Directories" is shown and set like every other right: its letter "Z" at position 8 of
// the entry, saved with it, read back into the box.
TEST_F(SetupUserTest, RenameDirectoriesIsShownAndSavesItsLetter) {
    GivenUsers("[bob]\nPassword=pw\nHomePath=C:\\h\\\nAccess0=C:\\h\\|D_______S__\n");
    Open();
    SelectAccount(0);
    SelectEntry(0);
    QCheckBox* box = Box("chkRenDir");
    ASSERT_TRUE(box->isVisible());
    EXPECT_EQ(box->text().toStdString(), "Rename Directories");
    EXPECT_FALSE(box->isChecked());
    Click(box);
    // Of the eleven positions only the eighth changes: D_______S__ becomes D______ZS__.
    EXPECT_EQ(Entry(0), "C:\\h\\|D______ZS__");
    Save();
    EXPECT_NE(Users().find("Access0=C:\\h\\|D______ZS__\n"), std::string::npos) << Users();
    // "No Access" clears it as it clears every other right.
    SelectAccount(0);
    SelectEntry(0);
    EXPECT_TRUE(box->isChecked());
    Click(Box("chkAccess"));
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(Entry(0), "C:\\h\\|__A________");
}

// One row of the table: the entry stored in users.ini, the boxes clicked in turn, and the entry
// text the list must hold afterwards. Nothing is saved in these cases.
struct ClickCase {
    const char* name;
    std::string entry;
    std::vector<const char*> clicks;  // right boxes clicked with the mouse, in order
    std::string rebuilt;
};

// A suite of its own is needed because tests sharing a suite name must share one fixture class.
// Only the parameter interface is added, since ::testing::TestWithParam would bring in a second
// ::testing::Test base.
class RightBoxClickTest : public SetupUserTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(RightBoxClickTest, MouseClicksRebuildTheEntry) {
    const ClickCase& c = GetParam();
    GivenUsers("[bob]\nAccess0=" + c.entry + "\n");
    Open();
    SelectAccount(0);
    SelectEntry(0);
    for (const char* box : c.clicks) {
        Click(Box(box));
    }
    EXPECT_EQ(Entry(0), c.rebuilt);
}

// "A" excludes the other rights: setting it clears them, clicking it again leaves it set, and
// setting another right removes it. A click must also carry over letters it has nothing to do
// with, so D_____YZ___ plus chkWrite gives DU____YZ___. Letters are read in either case and
// written in upper case, so d_______s__ plus chkMake gives D___M___S__.
INSTANTIATE_TEST_SUITE_P(Rules, RightBoxClickTest,
                         ::testing::Values(ClickCase{"NoAccessClearsTheOthers",
                                                     "C:\\x\\|DU_E_____S__",
                                                     {"chkAccess"},
                                                     "C:\\x\\|__A________"},
                                           ClickCase{"NoAccessStaysCheckedWhenClickedAgain",
                                                     "C:\\x\\|__A________",
                                                     {"chkAccess"},
                                                     "C:\\x\\|__A________"},
                                           ClickCase{"AnyOtherRightClearsNoAccess",
                                                     "C:\\x\\|__A________",
                                                     {"chkRead"},
                                                     "C:\\x\\|D__________"},
                                           ClickCase{"HiddenRenameLettersWrittenBackUnchanged",
                                                     "C:\\x\\|D_____YZ___",
                                                     {"chkWrite"},
                                                     "C:\\x\\|DU____YZ___"},
                                           ClickCase{"LowerCaseLettersComeBackUpperCase",
                                                     "C:\\x\\|d_______s__",
                                                     {"chkMake"},
                                                     "C:\\x\\|D___M___S__"},
                                           ClickCase{"UncheckingARight",
                                                     "C:\\x\\|DU_________",
                                                     {"chkRead"},
                                                     "C:\\x\\|_U_________"}),
                         testing::CaseName());

// A box toggled with the space bar changes only its own check mark; the entry is rebuilt on a
// mouse click, and then from the state of all boxes. So the D set by keyboard shows up only
// together with the U from the later click.
TEST_F(SetupUserTest, KeyboardTogglesOnlyTheBoxUntilTheNextMouseClick) {
    GivenUsers("[bob]\nAccess0=C:\\x\\|___________\n");
    Open();
    SelectAccount(0);
    SelectEntry(0);
    Box("chkRead")->setFocus();
    QTest::keyClick(Box("chkRead"), Qt::Key_Space);
    EXPECT_TRUE(Box("chkRead")->isChecked());
    EXPECT_EQ(Entry(0), "C:\\x\\|___________");
    Click(Box("chkWrite"));
    EXPECT_EQ(Entry(0), "C:\\x\\|DU_________");
}

TEST_F(SetupUserTest, RightBoxWithoutASelectedEntrySaysSoAndChangesNothing) {
    GivenUsers("[bob]\nAccess0=C:\\x\\|D__________\nAccess1=C:\\y\\|U__________\n");
    Open();
    SelectAccount(0);
    SelectEntry(0);
    Press("cmdDel");  // leaves the boxes enabled with no entry selected
    EXPECT_EQ(dialog_->Rights().Entries(), std::vector<std::string>{"C:\\y\\|U__________"});
    // The click is refused with a message, and the box has to go back to unchecked; otherwise it
    // would show a right that no entry has.
    EXPECT_EQ(MessageOf([&] { Click(Box("chkRead")); }),
              "You must choose a Directory to put a Rigth on it.");
    EXPECT_FALSE(Box("chkRead")->isChecked());
    // A second delete has no selection to work on either. It must report this and not remove the
    // remaining entry, which has moved up to row 0.
    EXPECT_EQ(MessageOf([&] { Press("cmdDel"); }), "Please Choose a Directory");
    EXPECT_EQ(dialog_->Rights().Entries(), std::vector<std::string>{"C:\\y\\|U__________"});
}

struct FailedSaveCase {
    const char* name;
    // Makes the one edit that should cause the failure. It receives the running fixture, whose
    // helpers are public so that these functions can call them from outside the class.
    std::function<void(SetupUserTest&)> edit;
    std::string message;  // with <users> for the file's path
};

class FailedSaveTest : public SetupUserTest,
                       public ::testing::WithParamInterface<FailedSaveCase> {};

// A save that fails shows the message and leaves every byte of users.ini as it was, even when
// other fields (a new password, a new folder) were edited in the same go.
TEST_P(FailedSaveTest, ShowsTheMessageAndLeavesTheFileByteForByte) {
    // The second account is there to show that a failed save leaves the other sections alone too.
    const std::string before =
        "[bob]\nPassword=old\nTime-Out=5\nHomePath=C:\\old\\\nAccess0=C:\\old\\|D__________\n"
        "[eve]\nPassword=e\n";
    GivenUsers(before);
    Open();
    SelectAccount(0);
    // These two edits are valid on their own. They are made in every case so that a save which
    // writes fields one by one and stops at the bad one would be caught by the comparison with the
    // old text.
    Retype(Get<QLineEdit>("txtPass"), "new password");
    Retype(Get<QLineEdit>("txtHomepath"), "C:\\new\\");
    GetParam().edit(*this);
    std::string expected = GetParam().message;
    // The users.ini path depends on the temporary folder and is known only at run time, so the
    // table carries a seven-character marker that is replaced here. Messages without the marker
    // are compared as they stand.
    if (const auto at = expected.find("<users>"); at != std::string::npos) {
        expected.replace(at, 7, UsersPath());
    }
    EXPECT_EQ(MessageOf([&] { Save(); }), expected);
    EXPECT_EQ(Users(), before);
}

// Each row breaks one field, except the last, which takes write permission from the file. Mode
// 0444 still allows reading, which the closing comparison in the test relies on.
INSTANTIATE_TEST_SUITE_P(
    Fields, FailedSaveTest,
    ::testing::Values(
        FailedSaveCase{"EmptyTimeOut",
                       [](SetupUserTest& f) { Retype(f.Get<QLineEdit>("txtTime"), ""); },
                       "'' is not a valid integer value"},
        FailedSaveCase{"CheckedLimitLeftEmpty",
                       [](SetupUserTest& f) { Click(f.Box("chkMaxUser")); },
                       "'' is not a valid integer value"},
        FailedSaveCase{"LimitTooLarge",
                       [](SetupUserTest& f) {
                           Click(f.Box("chkMaxUser"));
                           // Eleven nines are typed but the message quotes ten, because the field
                           // stops taking characters at ten. 9999999999 is still above 2147483647,
                           // the largest 32-bit signed integer, so the conversion fails.
                           Retype(f.Get<QLineEdit>("txtMaxUser"), "99999999999");
                       },
                       "'9999999999' is not a valid integer value"},
        FailedSaveCase{"UploadActionQuoteLeftOpen",
                       [](SetupUserTest& f) {
                           // The double quote before "a b" is never closed, so the command cannot
                           // be split into arguments. The upload settings test further down stores
                           // a command whose quotes are closed.
                           Retype(f.Get<QLineEdit>("txtUploadAction"), "/usr/bin/scan \"a b");
                       },
                       "Upload action: a quote is left open or a backslash ends it"},
        FailedSaveCase{"UploadWebhookNotHttp",
                       [](SetupUserTest& f) {
                           // The text has a host and a path but no scheme in front, and that alone
                           // gets it refused.
                           Retype(f.Get<QLineEdit>("txtUploadWebhook"), "hooks.example/x");
                       },
                       "Upload webhook: 'hooks.example/x' is not an http or https "
                       "address"},
        FailedSaveCase{"FileReadOnly",
                       [](SetupUserTest& f) { ::chmod(f.UsersPath().c_str(), 0444); },
                       "Unable to write to <users>"}),
    testing::CaseName());

TEST_F(SetupUserTest, NumericFieldsDropEveryKeyButDigitsAndBackspace) {
    GivenUsers("[bob]\n");
    Open();
    SelectAccount(0);
    QLineEdit* time = Get<QLineEdit>("txtTime");
    // Of the six characters typed only 1 and 2 get through. Backspace then leaves "1", and of the
    // next three digits 3 and 4 fit while 5 goes beyond the limit of three characters, giving
    // "134".
    Retype(time, "1a-2 x");
    EXPECT_EQ(test::Text(time), "12");
    QTest::keyClick(time, Qt::Key_Backspace);
    QTest::keyClicks(time, "345");
    EXPECT_EQ(test::Text(time), "134");  // at most 3 characters
}

TEST_F(SetupUserTest, PasswordShownAsStarsIsKeptAndAStarredNewOneIsRefusedAloud) {
    TPasswordCipher cipher;
    cipher.InitKey(TPasswordCipher::kDefaultKey);
    // Comparing stored texts works only because enciphering the same password with the same key
    // gives the same text each time, and because the dialog uses this default key as well.
    const std::string stored = cipher.EncipherString("secret");
    GivenUsers("[bob]\nPassword=" + stored + "\nTime-Out=0\n");
    Config("[Setup]\nEncryption=1\n");
    Open();
    SelectAccount(0);
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtPass")), "******");
    // An empty string means that no message was shown. Saving with the stars untouched must leave
    // the stored password alone and not encipher the stars themselves.
    EXPECT_EQ(MessageOf([&] { Save(); }), "");
    EXPECT_NE(Users().find("Password=" + stored + "\n"), std::string::npos);

    // A leading star marks the field as unchanged, so a new password that starts with one cannot
    // be told apart from the placeholder. It is refused with a message, and the old password stays
    // in the file.
    Retype(Get<QLineEdit>("txtPass"), "*new");
    EXPECT_EQ(MessageOf([&] { Save(); }),
              "The new password was not saved: a password cannot start with \"*\".");
    EXPECT_NE(Users().find("Password=" + stored + "\n"), std::string::npos);

    Retype(Get<QLineEdit>("txtPass"), "fresh");
    Save();
    EXPECT_NE(Users().find("Password=" + cipher.EncipherString("fresh") + "\n"), std::string::npos);
}

TEST_F(SetupUserTest, NewListsTheNameAndSaveMakesItAnAccount) {
    GivenUsers("[bob]\n");
    Open();
    // The button opens a modal input dialog, so the second function does its work while that
    // dialog is up: it types the name and accepts with Return.
    ASSERT_TRUE(test::WithModal([&] { Press("cmdNew"); },
                                [](QWidget* modal) {
                                    auto* input = qobject_cast<QInputDialog*>(modal);
                                    ASSERT_NE(input, nullptr);
                                    EXPECT_EQ(input->windowTitle().toStdString(), "New User");
                                    EXPECT_EQ(input->labelText().toStdString(),
                                              "What the new login?");
                                    auto* field = input->findChild<QLineEdit*>();
                                    QTest::keyClicks(field, "carol");
                                    QTest::keyClick(field, Qt::Key_Return);
                                }));
    EXPECT_EQ(dialog_->Accounts().Entries(), (std::vector<std::string>{"bob", "carol"}));
    EXPECT_EQ(Users(), "[bob]\n");  // nothing written yet
    SelectAccount(1);
    Retype(Get<QLineEdit>("txtPass"), "pw");
    Retype(Get<QLineEdit>("txtTime"), "3");
    Save();
    // A new section shows the order in which a save writes its keys: Password, UserDisable,
    // VirtualDir, Time-Out, HomePath. HomePath is written even when it is empty.
    EXPECT_EQ(Users(),
              "[bob]\n[carol]\nPassword=pw\nUserDisable=0\nVirtualDir=0\nTime-Out=3\n"
              "HomePath=\n");
}

TEST_F(SetupUserTest, DeleteKeyInTheUserListErasesTheAccountAtOnce) {
    GivenUsers("[bob]\nTime-Out=1\n[eve]\nTime-Out=2\n");
    Open();
    SelectAccount(0);
    // No question is asked and no Save is needed: the whole section is gone from the file right
    // after the key press. With nothing selected any more, the fields must be disabled again.
    QTest::keyClick(UserBox(), Qt::Key_Delete);
    EXPECT_EQ(Users(), "[eve]\nTime-Out=2\n");
    EXPECT_EQ(dialog_->Accounts().Entries(), std::vector<std::string>{"eve"});
    EXPECT_FALSE(Get<QLineEdit>("txtPass")->isEnabled());
    EXPECT_FALSE(Get<QGroupBox>("GroupBox1")->isEnabled());
}

// The hidden ratio group: its keys survive a save, and an account without "Ratio" loses them.
// (An account without a password gets the empty one: the field is empty, not a run of "*".)
TEST_F(SetupUserTest, HiddenRatioKeysAreKeptThroughASave) {
    GivenUsers(
        "[bob]\nTime-Out=0\nRatio=1\nUP=3\nDOWN=4\nTypeRatio=2\nCredit=99\n[eve]\n"
        "Time-Out=0\nUP=3\n");
    Open();
    SelectAccount(0);
    Save();
    SelectAccount(1);
    Save();
    // Keys already in a section keep their place, and missing ones are added at its end, which is
    // why Time-Out comes first here and Password follows Credit. The second account loses its UP
    // line because it has no Ratio key.
    EXPECT_EQ(Users(),
              "[bob]\nTime-Out=0\nRatio=1\nUP=3\nDOWN=4\nTypeRatio=2\nCredit=99\nPassword=\n"
              "UserDisable=0\nVirtualDir=0\nHomePath=\n[eve]\nTime-Out=0\nPassword=\n"
              "UserDisable=0\nVirtualDir=0\nHomePath=\n");
}

// The limits are written only while set: clearing one removes its key, an account that never
// had one keeps its lines (see the test above).
TEST_F(SetupUserTest, BandwidthLimitsAreShownSavedAndRemovedWhenCleared) {
    GivenUsers("[bob]\nTime-Out=0\nDownloadLimit=512\n");
    Open();
    SelectAccount(0);
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtDownloadLimit")), "512");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtUploadLimit")), "");
    Retype(Get<QLineEdit>("txtDownloadLimit"), "");
    Retype(Get<QLineEdit>("txtUploadLimit"), "2k56");  // the letter is not taken
    Save();
    // DownloadLimit is removed because its field was emptied, and UploadLimit is added as 256, the
    // digits left of "2k56".
    EXPECT_EQ(Users(),
              "[bob]\nTime-Out=0\nPassword=\nUserDisable=0\nVirtualDir=0\nHomePath=\n"
              "UploadLimit=256\n");
    // Zero counts as no limit here, so the key is removed just as if the field had been cleared.
    Retype(Get<QLineEdit>("txtUploadLimit"), "0");
    Save();
    EXPECT_EQ(Users(), "[bob]\nTime-Out=0\nPassword=\nUserDisable=0\nVirtualDir=0\nHomePath=\n");
}

// The account's upload keys are saved as their texts: untouched, byte for byte where they were;
// cleared or "As the server", removed.
TEST_F(SetupUserTest, UploadSettingsAreShownSavedAndRemovedWhenCleared) {
    // This is exactly what a save writes for an account with empty fields, in the same order. Any
    // difference after a save can therefore come only from the upload keys.
    const std::string bob =
        "[bob]\nTime-Out=0\nPassword=\nUserDisable=0\nVirtualDir=0\nHomePath=\n";
    const std::string uploads =
        "UploadMode=0\nUploadAction=/usr/bin/scan 'a b'\nUploadWebhook=http://127.0.0.1/h\n"
        "MaxFileSize=100\n";
    GivenUsers(bob + uploads + "[eve]\nTime-Out=0\n");
    Open();
    SelectAccount(0);
    auto* mode = Get<QComboBox>("cboUploadMode");
    EXPECT_EQ(mode->currentText().toStdString(), "In place");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtUploadAction")), "/usr/bin/scan 'a b'");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtUploadWebhook")), "http://127.0.0.1/h");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtMaxFileSize")), "100");
    Save();
    // Saving unedited values must not rewrite them in another form: the quotes in the command and
    // the order of the four lines stay as they were.
    EXPECT_EQ(Users(), bob + uploads + "[eve]\nTime-Out=0\n");

    SelectAccount(1);  // another account shows its own: none
    EXPECT_EQ(mode->currentText().toStdString(), "As the server");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtUploadAction")), "");
    SelectAccount(0);
    mode->setFocus();
    // "As the server" sits one step above "In place", the entry for UploadMode=0. It stands for
    // having no key at all, so choosing it removes the line.
    QTest::keyClick(mode, Qt::Key_Up);  // "As the server"
    for (const char* field : {"txtUploadAction", "txtUploadWebhook", "txtMaxFileSize"}) {
        Retype(Get<QLineEdit>(field), "");
    }
    Save();
    EXPECT_EQ(Users(), bob + "[eve]\nTime-Out=0\n");
    QTest::keyClick(mode, Qt::Key_End);
    EXPECT_EQ(mode->currentText().toStdString(), "Atomic, resumable (cut upload kept)");
    // Unlike the bandwidth limits, a zero is kept here: MaxFileSize=0 is written out, and only an
    // empty field removes the key.
    Retype(Get<QLineEdit>("txtMaxFileSize"), "0");
    Save();
    EXPECT_EQ(Users(), bob + "UploadMode=2\nMaxFileSize=0\n[eve]\nTime-Out=0\n");
}

// A stored mode that names none shows no entry and is refused on a save until one is chosen.
TEST_F(SetupUserTest, StoredUnknownUploadModeIsRefusedUntilOneIsChosen) {
    const std::string before = "[bob]\nTime-Out=0\nUploadMode=9\n";
    GivenUsers(before);
    Open();
    SelectAccount(0);
    auto* mode = Get<QComboBox>("cboUploadMode");
    // Index -1 is Qt's value for a combo box with nothing selected. The stored 9 is neither
    // replaced by a default nor dropped silently; the save names it in its message.
    EXPECT_EQ(mode->currentIndex(), -1);
    EXPECT_EQ(MessageOf([&] { Save(); }), "Upload mode: '9' is not 0, 1 or 2");
    EXPECT_EQ(Users(), before);
    mode->setFocus();
    // From no selection, one step down reaches the first entry, "As the server". The next save
    // then succeeds and removes the UploadMode line.
    QTest::keyClick(mode, Qt::Key_Down);
    EXPECT_EQ(mode->currentText().toStdString(), "As the server");
    Save();
    EXPECT_EQ(Users(), "[bob]\nTime-Out=0\nPassword=\nUserDisable=0\nVirtualDir=0\nHomePath=\n");
}

TEST_F(SetupUserTest, CloseAndEscapeDropUnsavedChanges) {
    const std::string before = "[bob]\nTime-Out=0\nHomePath=C:\\old\\\n";
    GivenUsers(before);
    // Both ways of leaving run on the same file, which works because neither may write to it. Each
    // round opens a new dialog.
    for (const bool escape : {false, true}) {
        Open();
        SelectAccount(0);
        Retype(Get<QLineEdit>("txtHomepath"), "C:\\new\\");
        if (escape) {
            QTest::keyClick(Get<QLineEdit>("txtHomepath"), Qt::Key_Escape);
        } else {
            Press("cmdClose");
        }
        EXPECT_FALSE(dialog_->isVisible());
        EXPECT_EQ(Users(), before);
        dialog_->show();  // the same dialog shown again starts afresh
        EXPECT_FALSE(Get<QLineEdit>("txtHomepath")->isEnabled());
        SelectAccount(0);
        EXPECT_EQ(test::Text(Get<QLineEdit>("txtHomepath")), "C:\\old\\");
    }
}

TEST_F(SetupUserTest, EveryControlIsReachableUnderItsCaption) {
    GivenUsers("[bob]\nAccess0=C:\\x\\|D__________\n");
    Open();
    SelectAccount(0);
    using R = QAccessible::Role;
    // Each pair is looked up in the accessibility tree by role and exact name, so a control that
    // loses its label or its buddy fails here even if it looks right on screen. The list items
    // count too: the account appears under its name and the entry under its folder only.
    for (const auto& [role, name] : std::vector<std::pair<R, std::string>>{
             {R::List, "List of Users"},
             {R::ListItem, "bob"},
             {R::EditableText, "Password"},
             {R::EditableText, "Root Directory"},
             {R::EditableText, "Time-Out: (Min)"},
             {R::EditableText, "Max of simutaneous user on the same IP :"},
             {R::EditableText, "Download Limit: (KiB/s)"},
             {R::EditableText, "Upload Limit: (KiB/s)"},
             {R::CheckBox, "Disable User Account"},
             {R::CheckBox, "Virtual Directory Showing"},
             {R::CheckBox, "Max of simutaneous user"},
             {R::List, "Directory Access"},
             {R::ListItem, "C:\\x\\"},
             {R::EditableText, "Directory"},
             {R::CheckBox, "Download"},
             {R::CheckBox, "No Access"},
             {R::CheckBox, "Sub Directory Include"},
             {R::CheckBox, "Virtual Link"},
             {R::CheckBox, "Rename Directories"},
             {R::Button, "New"},
             {R::Button, "Save"},
             {R::Button, "Close"},
             {R::Button, "Add"},
             {R::Button, "Modify"},
             {R::Button, "Why refused?"},
             {R::EditableText, "Max. file size (MiB) :"},
             {R::EditableText, "Run after upload :"},
             {R::EditableText, "Webhook URL :"},
         }) {
        EXPECT_TRUE(test::HasAccessible(dialog_.get(), role, name)) << name;
    }
    // On this platform a combo box's name is the text it shows; its caption is the label whose
    // buddy it is.
    QAccessibleInterface* mode_caption = test::FindAccessible(
        QAccessible::queryAccessibleInterface(dialog_.get()), R::StaticText, "Upload mode :");
    // Stops the test here, because the next line would otherwise call through a null pointer.
    ASSERT_NE(mode_caption, nullptr);
    const auto labelled = mode_caption->relations(QAccessible::Labelled);
    ASSERT_EQ(labelled.size(), 1);
    EXPECT_EQ(labelled.front().first->role(), R::ComboBox);
    EXPECT_EQ(labelled.front().first->text(QAccessible::Name).toStdString(), "As the server");
}

// "Why refused?" as an operator uses it: the selected account, a path typed with the keys, and
// the verdicts read back through the accessibility tree, as assistive tools read them.
TEST_F(SetupUserTest, WhyRefusedJudgesAnAccountOnAPathAsSaved) {
    // Only the folder PUB is created. The file a.txt asked about later does not exist, yet it
    // still gets an "allowed" for RETR.
    std::filesystem::create_directories(folder_.Path() / "c" / "FTP" / "PUB");
    // Maps drive C: of the stored paths to a folder inside the temporary one, so C:\FTP\PUB stands
    // for c/FTP/PUB there. The whole file is given again, including the encryption setting.
    Config("[Setup]\nEncryption=0\n[Drives]\nC=" + folder_.File("c") + "\n");
    GivenUsers(
        "[alice]\nHomePath=C:\\FTP\\\n[bob]\nHomePath=C:\\FTP\\\n"
        "Access0=C:\\FTP\\|D_______S__\n");
    Open();
    // The check needs an account to judge, so its button stays disabled until one is selected.
    EXPECT_FALSE(Get<QPushButton>("cmdWhy")->isEnabled());
    SelectAccount(1);
    // An entry added but not saved does not count: the check reads the file.
    Retype(Get<QLineEdit>("txtDir"), "C:\\FTP\\PUB");
    Press("cmdAdd");
    Press("cmdWhy");
    // The check window is a child of the dialog and is found after the click has returned, so
    // opening it must not block the caller.
    auto* check = dialog_->findChild<TFrmRightsCheck*>();
    ASSERT_NE(check, nullptr);
    ASSERT_TRUE(check->isVisible());
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(check);
    using R = QAccessible::Role;
    // On this platform a combo box's name is the text it shows; its caption is the label whose
    // buddy it is.
    QAccessibleInterface* accountCaption = test::FindAccessible(root, R::StaticText, "Account");
    ASSERT_NE(accountCaption, nullptr);
    const auto labelled = accountCaption->relations(QAccessible::Labelled);
    ASSERT_EQ(labelled.size(), 1);
    EXPECT_EQ(labelled.front().first->role(), R::ComboBox);
    EXPECT_EQ(labelled.front().first->text(QAccessible::Name).toStdString(), "bob");
    for (const auto& [role, name] : std::vector<std::pair<R, std::string>>{
             {R::EditableText, "Path"},
             {R::Button, "Check"},
             {R::Table, "Verdicts"},
             {R::Button, "Close"},
         }) {
        EXPECT_NE(test::FindAccessible(root, role, name), nullptr) << name;
    }
    EXPECT_EQ(Find<QComboBox>(check, "cmbAccount")->currentText().toStdString(), "bob");

    // Each command's row: its verdict and why, as the tree gives the cells.
    const auto verdicts = [&] {
        // Keyed by the command in column 0, with the verdict from column 1 and the reason from
        // column 2. Two rows for the same command would collapse into one, so the size checked
        // below counts distinct commands.
        std::map<std::string, std::pair<std::string, std::string>> rows;
        QAccessibleInterface* table = test::FindAccessible(root, R::Table, "Verdicts");
        EXPECT_NE(table, nullptr);
        // A missing table is only recorded as a failure above, since the ASSERT macros cannot be
        // used in a function that returns a value. The null check then leaves the map empty
        // instead of crashing.
        QAccessibleTableInterface* cells = table != nullptr ? table->tableInterface() : nullptr;
        for (int row = 0; cells != nullptr && row < cells->rowCount(); ++row) {
            const auto text = [&](int column) {
                return cells->cellAt(row, column)->text(QAccessible::Name).toStdString();
            };
            rows[text(0)] = {text(1), text(2)};
        }
        return rows;
    };
    QLineEdit* path = Find<QLineEdit>(check, "txtPath");
    QTest::keyClicks(path, "PUB/a.txt");
    QTest::keyClick(path, Qt::Key_Return);
    auto rows = verdicts();
    EXPECT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows["RETR"],
              std::make_pair(std::string("allowed"),
                             std::string("C:\\FTP\\ (Access0) matched; Download set")));
    EXPECT_EQ(rows["STOR"],
              std::make_pair(std::string("refused"),
                             std::string("C:\\FTP\\ (Access0) matched; Upload not set")));
    EXPECT_EQ(rows["CWD"].first, "refused");  // PUB/a.txt is no folder

    // Another account, picked with the keys.
    QComboBox* account = Find<QComboBox>(check, "cmbAccount");
    account->setFocus();
    // The accounts are listed in file order, so one step up from bob is alice.
    QTest::keyClick(account, Qt::Key_Up);
    EXPECT_EQ(account->currentText().toStdString(), "alice");
    Click(Find<QPushButton>(check, "cmdCheck"));
    rows = verdicts();
    // alice has a home folder but no access entries. RETR is then refused because no entry covers
    // the path, while CWD gives the more basic reason that Access0 is missing.
    EXPECT_EQ(rows["RETR"],
              std::make_pair(std::string("refused"), std::string("outside every access entry")));
    EXPECT_EQ(rows["CWD"], std::make_pair(std::string("refused"),
                                          std::string("no access entry (Access0 missing or "
                                                      "empty)")));
    Click(Find<QPushButton>(check, "cmdCheckClose"));
    // Closing the check must close only that window and leave the account dialog open behind it.
    EXPECT_FALSE(check->isVisible());
    EXPECT_TRUE(dialog_->isVisible());
}

}  // namespace
}  // namespace halvik
