/*
 * Drives the FTP setup dialog with clicks and key presses over a config.ini in a temporary folder,
 * then compares the fields, the exact bytes of the file and the autostart entry. A test writes its
 * file before showing the dialog, because showing is what loads it, and then edits, saves or
 * closes. The fixture owns the folder, the dialog and a count of the apply callback, which closing
 * raises and saving does not. Two parameterized suites build on the fixture to check that a bad
 * value stops the whole save. The last tests call the autostart functions directly, without a
 * dialog.
 */
#include "console/setup_ftp_dialog.h"

#include "dialog_driver.h"
#include "platform/autostart.h"
#include "platform/temp_folder.h"
#include "support/case_names.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace halvik {
namespace {

using test::Click;
using test::Find;
using test::MessageOf;
using test::Retype;
using testing::ReadFileText;
using testing::WriteFileText;

// The dialog over a fresh program folder; the desktop's autostart folder is in it as well.
class SetupFtpTest : public ::testing::Test {
protected:
    // The variable must be set before the dialog is made and used: it moves the desktop's
    // configuration folder into the temporary one, so that saving with "chkStart" does not touch
    // the autostart folder of the user running the tests.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", folder_.File("xdg").c_str(), 1);
        // The folder is passed with its trailing slash. The callback only counts, so a test can
        // tell how often the dialog asked for its settings to be applied.
        dialog_ = std::make_unique<TFrmSetupFTP>(
            folder_.Path().string() + "/", [this] { ++applied_; }, ProgramFile());
    }
    // Runs while the members still exist; the dialog is destroyed after the variable is gone.
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // The space in the folder name is deliberate: it makes the autostart test show that the path
    // is quoted. The file itself is not created, as only its name is used.
    std::string ProgramFile() const { return folder_.File("my programs/halvik-ftp-server"); }
    std::string ConfigPath() const { return folder_.File("config.ini"); }
    std::string Config() const { return ReadFileText(ConfigPath()); }
    // The place the desktop reads under XDG_CONFIG_HOME, hence below the "xdg" folder set in
    // SetUp.
    std::string EntryPath() const {
        return folder_.File("xdg/autostart/halvik-ftp-server.desktop");
    }

    template <class T>
    T* Get(const char* name) const {
        // Looks the control up by its Qt object name. A missing name or a wrong type adds a test
        // failure and yields nullptr, so a renamed control is reported with its name.
        return Find<T>(dialog_.get(), name);
    }
    QCheckBox* Box(const char* name) const { return Get<QCheckBox>(name); }
    QPushButton* SaveButton() const { return Get<QPushButton>("cmdSave"); }
    // Also used to reopen: the same dialog is shown again, which loads the file once more over
    // controls that still hold their earlier state.
    void Open() const { dialog_->show(); }

    testing::TempFolder folder_;
    int applied_ = 0;
    // Declared last and so destroyed first: its callback refers to applied_, and its files lie in
    // folder_.
    std::unique_ptr<TFrmSetupFTP> dialog_;
};

TEST_F(SetupFtpTest, WithoutConfigEverythingIsEmptyNoneAndSaveDisabled) {
    Open();
    EXPECT_EQ(dialog_->windowTitle().toStdString(), "Setup FTP");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtPort")), "");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtMaxUser")), "");
    for (const char* box : {"chkExitMessage", "chkStart", "chkTray", "chkLog", "chkDate"}) {
        EXPECT_FALSE(Box(box)->isChecked()) << box;
    }
    EXPECT_TRUE(Get<QRadioButton>("rbNone")->isChecked());
    EXPECT_FALSE(SaveButton()->isEnabled());
    // The box exists, or Get would report it, but it is kept out of sight. Its key DisableNOOP is
    // still written by a save.
    EXPECT_FALSE(Box("chkDisableNOOP")->isVisible());
    EXPECT_EQ(Box("chkStart")->text().toStdString(), "Launch FTP Server at log-in.");
}

// Loading only checks boxes: a box the operator checked and did not save stays checked.
TEST_F(SetupFtpTest, LoadingOnlyChecksBoxesAndSavesNothingByItself) {
    // Encryption=5 is neither of the values a save writes in these tests (0 and 1), yet it selects
    // "Build in".
    WriteFileText(ConfigPath(), "[Setup]\nPort=21\nMaxUser=4\nTrayIcon=1\nEncryption=5\n");
    Open();
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtPort")), "21");
    EXPECT_TRUE(Box("chkTray")->isChecked());
    EXPECT_TRUE(Get<QRadioButton>("rbBuild")->isChecked());
    Click(Box("chkExitMessage"));
    Click(Box("chkLog"));
    EXPECT_TRUE(SaveButton()->isEnabled());
    Click(Get<QPushButton>("cmdClose"));
    // Closing runs the callback even though the changes were not saved.
    EXPECT_EQ(applied_, 1);
    Open();
    EXPECT_TRUE(Box("chkExitMessage")->isChecked());  // the file says false
    EXPECT_FALSE(Box("chkLog")->isChecked());         // unchecked before each load
    // Loading sets controls too, but leaves the dialog with nothing to save.
    EXPECT_FALSE(SaveButton()->isEnabled());
    // Escape has to take the same way out as the Close button, or the callback would be missed.
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    EXPECT_EQ(applied_, 2);
    // The file keeps Encryption=5; the dialog's own value 1 would replace it only on a save.
    EXPECT_EQ(Config(), "[Setup]\nPort=21\nMaxUser=4\nTrayIcon=1\nEncryption=5\n");
}

