// "Why refused?": the verdicts and reasons for an account's commands on one path, from the saved
// files and the folders on disk, as the server would judge them.
#include "policy/rights_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../platform/temp_folder.h"

namespace halvik {
namespace {

using testing::WriteFileText;

// Drive C: is the folder c/, D: is d/. bob's home is C:\FTP\.
class RightsReportTest : public ::testing::Test {
protected:
    // create_directories makes the parents too, so c/FTP exists by the time A.TXT is written into
    // it. No users.ini is made here: a test writes its own through Users before it calls Explain.
    void SetUp() override {
        for (const char* folder : {"c/FTP/PUB", "c/FTP/SECRET", "d/MP3/rock"}) {
            std::filesystem::create_directories(dir_.Path() / folder);
        }
        // A.TXT is the one file on disk. Names such as PUB/B.TXT or music/x.mp3 in the cases below
        // have no file behind them, so their verdicts rest on the entries and links alone.
        WriteFileText(dir_.File("c/FTP/A.TXT"), "a");
        WriteFileText(dir_.File("config.ini"),
                      "[Drives]\nC=" + dir_.File("c") + "\nD=" + dir_.File("d") + "\n");
    }
    // Both ini files are opened afresh at each call, so a report reflects the users.ini last
    // written.
    TRightsReport Explain(const std::string& account, const std::string& typed) const {
        return ExplainRights(TIniFile(dir_.File("users.ini")), TIniFile(dir_.File("config.ini")),
                             account, typed);
    }
    void Users(const std::string& text) const { WriteFileText(dir_.File("users.ini"), text); }

    testing::TempFolder dir_;
};

// Looks the verdict up by command name and returns a reference into report, so the report has to
// be kept in a variable for as long as the verdict is used. A missing command throws, which gtest
// reports as a failed test, instead of handing out a reference to nothing.
const TCommandVerdict& Of(const TRightsReport& report, const std::string& command) {
    for (const TCommandVerdict& v : report.verdicts) {
        if (v.command == command) {
            return v;
        }
    }
    throw std::runtime_error("no verdict for " + command);
}

// The vectors are compared whole, so a command that is added, dropped or moved in the report fails
// here. Refused commands are listed as well as allowed ones.
TEST_F(RightsReportTest, EveryCommandIsJudgedInItsOrder) {
    Users("[bob]\nHomePath=C:\\FTP\\\nAccess0=C:\\FTP\\|D_______S__\n");
    const TRightsReport report = Explain("bob", "A.TXT");
    std::vector<std::string> commands;
    for (const TCommandVerdict& v : report.verdicts) {
        commands.push_back(v.command);
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"CWD", "LIST", "RETR", "STOR", "APPE", "DELE",
                                                  "RNFR", "RNTO", "MKD", "RMD"}));
    EXPECT_EQ(report.loginRefusal, "");
    EXPECT_EQ(report.home, "C:\\FTP\\");
}

// One question put to the report. The entries go to the end of users.ini, so they can also open a
// further section, as the case with alice's home does.
struct VerdictCase {
    const char* what;
    std::string entries;  // the account's keys after HomePath
    std::string typed;
    std::string command;
    bool allowed;
    std::string reason;
    std::string path;  // checked when not empty
};

