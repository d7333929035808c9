#include "console/setup_ftp_dialog.h"

#include "dialog_driver.h"
#include "platform/autostart.h"
#include "platform/temp_folder.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", folder_.File("xdg").c_str(), 1);
        dialog_ = std::make_unique<TFrmSetupFTP>(
            folder_.Path().string() + "/", [this] { ++applied_; }, ProgramFile());
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    std::string ProgramFile() const { return folder_.File("my programs/halvik-ftp-server"); }
    std::string ConfigPath() const { return folder_.File("config.ini"); }
    std::string Config() const { return ReadFileText(ConfigPath()); }
    std::string EntryPath() const {
        return folder_.File("xdg/autostart/halvik-ftp-server.desktop");
    }

    template <class T>
    T* Get(const char* name) const {
        return Find<T>(dialog_.get(), name);
    }
    QCheckBox* Box(const char* name) const { return Get<QCheckBox>(name); }
    QPushButton* SaveButton() const { return Get<QPushButton>("cmdSave"); }
    void Open() const { dialog_->show(); }

    testing::TempFolder folder_;
    int applied_ = 0;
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
    EXPECT_FALSE(Box("chkDisableNOOP")->isVisible());
    EXPECT_EQ(Box("chkStart")->text().toStdString(), "Launch FTP Server at log-in.");
}

// Loading only checks boxes: a box the operator checked and did not save stays checked.
TEST_F(SetupFtpTest, LoadingOnlyChecksBoxesAndSavesNothingByItself) {
    WriteFileText(ConfigPath(), "[Setup]\nPort=21\nMaxUser=4\nTrayIcon=1\nEncryption=5\n");
    Open();
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtPort")), "21");
    EXPECT_TRUE(Box("chkTray")->isChecked());
    EXPECT_TRUE(Get<QRadioButton>("rbBuild")->isChecked());
    Click(Box("chkExitMessage"));
    Click(Box("chkLog"));
    EXPECT_TRUE(SaveButton()->isEnabled());
    Click(Get<QPushButton>("cmdClose"));
    EXPECT_EQ(applied_, 1);
    Open();
    EXPECT_TRUE(Box("chkExitMessage")->isChecked());  // the file says false
    EXPECT_FALSE(Box("chkLog")->isChecked());         // unchecked before each load
    EXPECT_FALSE(SaveButton()->isEnabled());
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    EXPECT_EQ(applied_, 2);
    EXPECT_EQ(Config(), "[Setup]\nPort=21\nMaxUser=4\nTrayIcon=1\nEncryption=5\n");
}

TEST_F(SetupFtpTest, SaveWritesTheTenKeysWithoutTheFieldsQuotes) {
    WriteFileText(ConfigPath(), "[Setup]\nCipherKey=k\n[Window]\nTop=1\n");
    Open();
    Click(Get<QRadioButton>("rbBuild"));
    EXPECT_TRUE(SaveButton()->isEnabled());  // choosing "Build in" alone is a change
    Retype(Get<QLineEdit>("txtPort"), "2x1-2121");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtPort")), "21-21");  // digits and "-", 5 at most
    Retype(Get<QLineEdit>("txtMaxUser"), "1-0");
    Click(Box("chkDate"));
    Retype(Get<QLineEdit>("txtEnterMessage"), "\"/srv/welcome file.txt\"");
    Click(SaveButton());
    EXPECT_FALSE(SaveButton()->isEnabled());
    EXPECT_EQ(Config(),
              "[Setup]\nCipherKey=k\nPort=21-21\nMaxUser=10\nDisableNOOP=0\n"
              "DisableExitMessage=0\nTrayIcon=0\nLog=0\nAddDate=1\nEncryption=1\n"
              "EnterMessage=/srv/welcome file.txt\nExitMessage=\n[Window]\nTop=1\n");
    EXPECT_EQ(applied_, 0);  // only closing applies
}

TEST_F(SetupFtpTest, MessageFieldsShowOnlyFilesThatExist) {
    const std::string welcome = folder_.File("welcome.txt");
    WriteFileText(welcome, "hi\n");
    WriteFileText(ConfigPath(), "[Drives]\nC=" + folder_.Path().string() +
                                    "\n[Setup]\nEnterMessage=C:\\WELCOME.TXT\nExitMessage=" +
                                    folder_.File("bye.txt") + "\n");
    Open();
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtEnterMessage")), "C:\\WELCOME.TXT");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtExitMessage")), "");
    Retype(Get<QLineEdit>("txtExitMessage"), "/old/text");
    Click(Get<QPushButton>("cmdClose"));
    std::filesystem::remove(welcome);
    Open();
    // A file deleted since keeps the field's previous text.
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtEnterMessage")), "C:\\WELCOME.TXT");
    EXPECT_EQ(test::Text(Get<QLineEdit>("txtExitMessage")), "/old/text");
}