TEST_F(SetupFtpTest, SaveWritesTheTenKeysWithoutTheFieldsQuotes) {
    // A key and a section the dialog does not show; both must survive the save.
    WriteFileText(ConfigPath(), "[Setup]\nCipherKey=k\n[Window]\nTop=1\n");
    Open();
    Click(Get<QRadioButton>("rbBuild"));
    EXPECT_TRUE(SaveButton()->isEnabled());  // choosing "Build in" alone is a change
    // The "x" is refused, then "21-21" fills the five places and the last two digits are dropped.
    Retype(Get<QLineEdit>("txtPort"), "2x1-2121");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtPort")), "21-21");  // digits and "-", 5 at most
    // This field takes digits only: the hyphen is refused and "1-0" becomes "10", unlike in the
    // port field.
    Retype(Get<QLineEdit>("txtMaxUser"), "1-0");
    Click(Box("chkDate"));
    // Quotes around a path are taken off when saving, while the space inside it stays.
    Retype(Get<QLineEdit>("txtEnterMessage"), "\"/srv/welcome file.txt\"");
    Click(SaveButton());
    EXPECT_FALSE(SaveButton()->isEnabled());
    // New keys join the end of their own section, ahead of "[Window]", in a fixed order. Unchecked
    // boxes are written as 0 and empty fields as empty values, so all ten keys are there after any
    // save.
    EXPECT_EQ(Config(),
              "[Setup]\nCipherKey=k\nPort=21-21\nMaxUser=10\nDisableNOOP=0\n"
              "DisableExitMessage=0\nTrayIcon=0\nLog=0\nAddDate=1\nEncryption=1\n"
              "EnterMessage=/srv/welcome file.txt\nExitMessage=\n[Window]\nTop=1\n");
    EXPECT_EQ(applied_, 0);  // only closing applies
}

TEST_F(SetupFtpTest, MessageFieldsShowOnlyFilesThatExist) {
    const std::string welcome = folder_.File("welcome.txt");
    WriteFileText(welcome, "hi\n");
    // The "[Drives]" entry maps C: to the temporary folder. The stored name is in capitals and the
    // file's is not, so the check for existence has to resolve the drive and ignore case. The
    // goodbye file is not created.
    WriteFileText(ConfigPath(), "[Drives]\nC=" + folder_.Path().string() +
                                    "\n[Setup]\nEnterMessage=C:\\WELCOME.TXT\nExitMessage=" +
                                    folder_.File("bye.txt") + "\n");
    Open();
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtEnterMessage")), "C:\\WELCOME.TXT");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtExitMessage")), "");
    // Typed but not saved, and it names no file; it serves to see what the next load does to a
    // field it cannot fill.
    Retype(Get<QLineEdit>("txtExitMessage"), "/old/text");
    Click(Get<QPushButton>("cmdClose"));
    std::filesystem::remove(welcome);
    Open();
    // A file deleted since keeps the field's previous text.
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtEnterMessage")), "C:\\WELCOME.TXT");
    // The stored bye.txt is still missing, so the load leaves this field alone instead of emptying
    // it.
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtExitMessage")), "/old/text");
}

TEST_F(SetupFtpTest, AutostartEntryIsCreatedQuotedAndRemoved) {
    Open();
    Click(Box("chkStart"));
    Click(SaveButton());
    // The program path has a space, so Exec must hold it in double quotes to stay one argument.
    EXPECT_EQ(ReadFileText(EntryPath()),
              "[Desktop Entry]\nType=Application\nName=Halvik FTP Server\nExec=\"" + ProgramFile() +
                  "\"\nX-GNOME-Autostart-enabled=true\n");
    Click(Get<QPushButton>("cmdClose"));
    Open();
    EXPECT_TRUE(Box("chkStart")->isChecked());
    // Unchecking and saving deletes the entry's file; it does not leave one behind that is
    // switched off.
    Click(Box("chkStart"));
    Click(SaveButton());
    EXPECT_FALSE(std::filesystem::exists(EntryPath()));
}

