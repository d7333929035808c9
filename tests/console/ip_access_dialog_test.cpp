/*
 * Clicks through the ban list dialog over a temporary config.ini and compares the address field,
 * the entries held in the dialog and the saved file with what is expected. Showing the dialog
 * loads the entries from the file, an Add stays in memory, and cmdOK writes the list back. After
 * cmdCancel the next showing starts from the file again. An entry is a kind letter, a comma and
 * the address.
 */
#include "console/ip_access_dialog.h"

#include "dialog_driver.h"
#include "platform/temp_folder.h"

#include <gtest/gtest.h>
#include <QPushButton>

#include <memory>
#include <string>

namespace halvik {
namespace {

using test::Click;
using test::ClickRow;
using test::Find;
using test::Retype;
using testing::ReadFileText;
using testing::WriteFileText;

class IpAccessTest : public ::testing::Test {
protected:
    // A test writes config.ini after this and before Open, since showing the dialog is what loads
    // it.
    void SetUp() override {
        dialog_ = std::make_unique<TFrmIPAccess>(folder_.Path().string() + "/");
    }

    std::string ConfigPath() const { return folder_.File("config.ini"); }
    std::string Config() const { return ReadFileText(ConfigPath()); }
    void Open() const { dialog_->show(); }
    void Press(const char* name) const { Click(Find<QPushButton>(dialog_.get(), name)); }
    QLineEdit* Address() const { return Find<QLineEdit>(dialog_.get(), "txtIP"); }
    void Select(int row) const { ClickRow(Find<QListView>(dialog_.get(), "ListBox"), row); }
    void Add(const std::string& address) const {
        Retype(Address(), address);
        Press("cmdAdd");
    }
    std::vector<std::string> Entries() const { return dialog_->Entries().Entries(); }

    testing::TempFolder folder_;
    std::unique_ptr<TFrmIPAccess> dialog_;
};

TEST_F(IpAccessTest, ListSavedShorterLosesItsOldKeys) {
    WriteFileText(ConfigPath(), "[Setup]\nPort=21\n[Ban List]\nIP0=D,10.0.0.1\n");
    Open();
    EXPECT_EQ(dialog_->windowTitle().toStdString(), "IP Access");
    for (const char* address : {"10.0.0.2", "10.0.0.3", "192.168.1.", "172.16"}) {
        Add(address);
    }
    EXPECT_EQ(test::Text(Address()), "");
    Press("cmdOK");
    EXPECT_EQ(Config(),
              "[Setup]\nPort=21\n[Ban List]\nIP0=D,10.0.0.1\nIP1=D,10.0.0.2\n"
              "IP2=D,10.0.0.3\nIP3=D,192.168.1.\nIP4=D,172.16\n");
    for (int i = 0; i < 3; ++i) {
        Select(0);
        Press("cmdDelete");
    }
    Press("cmdOK");
    EXPECT_EQ(Config(), "[Setup]\nPort=21\n[Ban List]\nIP0=D,192.168.1.\nIP1=D,172.16\n");
    Select(0);
    Press("cmdDelete");
    Select(0);
    Press("cmdDelete");
    Press("cmdOK");
    EXPECT_EQ(Config(), "[Setup]\nPort=21\n[Ban List]\n");
}

// The hidden kind choice follows the clicked entry, makes the letter of the next "Add", and
// survives a closing and showing of the dialog.
TEST_F(IpAccessTest, HiddenKindChoiceFollowsClicksAndSurvivesShowings) {
    WriteFileText(ConfigPath(), "[Ban List]\nIP0=A,10.0.0.1\nIP1=D,10.0.0.2\n");
    Open();
    // Before any click the kind is D; the click on row 0 turns it to A, so the "Add" after it
    // makes an A entry.
    EXPECT_EQ(dialog_->Kind(), 'D');
    Select(0);
    EXPECT_EQ(test::Text(Address()), "10.0.0.1");
    Add("1.2.3.4");
    Press("cmdCancel");
    EXPECT_FALSE(dialog_->isVisible());
    Open();  // reloaded from the file: the unsaved "Add" is gone, the choice is not
    EXPECT_EQ(Entries(), (std::vector<std::string>{"A,10.0.0.1", "D,10.0.0.2"}));
    Add("5.6.7.8");
    Select(1);
    Add("9.9.9.9");
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"A,10.0.0.1", "D,10.0.0.2", "A,5.6.7.8", "D,9.9.9.9"}));
}

TEST_F(IpAccessTest, AddressFieldTakesFifteenDigitsAndDotsAndModifyRewritesTheEntry) {
    WriteFileText(ConfigPath(), "[Ban List]\nIP0=D,123.123.123.123456\nIP1=D,10.0.0.9\n");
    Open();
    Select(0);
    EXPECT_EQ(test::Text(Address()), "123.123.123.123");
    // The stored address has 18 characters but the field took only the first 15, so Modify writes
    // the shortened one back.
    Press("cmdModify");
    EXPECT_EQ(Entries()[0], "D,123.123.123.123");
    // Letters, the space and the minus are dropped before the length is cut: 1.2.34.5678901234567
    // remains, and its first 15 characters stay.
    Retype(Address(), "1a.2 b.3-4.5678901234567");
    EXPECT_EQ(test::Text(Address()), "1.2.34.56789012");
    Select(1);
    Retype(Address(), "");
    Press("cmdModify");  // an empty field leaves the kind letter and ","
    EXPECT_EQ(Entries()[1], "D,");
    Press("cmdAdd");  // nothing to add
    EXPECT_EQ(Entries().size(), 2u);
}

TEST_F(IpAccessTest, EveryControlIsReachableUnderItsCaption) {
    WriteFileText(ConfigPath(), "[Ban List]\nIP0=D,10.0.0.1\n");
    Open();
    using R = QAccessible::Role;
    for (const auto& [role, name] : std::vector<std::pair<R, std::string>>{
             {R::List, "IP Liste"},
             {R::ListItem, "D,10.0.0.1"},
             {R::EditableText, "IP"},
             {R::Button, "Add"},
             {R::Button, "Modify"},
             {R::Button, "Delete"},
             {R::Button, "Save"},
             {R::Button, "Close"},
         }) {
        EXPECT_TRUE(test::HasAccessible(dialog_.get(), role, name)) << name;
    }
}

}  // namespace
}  // namespace halvik