TEST_F(RightsReportTest, VerdictsAndTheirReasons) {
    // PUB/B.TXT lies under Access0, whose S reaches subfolders, and under Access1. The last entry
    // that covers the path decides, so its reason names Access1, while A.TXT is covered by Access0
    // alone and STOR fails there for lack of U.
    const std::string pubEntries =
        "Access0=C:\\FTP\\|D_______S__\nAccess1=C:\\FTP\\PUB\\|DU_E_______\n"
        "Access2=C:\\FTP\\SECRET\\|__A_____S__\nLink0=D:\\MP3\\|music|D________V_\n";
    const std::string linkEntries =
        "Access0=C:\\FTP\\|D__________\nLink0=D:\\MP3\\|music|D________V_\n";
    // Some facts outrank a granted right: MKD of PUB is refused though M is set, because the
    // folder exists, and a Download entry listed last does not bring back a file that an earlier A
    // entry with S hides.
    const std::vector<VerdictCase> cases = {
        {"entry grants the right", pubEntries, "PUB/B.TXT", "RETR", true,
         "C:\\FTP\\PUB\\ (Access1) matched; Download set", "C:\\FTP\\PUB\\B.TXT"},
        {"a leading slash names the current folder", pubEntries, "/PUB/B.TXT", "DELE", true,
         "C:\\FTP\\PUB\\ (Access1) matched; Delete set", ""},
        {"the last covering entry decides", pubEntries, "A.TXT", "STOR", false,
         "C:\\FTP\\ (Access0) matched; Upload not set", ""},
        {"rename needs Delete", pubEntries, "A.TXT", "RNTO", false,
         "C:\\FTP\\ (Access0) matched; Delete not set", ""},
        {"the folder's own entry decides", pubEntries, "SECRET/S.TXT", "RETR", false,
         "C:\\FTP\\SECRET\\ (Access2) matched; Download not set", ""},
        {"hidden by No Access",
         "Access0=C:\\FTP\\SECRET\\|__A_____S__\nAccess1=C:\\FTP\\|D_______S__\n", "SECRET/S.TXT",
         "RETR", false, "hidden by C:\\FTP\\SECRET\\ (Access0); No Access set", ""},
        {"outside every entry", pubEntries, "C:/OUT.TXT", "RETR", false,
         "outside every access entry", "C:\\OUT.TXT"},
        {"a link grants and translates", pubEntries, "music/x.mp3", "RETR", true,
         "link \"music\" (Link0, D:\\MP3\\) matched; Download set", "D:\\MP3\\x.mp3"},
        {"a link without S passes a deeper file on", linkEntries, "music/rock/y.mp3", "RETR", false,
         "link \"music\" (Link0, D:\\MP3\\) holds it; Sub Directory Include not set; "
         "outside every access entry",
         ""},
        {"a link without the right passes it on", linkEntries, "music/x.mp3", "DELE", false,
         "link \"music\" (Link0, D:\\MP3\\) holds it; Delete not set; outside every access entry",
         ""},
        {"CWD by prefix", pubEntries, "PUB", "CWD", true,
         "C:\\FTP\\PUB\\ (Access1) matched; No Access not set", "C:\\FTP\\PUB\\"},
        {"CWD into No Access", pubEntries, "SECRET", "CWD", false,
         "C:\\FTP\\SECRET\\ (Access2) matched; No Access set", ""},
        {"CWD into a link", pubEntries, "music", "CWD", true,
         "link \"music\" (Link0, D:\\MP3\\) holds the folder", ""},
        {"CWD to a missing folder", pubEntries, "NOWHERE", "CWD", false,
         "the folder does not exist", ""},
        {"CWD home", pubEntries, "~", "CWD", true, "\"~\" leads home", "C:\\FTP\\"},
        {"LIST a folder", pubEntries, "/C:/FTP/PUB", "LIST", true,
         "C:\\FTP\\PUB\\ (Access1) matched; No Access not set", ""},
        {"MKD needs Create", pubEntries, "PUB/NEW", "MKD", false,
         "C:\\FTP\\PUB\\ (Access1) matched; Create not set", ""},
        {"MKD of an existing folder", "Access0=C:\\FTP\\|____M______\n", "PUB", "MKD", false,
         "the folder exists already", ""},
        {"MKD granted", "Access0=C:\\FTP\\|____M______\n", "PUB/NEW", "MKD", true,
         "C:\\FTP\\ (Access0) matched; Create set", "C:\\FTP\\PUB\\NEW"},
        {"RMD granted by the holding folder", "Access0=C:\\FTP\\|_____R_____\n", "PUB", "RMD", true,
         "C:\\FTP\\ (Access0) matched; Remove set", ""},
        {"a folder is renamed under Rename Directories", "Access0=C:\\FTP\\|___E___ZS__\n", "PUB",
         "RNFR", true, "C:\\FTP\\ (Access0) matched; Rename Directories set", "C:\\FTP\\PUB"},
        {"Delete renames no folder", "Access0=C:\\FTP\\|___E____S__\n", "PUB", "RNFR", false,
         "C:\\FTP\\ (Access0) matched; Rename Directories not set", ""},
        {"a folder that an entry names stays", pubEntries + "Access3=C:\\FTP\\|___E___ZS__\n",
         "PUB", "RNFR", false,
         "C:\\FTP\\PUB\\ (Access1) lies in the folder: renamed, the folder would leave it behind",
         ""},
        {"a folder that holds a home stays",
         "Access0=C:\\|___E___ZS__\n[alice]\nHomePath=C:\\FTP\\PUB\\\n", "PUB", "RNFR", false,
         "an account's home folder lies in the folder", ""},
        {"no access entry at all", "Link0=D:\\MP3\\|music|D_______SV_\n", "PUB", "CWD", false,
         "no access entry (Access0 missing or empty)", ""},
        {"the engine refuses the name", pubEntries, "D:x.txt", "RETR", false,
         "the server refuses the path: No current dir for 'D:'", ""},
        {"a name is needed", pubEntries, "", "DELE", false, "a name is needed", ""},
        {"virtual view: absolute folders are read in the home", "VirtualDir=1\n" + pubEntries,
         "/PUB", "CWD", true, "C:\\FTP\\PUB\\ (Access1) matched; No Access not set",
         "C:\\FTP\\PUB\\"},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each entries string ends with a newline, so cases can join pubEntries and a further
        // Access3 line without running two keys together.
        Users("[bob]\nHomePath=C:\\FTP\\\n" + c.entries);
        const TRightsReport report = Explain("bob", c.typed);
        const TCommandVerdict& v = Of(report, c.command);
        EXPECT_EQ(v.allowed, c.allowed);
        EXPECT_EQ(v.reason, c.reason);
        if (!c.path.empty()) {
            EXPECT_EQ(v.path, c.path);
        }
    }
}

// The section is written [Bob] while the report is asked for bob, so finding the account must not
// depend on letter case.
TEST_F(RightsReportTest, AnAccountThatCannotLogInIsRefusedEverythingAndToldWhy) {
    struct Case {
        std::string keys;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"UserDisable=1\nHomePath=C:\\FTP\\\n", "UserDisable is set in users.ini"},
        {"HomePath=\n", "HomePath is empty in users.ini"},
        {"HomePath=C:\\GONE\\\n", "HomePath C:\\GONE\\ is not an existing folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // The entry would let bob download A.TXT, so a refused RETR can only come from the log-in.
        Users("[Bob]\n" + c.keys + "Access0=C:\\FTP\\|D_______S__\n");
        const TRightsReport report = Explain("bob", "A.TXT");
        EXPECT_EQ(report.loginRefusal, c.refusal);
        for (const TCommandVerdict& v : report.verdicts) {
            EXPECT_FALSE(v.allowed) << v.command;
            // rfind with position 0 can match only at the start, which makes this a test for a
            // prefix: the log-in refusal comes first, and other text may follow the semicolon.
            EXPECT_EQ(v.reason.rfind("the account cannot log in: " + c.refusal + "; ", 0), 0u)
                << v.reason;
        }
    }
}

}  // namespace
}  // namespace halvik