TEST_F(SetupFtpTest, RefusedWriteShowsTheMessageAndTouchesNothing) {
    const std::string before = "[Setup]\nPort=21\n";
    WriteFileText(ConfigPath(), before);
    Open();
    ::chmod(ConfigPath().c_str(), 0444);
    Retype(Get<QLineEdit>("txtPort"), "2121");
    Click(Box("chkStart"));
    // The message box is modal and holds up the click until it is closed, so the click has to run
    // inside MessageOf, whose timer answers the box.
    EXPECT_EQ(MessageOf([&] { Click(SaveButton()); }), "Unable to write to " + ConfigPath());
    EXPECT_EQ(Config(), before);
    // The box was checked as well: a config.ini that cannot be written must stop the autostart
    // entry too, or only half of the change would take effect.
    EXPECT_FALSE(std::filesystem::exists(EntryPath()));
    // The changes are still pending, so the operator can mend the cause and save again.
    EXPECT_TRUE(SaveButton()->isEnabled());
}

TEST_F(SetupFtpTest, EveryControlIsReachableUnderItsCaption) {
    // The dialog must be shown first, since the search leaves out nodes that are invisible.
    Open();
    using R = QAccessible::Role;
    for (const auto& [role, name] : std::vector<std::pair<R, std::string>>{
             {R::EditableText, "FTP Port :"},
             {R::EditableText, "Max. no. of User"},
             {R::CheckBox, "Disable Message on Exit"},
             {R::CheckBox, "Launch FTP Server at log-in."},
             {R::CheckBox, "Start in Systray."},
             {R::CheckBox, "Automatic Save Log."},
             {R::CheckBox, "Add Date to Log."},
             {R::RadioButton, "None"},
             {R::RadioButton, "Build in"},
             {R::EditableText, "File for Welcome Message"},
             {R::EditableText, "File for Goodbye Message"},
             {R::Button, "Save"},
             {R::Button, "Close"},
         }) {
        EXPECT_TRUE(test::HasAccessible(dialog_.get(), role, name)) << name;
    }
}

// ---- The NAT group -------------------------------------------------------------------------

TEST_F(SetupFtpTest, NatGroupSitsBelowTheBaseControlsWhichKeepTheirPlaces) {
    Open();
    for (const auto& [name, x, y] :
         std::vector<std::tuple<const char*, int, int>>{{"txtPort", 116, 8},
                                                        {"txtMaxUser", 116, 36},
                                                        {"chkExitMessage", 12, 84},
                                                        {"chkDate", 12, 164},
                                                        {"rbNone", 148, 186},
                                                        {"lblnote", 12, 292},
                                                        {"cmdSave", 308, 224},
                                                        {"cmdClose", 308, 264}}) {
        // Asking for a plain QWidget finds a control of any kind, so labels, fields and buttons
        // can share one table. The positions count from the parent's corner.
        const QWidget* control = Get<QWidget>(name);
        EXPECT_EQ(control->pos(), QPoint(x, y)) << name;
    }
    const QWidget* group = Get<QWidget>("grpNat");
    // The note above starts at 292, so the group may begin at 305 at the earliest.
    EXPECT_GE(group->geometry().top(), 292 + 13);
    EXPECT_LE(group->geometry().bottom(), dialog_->height());
    using R = QAccessible::Role;
    EXPECT_TRUE(test::HasAccessible(dialog_.get(), R::EditableText, "Passive ports :"));
    EXPECT_TRUE(test::HasAccessible(dialog_.get(), R::EditableText, "Passive address :"));
}

TEST_F(SetupFtpTest, NatSettingsAreShownSavedAndClearedByTyping) {
    WriteFileText(ConfigPath(), "[Setup]\nPassivePorts=50000-50100\nPassiveAddress=nat.example\n");
    Open();
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtPassivePorts")), "50000-50100");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtPassiveAddress")), "nat.example");
    // Filling the fields from the file does not count as a change.
    EXPECT_FALSE(SaveButton()->isEnabled());
    Retype(Get<QLineEdit>("txtPassivePorts"), "40000-40009");
    EXPECT_TRUE(SaveButton()->isEnabled());
    Retype(Get<QLineEdit>("txtPassiveAddress"), "");
    Click(SaveButton());
    // PassivePorts keeps its line and gets the new value, while the cleared PassiveAddress
    // disappears. That differs from Port and MaxUser, which are written even when empty.
    EXPECT_EQ(Config(),
              "[Setup]\nPassivePorts=40000-40009\nPort=\nMaxUser=\nDisableNOOP=0\n"
              "DisableExitMessage=0\nTrayIcon=0\nLog=0\nAddDate=0\nEncryption=0\n"
              "EnterMessage=\nExitMessage=\n");
}

TEST_F(SetupFtpTest, BandwidthCapsAreShownSavedAndRemovedWhenCleared) {
    WriteFileText(ConfigPath(), "[Setup]\nDownloadLimit=1024\n");
    Open();
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtDownloadLimit")), "1024");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtUploadLimit")), "");
    EXPECT_TRUE(test::HasAccessible(dialog_.get(), QAccessible::EditableText, "Download limit :"));
    EXPECT_TRUE(test::HasAccessible(dialog_.get(), QAccessible::EditableText, "Upload limit :"));
    // An emptied cap removes its key. UploadLimit was not in the file and is added after the ten
    // keys.
    Retype(Get<QLineEdit>("txtDownloadLimit"), "");
    Retype(Get<QLineEdit>("txtUploadLimit"), "300");
    Click(SaveButton());
    EXPECT_EQ(Config(),
              "[Setup]\nPort=\nMaxUser=\nDisableNOOP=0\nDisableExitMessage=0\nTrayIcon=0\n"
              "Log=0\nAddDate=0\nEncryption=0\nEnterMessage=\nExitMessage=\nUploadLimit=300\n");
}

