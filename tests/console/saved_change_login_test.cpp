#include "console/ip_access_dialog.h"
#include "console/setup_user_dialog.h"

#include "dialog_driver.h"
#include "policy/policy_fixture.h"

#include <QPushButton>

namespace halvik::policytest {
namespace {

using test::Click;
using test::ClickRow;
using test::Find;
using test::Retype;

// The dialogs beside a serving server: a client logging in sees the files as last saved, the
// unsaved state of the controls never, and a save at once.
class SavedChangeTest : public PolicyTest {
protected:
    std::string PasswordReply(const std::string& user, const std::string& pass) {
        auto client = Connect();
        client->Command("USER " + user);
        return client->Command("PASS " + pass);
    }
};

TEST_F(SavedChangeTest, NewPasswordCountsFromTheSaveOn) {
    MakeDir("c/home");
    Users("[bob]\nPassword=old\nHomePath=C:\\home\\\nTime-Out=0\n");
    Config("[Setup]\nEncryption=0\n");  // as the server was told: plain passwords
    TFrmSetupUser dialog(Prog());
    dialog.show();
    ClickRow(Find<QListView>(&dialog, "SUserBox"), 0);
    Retype(Find<QLineEdit>(&dialog, "txtPass"), "new");
    // Typed, not saved: the server still knows the old password.
    EXPECT_EQ(PasswordReply("bob", "old"), "230 User bob logged in.");
    Click(Find<QPushButton>(&dialog, "cmdApply"));
    EXPECT_NE(PasswordReply("bob", "old").rfind("530", 0), std::string::npos);
    EXPECT_EQ(PasswordReply("bob", "new"), "230 User bob logged in.");
}

TEST_F(SavedChangeTest, SavedBanRefusesTheNextLogIn) {
    MakeDir("c/home");
    Users("[bob]\nPassword=pw\nHomePath=C:\\home\\\nTime-Out=0\n");
    TFrmIPAccess dialog(Prog());
    dialog.show();
    Retype(Find<QLineEdit>(&dialog, "txtIP"), "127.0.0.");
    Click(Find<QPushButton>(&dialog, "cmdAdd"));
    EXPECT_EQ(PasswordReply("bob", "pw"), "230 User bob logged in.");
    Click(Find<QPushButton>(&dialog, "cmdOK"));
    EXPECT_NE(PasswordReply("bob", "pw").rfind("230", 0), 0u);
}

}  // namespace
}  // namespace halvik::policytest