TEST_F(SetupFtpTest, AutostartEntryIsCreatedQuotedAndRemoved) {
    Open();
    Click(Box("chkStart"));
    Click(SaveButton());
    EXPECT_EQ(ReadFileText(EntryPath()),
              "[Desktop Entry]\nType=Application\nName=Halvik FTP Server\nExec=\"" + ProgramFile() +
                  "\"\nX-GNOME-Autostart-enabled=true\n");
    Click(Get<QPushButton>("cmdClose"));
    Open();
    EXPECT_TRUE(Box("chkStart")->isChecked());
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
    EXPECT_EQ(MessageOf([&] { Click(SaveButton()); }), "Unable to write to " + ConfigPath());
    EXPECT_EQ(Config(), before);
    EXPECT_FALSE(std::filesystem::exists(EntryPath()));
    EXPECT_TRUE(SaveButton()->isEnabled());
}

TEST_F(SetupFtpTest, EveryControlIsReachableUnderItsCaption) {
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

TEST_F(SetupFtpTest, NatGroupSitsBelowTheOriginalControlsWhichKeepTheirPlaces) {
    Open();
    for (const auto& [name, x, y] : std::vector<std::tuple<const char*, int, int>>{
             {"txtPort", 116, 8}, {"txtMaxUser", 116, 36}, {"chkExitMessage", 12, 84},
             {"chkDate", 12, 164}, {"rbNone", 148, 186}, {"lblnote", 12, 292},
             {"cmdSave", 308, 224}, {"cmdClose", 308, 264}}) {
        const QWidget* control = Get<QWidget>(name);
        EXPECT_EQ(control->pos(), QPoint(x, y)) << name;
    }
    const QWidget* group = Get<QWidget>("grpNat");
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
    EXPECT_FALSE(SaveButton()->isEnabled());
    Retype(Get<QLineEdit>("txtPassivePorts"), "40000-40009");
    EXPECT_TRUE(SaveButton()->isEnabled());
    Retype(Get<QLineEdit>("txtPassiveAddress"), "");
    Click(SaveButton());
    EXPECT_EQ(Config(),
              "[Setup]\nPassivePorts=40000-40009\nPort=\nMaxUser=\nDisableNOOP=0\n"
              "DisableExitMessage=0\nTrayIcon=0\nLog=0\nAddDate=0\nEncryption=0\n"
              "EnterMessage=\nExitMessage=\n");
}

TEST_F(SetupFtpTest, BadNatValuesAreRefusedBeforeAnythingIsWritten) {
    const std::string before = "[Setup]\nPort=21\n";
    WriteFileText(ConfigPath(), before);
    Open();
    Retype(Get<QLineEdit>("txtPort"), "2121");
    Retype(Get<QLineEdit>("txtPassivePorts"), "50100-50000");
    Click(Box("chkStart"));
    EXPECT_EQ(MessageOf([&] { Click(SaveButton()); }),
              "Passive ports: '50100-50000': the first port is above the last");
    EXPECT_EQ(Config(), before);
    EXPECT_FALSE(std::filesystem::exists(EntryPath()));
    Retype(Get<QLineEdit>("txtPassivePorts"), "");
    Retype(Get<QLineEdit>("txtPassiveAddress"), "nat host");
    EXPECT_EQ(MessageOf([&] { Click(SaveButton()); }),
              "Passive address: 'nat host' is neither an IPv4 address nor a host name");
    EXPECT_EQ(Config(), before);
    EXPECT_TRUE(SaveButton()->isEnabled());
}

// ---- The autostart entry ---------------------------------------------------------------------

struct QuoteCase {
    std::string path;
    std::optional<std::string> exec;
};

class ExecQuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ExecQuoteTest, QuotesThePathAsOneArgument) {
    EXPECT_EQ(QuoteExecArgument(GetParam().path), GetParam().exec);
}

INSTANTIATE_TEST_SUITE_P(Paths, ExecQuoteTest,
                         ::testing::Values(QuoteCase{"/usr/bin/halvik", "\"/usr/bin/halvik\""},
                                           QuoteCase{"/a b/c", "\"/a b/c\""},
                                           QuoteCase{"/x/$(rm -rf ~)`id`",
                                                     "\"/x/\\\\$(rm -rf ~)\\\\`id\\\\`\""},
                                           QuoteCase{"/q\"uote", "\"/q\\\\\"uote\""},
                                           QuoteCase{"/back\\slash", "\"/back\\\\\\\\slash\""},
                                           QuoteCase{"/100%/p", "\"/100%%/p\""},
                                           QuoteCase{"/line\nbreak", std::nullopt}));

TEST(Autostart, UnwritableFolderIsSkippedSilently) {
    testing::TempFolder folder;
    const std::string blocked = folder.File("file-not-folder");
    WriteFileText(blocked, "");
    EXPECT_FALSE(RegisterAutostart(blocked + "/autostart", "/bin/halvik"));
    EXPECT_FALSE(AutostartRegistered(blocked + "/autostart"));
    EXPECT_FALSE(RegisterAutostart("", "/bin/halvik"));
    WriteFileText(folder.File("halvik-ftp-server.desktop"), "[Desktop Entry]\nExec=\n");
    EXPECT_FALSE(AutostartRegistered(folder.Path().string()));  // an empty Exec is no entry
    EXPECT_TRUE(UnregisterAutostart(folder.Path().string()));
    EXPECT_TRUE(UnregisterAutostart(folder.Path().string()));  // already gone
}

}  // namespace
}  // namespace halvik