TEST_F(SetupFtpTest, BadNatValuesAreRefusedBeforeAnythingIsWritten) {
    const std::string before = "[Setup]\nPort=21\n";
    WriteFileText(ConfigPath(), before);
    Open();
    // A good change beside the bad one: if values were written one at a time, the new port would
    // reach the file before the refusal.
    Retype(Get<QLineEdit>("txtPort"), "2121");
    Retype(Get<QLineEdit>("txtPassivePorts"), "50100-50000");
    Click(Box("chkStart"));
    EXPECT_EQ(MessageOf([&] { Click(SaveButton()); }),
              "Passive ports: '50100-50000': the first port is above the last");
    EXPECT_EQ(Config(), before);
    EXPECT_FALSE(std::filesystem::exists(EntryPath()));
    // Emptied so that the port range no longer stops the save and the address is the value refused
    // next.
    Retype(Get<QLineEdit>("txtPassivePorts"), "");
    Retype(Get<QLineEdit>("txtPassiveAddress"), "nat host");
    EXPECT_EQ(MessageOf([&] { Click(SaveButton()); }),
              "Passive address: 'nat host' is neither an IPv4 address nor a host name");
    EXPECT_EQ(Config(), before);
    EXPECT_TRUE(SaveButton()->isEnabled());
}

// ---- The FTPS group ------------------------------------------------------------------------

TEST_F(SetupFtpTest, TlsGroupSitsBelowTheNatGroupWithEveryControlInside) {
    Open();
    const QWidget* nat = Get<QWidget>("grpNat");
    const QWidget* tls = Get<QWidget>("grpTls");
    EXPECT_GT(tls->geometry().top(), nat->geometry().bottom());
    EXPECT_LE(tls->geometry().bottom(), dialog_->height());
    // Nothing cut off by its group's edge.
    for (const QWidget* group : {nat, tls}) {
        // Only direct children: a child's geometry is relative to its parent, so it can be
        // compared with the group's own rectangle only one level down.
        for (const QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_TRUE(group->rect().contains(child->geometry()))
                << child->objectName().toStdString() << " " << child->metaObject()->className();
        }
    }
    for (const char* field : {"txtTlsCertificate", "txtTlsKey"}) {
        EXPECT_EQ(Get<QLineEdit>(field)->placeholderText().toStdString(),
                  "empty = made by the server");
    }
    EXPECT_EQ(Get<QLineEdit>("txtImplicitTlsPort")->placeholderText().toStdString(),
              "empty = none");
    using R = QAccessible::Role;
    for (const auto& [role, name] : std::vector<std::pair<R, std::string>>{
             {R::CheckBox, "Offer TLS (AUTH TLS)"},
             {R::EditableText, "Certificate :"},
             {R::EditableText, "Key :"},
             {R::EditableText, "Implicit TLS port :"},
             {R::CheckBox, "Require TLS for log-in"},
         }) {
        EXPECT_TRUE(test::HasAccessible(dialog_.get(), role, name)) << name;
    }
}

// The two flags follow the load rule of the other boxes; the fields show what is stored, a
// value the start would refuse included.
TEST_F(SetupFtpTest, TlsFlagsOnlyCheckBoxesAndTheFieldsShowWhatIsStored) {
    // The port field takes only digits when typed into, but a stored "ftps" must still be shown,
    // so that the operator can see what is wrong.
    const std::string stored =
        "[Setup]\nTLS=1\nTLSCertificate=certs/server.pem\n"
        "TLSKey=certs/server.key\nImplicitTLSPort=ftps\n";
    WriteFileText(ConfigPath(), stored);
    Open();
    EXPECT_TRUE(Box("chkTls")->isChecked());
    EXPECT_FALSE(Box("chkRequireTls")->isChecked());
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtTlsCertificate")), "certs/server.pem");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtTlsKey")), "certs/server.key");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtImplicitTlsPort")), "ftps");
    EXPECT_FALSE(SaveButton()->isEnabled());
    // This click turns TLS off and the next turns the requirement on, each the opposite of what
    // was loaded. The reopening can then show both halves of the rule: a stored 1 checks a box, a
    // missing key leaves it alone.
    Click(Box("chkTls"));
    Click(Box("chkRequireTls"));
    EXPECT_TRUE(SaveButton()->isEnabled());
    Click(Get<QPushButton>("cmdClose"));
    Open();
    EXPECT_TRUE(Box("chkTls")->isChecked());         // the file says true
    EXPECT_TRUE(Box("chkRequireTls")->isChecked());  // the file says nothing: left as it was
    // Save is off although "chkRequireTls" now differs from the file: the state after a load
    // counts as unchanged.
    EXPECT_FALSE(SaveButton()->isEnabled());
    EXPECT_EQ(Config(), stored);
}

TEST_F(SetupFtpTest, TlsSettingsAreSavedByteForByteAndRemovedWhenCleared) {
    // RequireTLS is there beforehand with 0, to show that a key already in the file is changed on
    // its own line.
    WriteFileText(ConfigPath(), "[Setup]\nCipherKey=k\nRequireTLS=0\n[Window]\nTop=1\n");
    Open();
    Click(Box("chkTls"));
    EXPECT_TRUE(SaveButton()->isEnabled());  // checking "Offer TLS" alone is a change
    // The outer spaces are trimmed when saving; the space inside the key's file name below is
    // kept.
    Retype(Get<QLineEdit>("txtTlsCertificate"), " /etc/halvik/server.pem ");
    Retype(Get<QLineEdit>("txtTlsKey"), "server key.pem");
    Retype(Get<QLineEdit>("txtImplicitTlsPort"), "9x90");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtImplicitTlsPort")), "990");  // digits only
    Click(Box("chkRequireTls"));
    Click(SaveButton());
    EXPECT_FALSE(SaveButton()->isEnabled());
    // The ten keys a save always writes, here with nothing entered; both expected files contain
    // them.
    const std::string ten =
        "Port=\nMaxUser=\nDisableNOOP=0\nDisableExitMessage=0\nTrayIcon=0\nLog=0\nAddDate=0\n"
        "Encryption=0\nEnterMessage=\nExitMessage=\n";
    // RequireTLS keeps its place ahead of the ten keys, while the TLS keys that are new follow
    // after them.
    EXPECT_EQ(Config(), "[Setup]\nCipherKey=k\nRequireTLS=1\n" + ten +
                            "TLS=1\nTLSCertificate=/etc/halvik/server.pem\n"
                            "TLSKey=server key.pem\nImplicitTLSPort=990\n[Window]\nTop=1\n");
    Click(Box("chkTls"));
    Click(Box("chkRequireTls"));
    for (const char* field : {"txtTlsCertificate", "txtTlsKey", "txtImplicitTlsPort"}) {
        Retype(Get<QLineEdit>(field), "");
    }
    Click(SaveButton());
    // Unchecked TLS boxes and empty TLS fields remove their keys instead of writing 0 or an empty
    // value. RequireTLS goes as well, though the file first held it as 0.
    EXPECT_EQ(Config(), "[Setup]\nCipherKey=k\n" + ten + "[Window]\nTop=1\n");
    EXPECT_EQ(applied_, 0);
}

// For the three field texts, nullptr leaves the field as loaded and "" empties it. "KeyCleared"
// needs the difference: its certificate stays as stored while its key is wiped.
struct TlsRefusal {
    const char* name;
    std::string stored;  // the "Setup" keys the file holds besides Port
    const char* certificate;
    const char* key;
    const char* port;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failed case instead
// of the bytes of the struct.
void PrintTo(const TlsRefusal& c, std::ostream* out) {
    *out << c.name;
}

// The fixture supplies the dialog and its folder, WithParamInterface the row. SetupFtpTest already
// derives from testing::Test, so TestWithParam, which does too, would bring in a second copy of
// it.
class TlsRefusalTest : public SetupFtpTest, public ::testing::WithParamInterface<TlsRefusal> {};

// A bad value is named and nothing is written: neither config.ini nor the autostart entry.
TEST_P(TlsRefusalTest, NamesTheKeyAndWritesNothing) {
    const TlsRefusal& c = GetParam();
    const std::string before = "[Setup]\nPort=21\n" + c.stored;
    WriteFileText(ConfigPath(), before);
    Open();
    Retype(Get<QLineEdit>("txtPort"), "2121");
    // With the port and the autostart box, three good changes wait beside the bad value, and none
    // of them may be carried out.
    Click(Box("chkTls"));
    Click(Box("chkStart"));
    for (const auto& [field, text] :
         {std::pair{"txtTlsCertificate", c.certificate}, std::pair{"txtTlsKey", c.key},
          std::pair{"txtImplicitTlsPort", c.port}}) {
        // Skipping the field keeps its stored text, which is then checked like typed text.
        if (text != nullptr) {
            Retype(Get<QLineEdit>(field), text);
        }
    }
    EXPECT_EQ(MessageOf([&] { Click(SaveButton()); }), c.message);
    EXPECT_EQ(Config(), before);
    EXPECT_FALSE(std::filesystem::exists(EntryPath()));
    EXPECT_TRUE(SaveButton()->isEnabled());
}

// The port limits are tried just outside the range, at 0 and 65536. "StoredPortNotANumber" types
// nothing into the port field: a bad value already in the file blocks the save as well. The last
// three rows leave one of certificate and key empty, and the message starts with the empty one.
INSTANTIATE_TEST_SUITE_P(
    Values, TlsRefusalTest,
    ::testing::Values(
        TlsRefusal{"PortZero", "", nullptr, nullptr, "0",
                   "ImplicitTLSPort: '0' is not a port from 1 to 65535"},
        TlsRefusal{"PortAboveRange", "", nullptr, nullptr, "65536",
                   "ImplicitTLSPort: '65536' is not a port from 1 to 65535"},
        TlsRefusal{"StoredPortNotANumber", "ImplicitTLSPort=ftps\n", nullptr, nullptr, nullptr,
                   "ImplicitTLSPort: 'ftps' is not a port from 1 to 65535"},
        TlsRefusal{"LoneCertificate", "", "server.pem", nullptr, nullptr,
                   "TLSKey: empty, while TLSCertificate names a file; give both or neither"},
        TlsRefusal{"LoneKey", "", nullptr, "server.key", nullptr,
                   "TLSCertificate: empty, while TLSKey names a file; give both or neither"},
        TlsRefusal{"KeyCleared", "TLSCertificate=a.pem\nTLSKey=a.key\n", nullptr, "", nullptr,
                   "TLSKey: empty, while TLSCertificate names a file; give both or neither"}),
    testing::CaseName());

// ---- The uploads group ---------------------------------------------------------------------

TEST_F(SetupFtpTest, UploadGroupSitsBelowTheBandwidthGroupWithEveryControlUnderItsCaption) {
    Open();
    const QWidget* group = Get<QWidget>("grpUploads");
    EXPECT_GE(group->geometry().top(), Get<QWidget>("grpBandwidth")->geometry().bottom());
    EXPECT_LE(group->geometry().bottom(), dialog_->height());
    using R = QAccessible::Role;
    // On this platform a combo box's name is the text it shows; its caption is the label whose
    // buddy it is.
    QAccessibleInterface* mode_caption = test::FindAccessible(
        QAccessible::queryAccessibleInterface(dialog_.get()), R::StaticText, "Upload mode :");
    // Stops the test here, as the next line uses the pointer.
    ASSERT_NE(mode_caption, nullptr);
    const auto labelled = mode_caption->relations(QAccessible::Labelled);
    // Also guards the next line: front() of an empty list is undefined.
    ASSERT_EQ(labelled.size(), 1);
    EXPECT_EQ(labelled.front().first->role(), R::ComboBox);
    for (const char* caption :
         {"Run after upload :", "Webhook URL :", "Actions at once :", "Action time-out (s) :",
          "Min. free space (MiB) :", "Hash size limit (MiB) :"}) {
        EXPECT_TRUE(test::HasAccessible(dialog_.get(), R::EditableText, caption)) << caption;
    }
    EXPECT_TRUE(test::HasAccessible(dialog_.get(), R::CheckBox, "Notify when an upload arrives"));
    // Without the key the combo shows the server's default.
    EXPECT_EQ(Get<QComboBox>("cboUploadMode")->currentText().toStdString(),
              "Atomic (renamed when complete)");
}

// The upload keys are saved as their texts: untouched, byte for byte where they were; cleared,
// removed; a mode is written only once the operator chooses one.
TEST_F(SetupFtpTest, UploadSettingsAreKeptByteForByteSavedAndRemovedWhenCleared) {
    // Exactly what the dialog would write for these keys, so that a save without a real change can
    // be compared with the file as it was.
    const std::string ten =
        "Port=21\nMaxUser=\nDisableNOOP=0\nDisableExitMessage=0\nTrayIcon=0\nLog=0\nAddDate=0\n"
        "Encryption=0\nEnterMessage=\nExitMessage=\n";
    const std::string uploads =
        "UploadMode=2\nUploadAction=/usr/bin/scan --file \"a b\" 'c'\n"
        "UploadWebhook=https://hooks.example/ftp?x=1\nUploadActionsAtOnce=8\n"
        "UploadActionTimeOut=120\nMinFreeSpace=512\nHashMaxSize=4096\n";
    WriteFileText(ConfigPath(), "[Setup]\n" + ten + uploads);
    Open();
    const auto* mode = Get<QComboBox>("cboUploadMode");
    EXPECT_EQ(mode->currentText().toStdString(), "Atomic, resumable (cut upload kept)");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtUploadAction")), "/usr/bin/scan --file \"a b\" 'c'");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtUploadWebhook")), "https://hooks.example/ftp?x=1");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtUploadActionsAtOnce")), "8");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtUploadActionTimeOut")), "120");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtMinFreeSpace")), "512");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtHashMaxSize")), "4096");
    EXPECT_FALSE(SaveButton()->isEnabled());
    // Typing another port and then the old one enables Save while no value differs in the end. The
    // file must come out the same, with the quotes in the action untouched.
    Retype(Get<QLineEdit>("txtPort"), "2121");
    Retype(Get<QLineEdit>("txtPort"), "21");
    Click(SaveButton());
    EXPECT_EQ(Config(), "[Setup]\n" + ten + uploads);

    for (const char* field : {"txtUploadAction", "txtUploadWebhook", "txtUploadActionsAtOnce",
                              "txtUploadActionTimeOut", "txtMinFreeSpace", "txtHashMaxSize"}) {
        Retype(Get<QLineEdit>(field), "");
    }
    Get<QComboBox>("cboUploadMode")->setFocus();
    // One step up from the stored mode 2 selects mode 1.
    QTest::keyClick(Get<QComboBox>("cboUploadMode"), Qt::Key_Up);
    Click(SaveButton());
    // The mode keeps a key because a choice was made; the six emptied fields lose theirs.
    EXPECT_EQ(Config(), "[Setup]\n" + ten + "UploadMode=1\n");
}

TEST_F(SetupFtpTest, ChosenUploadModeAndTypedUploadSettingsAreSaved) {
    Open();
    auto* mode = Get<QComboBox>("cboUploadMode");
    mode->setFocus();
    // Without a stored key the combo stands on "Atomic", its middle entry, so one step up reaches
    // the first, which is saved as 0.
    QTest::keyClick(mode, Qt::Key_Up);
    EXPECT_EQ(mode->currentText().toStdString(), "In place");
    // The backslash is part of the command's own quoting and must reach the file as typed.
    Retype(Get<QLineEdit>("txtUploadAction"), "/opt/ingest\\ tool/run --quiet");
    Retype(Get<QLineEdit>("txtUploadWebhook"), " http://127.0.0.1:8080/hook ");
    Retype(Get<QLineEdit>("txtUploadActionsAtOnce"), "1");
    Retype(Get<QLineEdit>("txtUploadActionTimeOut"), "5s");  // digits only
    // Zero is a value of its own here and is written, not taken for an empty field; "Actions at
    // once" refuses it.
    Retype(Get<QLineEdit>("txtMinFreeSpace"), "0");
    Click(SaveButton());
    EXPECT_EQ(Config(),
              "[Setup]\nPort=\nMaxUser=\nDisableNOOP=0\nDisableExitMessage=0\nTrayIcon=0\n"
              "Log=0\nAddDate=0\nEncryption=0\nEnterMessage=\nExitMessage=\nUploadMode=0\n"
              "UploadAction=/opt/ingest\\ tool/run --quiet\n"
              "UploadWebhook=http://127.0.0.1:8080/hook\nUploadActionsAtOnce=1\n"
              "UploadActionTimeOut=5\nMinFreeSpace=0\n");
}

TEST_F(SetupFtpTest, NotifyUploadsIsWrittenOnlyWhileChecked) {
    const std::string ten =
        "Port=\nMaxUser=\nDisableNOOP=0\nDisableExitMessage=0\nTrayIcon=0\nLog=0\nAddDate=0\n"
        "Encryption=0\nEnterMessage=\nExitMessage=\n";
    Open();
    EXPECT_FALSE(Box("chkNotifyUploads")->isChecked());
    Click(Box("chkNotifyUploads"));
    Click(SaveButton());
    // The key comes after the ten and is written only because the box is checked.
    EXPECT_EQ(Config(), "[Setup]\n" + ten + "NotifyUploads=1\n");
    Click(Get<QPushButton>("cmdClose"));
    Open();
    EXPECT_TRUE(Box("chkNotifyUploads")->isChecked());
    Click(Box("chkNotifyUploads"));
    Click(SaveButton());
    // Unchecking removes the key, where Log or TrayIcon would be written as 0.
    EXPECT_EQ(Config(), "[Setup]\n" + ten);
}

// Rows with a field type a bad text into it; rows without one rely on what the file already holds.
// The text is read only when there is a field.
struct UploadRefusal {
    const char* name;
    std::string stored;  // the "Setup" keys the file holds besides Port
    const char* field;   // the field retyped, or nullptr
    const char* text;
    std::string message;
};

void PrintTo(const UploadRefusal& c, std::ostream* out) {
    *out << c.name;
}

class UploadRefusalTest : public SetupFtpTest,
                          public ::testing::WithParamInterface<UploadRefusal> {};

// A bad upload value is named and nothing is written, the other changes included.
TEST_P(UploadRefusalTest, NamesTheFieldAndWritesNothing) {
    const UploadRefusal& c = GetParam();
    const std::string before = "[Setup]\nPort=21\n" + c.stored;
    WriteFileText(ConfigPath(), before);
    Open();
    Retype(Get<QLineEdit>("txtPort"), "2121");
    // Would create the autostart entry if the save got past the check.
    Click(Box("chkStart"));
    // Retype needs a field; without one the refusal has to come from the stored keys alone.
    if (c.field != nullptr) {
        Retype(Get<QLineEdit>(c.field), c.text);
    }
    EXPECT_EQ(MessageOf([&] { Click(SaveButton()); }), c.message);
    EXPECT_EQ(Config(), before);
    EXPECT_FALSE(std::filesystem::exists(EntryPath()));
    EXPECT_TRUE(SaveButton()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Values, UploadRefusalTest,
    ::testing::Values(
        UploadRefusal{"ActionQuoteLeftOpen", "", "txtUploadAction", "/usr/bin/scan 'a b",
                      "Upload action: a quote is left open or a backslash ends it"},
        UploadRefusal{"ActionEndsInBackslash", "", "txtUploadAction", "/usr/bin/scan \\",
                      "Upload action: a quote is left open or a backslash ends it"},
        UploadRefusal{"WebhookNotHttp", "", "txtUploadWebhook", "ftp://hooks.example/x",
                      "Upload webhook: 'ftp://hooks.example/x' is not an http or https address"},
        UploadRefusal{"WebhookWithoutHost", "", "txtUploadWebhook", "https://",
                      "Upload webhook: 'https://' is not an http or https address"},
        UploadRefusal{"ActionsAtOnceZero", "", "txtUploadActionsAtOnce", "0",
                      "Actions at once: '0' is not a number of 1 or more"},
        UploadRefusal{"TimeOutZero", "", "txtUploadActionTimeOut", "00",
                      "Action time-out: '00' is not a number of 1 or more"},
        UploadRefusal{"StoredModeUnknown", "UploadMode=7\n", nullptr, nullptr,
                      "Upload mode: '7' is not 0, 1 or 2"},
        UploadRefusal{"StoredModeNotANumber", "UploadMode=atomic\n", nullptr, nullptr,
                      "Upload mode: 'atomic' is not 0, 1 or 2"},
        UploadRefusal{"StoredTimeOutNegative", "UploadActionTimeOut=-5\n", nullptr, nullptr,
                      "Action time-out: '-5' is not a number of 1 or more"}),
    testing::CaseName());

// A stored mode that names none shows no entry; choosing one mends it.
TEST_F(SetupFtpTest, StoredUnknownModeShowsNoEntryUntilOneIsChosen) {
    WriteFileText(ConfigPath(), "[Setup]\nUploadMode=7\n");
    Open();
    auto* mode = Get<QComboBox>("cboUploadMode");
    EXPECT_EQ(mode->currentIndex(), -1);
    mode->setFocus();
    // From no entry at all, one step down lands on the first, so the 7 gives way to 0.
    QTest::keyClick(mode, Qt::Key_Down);
    Click(SaveButton());
    EXPECT_NE(Config().find("UploadMode=0\n"), std::string::npos) << Config();
}

// ---- The autostart entry ---------------------------------------------------------------------

struct QuoteCase {
    std::string path;
    // No value means that the path cannot be written as an Exec argument, as with a line break,
    // which would end the entry's line.
    std::optional<std::string> exec;
};

class ExecQuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ExecQuoteTest, QuotesThePathAsOneArgument) {
    EXPECT_EQ(QuoteExecArgument(GetParam().path), GetParam().exec);
}

// Two layers of escaping apply. Quoting puts a backslash before a double quote, backtick, dollar
// sign or backslash, and the string rule of desktop files then doubles each backslash. So one
// backslash in a path becomes two, then four, and a dollar sign ends up behind two. A percent sign
// is doubled because Exec uses it for field codes.
INSTANTIATE_TEST_SUITE_P(Paths, ExecQuoteTest,
                         ::testing::Values(QuoteCase{"/usr/bin/halvik", "\"/usr/bin/halvik\""},
                                           QuoteCase{"/a b/c", "\"/a b/c\""},
                                           QuoteCase{"/x/$(rm -rf ~)`id`",
                                                     "\"/x/\\\\$(rm -rf ~)\\\\`id\\\\`\""},
                                           QuoteCase{"/q\"uote", "\"/q\\\\\"uote\""},
                                           QuoteCase{"/back\\slash", "\"/back\\\\\\\\slash\""},
                                           QuoteCase{"/100%/p", "\"/100%%/p\""},
                                           QuoteCase{"/line\nbreak", std::nullopt}),
                         testing::NameAfter<&QuoteCase::path>());

TEST(Autostart, UnwritableFolderIsSkippedSilently) {
    testing::TempFolder folder;
    // A plain file where a folder is needed makes creating "autostart" below it fail for any user,
    // whatever the permissions.
    const std::string blocked = folder.File("file-not-folder");
    WriteFileText(blocked, "");
    EXPECT_FALSE(RegisterAutostart(blocked + "/autostart", "/bin/halvik"));
    EXPECT_FALSE(AutostartRegistered(blocked + "/autostart"));
    // An empty folder name is refused instead of being taken as a path relative to the working
    // directory.
    EXPECT_FALSE(RegisterAutostart("", "/bin/halvik"));
    // Written straight into the folder, since these functions are given the autostart folder
    // itself.
    WriteFileText(folder.File("halvik-ftp-server.desktop"), "[Desktop Entry]\nExec=\n");
    EXPECT_FALSE(AutostartRegistered(folder.Path().string()));  // an empty Exec is no entry
    // Success means that no entry is left, so the second call, which finds nothing to delete, also
    // returns true.
    EXPECT_TRUE(UnregisterAutostart(folder.Path().string()));
    EXPECT_TRUE(UnregisterAutostart(folder.Path().string()));  // already gone
}

}  // namespace
}  // namespace halvik
