// Links on the host inside a served folder: what they lead to is judged where it lies.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "policy_fixture.h"

namespace halvik::policytest {
namespace {

namespace fs = std::filesystem;

// bob's home is C:\FTP\ (c/FTP) with every right but "No Access", SECRET.TXT hidden. Links in
// the home, as a local user who may write there would make them:
//   TO_SECRET   -> SECRET.TXT        a No Access file
//   TO_OUT.TXT  -> ../OUT.TXT        a file outside the home
//   TO_OUTDIR   -> ../OUTDIR         a folder outside the home
//   TO_NEW.TXT  -> ../NEW.TXT        a file outside the home that does not exist yet
//   TO_PUB      -> PUB               a granted folder
//   TO_B.TXT    -> PUB/B.TXT         a granted file
class HostLinksTest : public PolicyTest {
protected:
    void SetUp() override {
        PolicyTest::SetUp();
        Put("c/FTP/A.TXT", "home file\r\n");
        Put("c/FTP/SECRET.TXT", "secret\r\n");
        Put("c/FTP/PUB/B.TXT", "pub file\r\n");
        Put("c/OUT.TXT", "outside\r\n");
        Put("c/OUTDIR/IN.TXT", "outside folder\r\n");
        MakeDir("c/OUTDIR/SUB");
        MakeDir("c/FTP/PUB/SUB");
        for (const auto& [link, target] :
             std::vector<std::pair<std::string, std::string>>{{"TO_SECRET", "SECRET.TXT"},
                                                              {"TO_OUT.TXT", "../OUT.TXT"},
                                                              {"TO_OUTDIR", "../OUTDIR"},
                                                              {"TO_NEW.TXT", "../NEW.TXT"},
                                                              {"TO_PUB", "PUB"},
                                                              {"TO_B.TXT", "PUB/B.TXT"}}) {
            fs::create_symlink(target, Host("c/FTP/" + link));
        }
        Users(
            "[bob]\nPassword=pw\nHomePath=C:\\FTP\\\nAccess0=C:\\FTP\\|DU_EMRYZS__\n"
            "Access1=C:\\FTP\\SECRET.TXT|__A________\n");
    }

    // The names a listing command shows, sorted.
    std::vector<std::string> Listed(test::LoopbackClient& client, const std::string& command) {
        std::vector<std::string> shown;
        const std::string listing = Transfer(client, command);
        for (std::size_t from = 0, end; (end = listing.find('\n', from)) != std::string::npos;
             from = end + 1) {
            const std::string line = listing.substr(from, end - from);
            shown.push_back(line.substr(line.rfind(' ') + 1));
        }
        std::sort(shown.begin(), shown.end());
        return shown;
    }

    // The reply that tells whether command was carried out: a transfer's opening one.
    std::string Run(test::LoopbackClient& client, const std::string& command) {
        const std::string keyword = command.substr(0, 4);
        if (keyword == "RETR" || keyword == "STOR" || keyword == "APPE" || keyword == "MLSD") {
            std::string opening;
            Transfer(client, command, keyword == "STOR" || keyword == "APPE" ? "new\r\n" : "",
                     &opening);
            return opening;
        }
        if (keyword == "RNTO") {
            client.Command("RNFR A.TXT");
        }
        std::string reply = client.Command(command);
        while (reply.rfind("250-", 0) == 0 && client.ReadLine().rfind("250 ", 0) != 0) {
        }
        return reply;
    }
};

TEST_F(HostLinksTest, CommandsJudgeWhatALinkLeadsToWhereItLies) {
    const struct {
        std::string command;
        const char* allowedReply;  // the start of the reply when carried out
        bool allowed;
    } cases[] = {
        // Reading through a link.
        {"RETR TO_SECRET", "150", false},
        {"RETR TO_OUT.TXT", "150", false},
        {"RETR TO_OUTDIR/IN.TXT", "150", false},
        {"RETR TO_B.TXT", "150", true},
        {"RETR TO_PUB/B.TXT", "150", true},
        {"SIZE TO_SECRET", "213", false},
        {"SIZE TO_OUT.TXT", "213", false},
        {"SIZE TO_OUTDIR/IN.TXT", "213", false},
        {"SIZE TO_B.TXT", "213", true},
        {"SIZE to_pub/b.txt", "213", true},
        {"MDTM TO_OUT.TXT", "213", false},
        {"MDTM TO_PUB/B.TXT", "213", true},
        {"MLST TO_SECRET", "250", false},
        {"MLST TO_OUT.TXT", "250", false},
        {"MLST TO_OUTDIR", "250", false},
        {"MLST TO_OUTDIR/IN.TXT", "250", false},
        {"MLST TO_B.TXT", "250", true},
        {"MLST TO_PUB", "250", true},
        // Writing through a link, or making an entry where it leads.
        {"STOR TO_OUT.TXT", "150", false},
        {"APPE TO_OUT.TXT", "150", false},
        {"STOR TO_NEW.TXT", "150", false},
        {"STOR TO_OUTDIR/NEW.TXT", "150", false},
        {"APPE TO_SECRET", "150", false},
        {"STOR TO_PUB/NEW.TXT", "150", true},
        {"MKD TO_OUTDIR/NEWDIR", "257", false},
        {"MKD TO_PUB/NEWDIR", "257", true},
        {"RNTO TO_OUTDIR/MOVED.TXT", "250", false},
        // Removing or moving what lies where a linked folder leads.
        {"DELE TO_OUTDIR/IN.TXT", "250", false},
        {"RNFR TO_OUTDIR/IN.TXT", "350", false},
        {"RMD TO_OUTDIR/SUB", "250", false},
        {"RMD TO_PUB/SUB", "250", true},
        // Entering and listing a linked folder.
        {"CWD TO_OUTDIR", "250", false},
        {"MLSD TO_OUTDIR", "150", false},
        {"MLSD TO_PUB", "150", true},
        {"CWD TO_PUB", "250", true},
    };
    for (const auto& c : cases) {
        auto client = LogIn("bob");
        const std::string reply = Run(*client, c.command);
        EXPECT_EQ(reply.rfind(c.allowedReply, 0) == 0, c.allowed) << c.command << ": " << reply;
    }
    EXPECT_EQ(testing::ReadFileText(Host("c/OUT.TXT")), "outside\r\n");
    EXPECT_EQ(testing::ReadFileText(Host("c/FTP/SECRET.TXT")), "secret\r\n");
    EXPECT_EQ(testing::ReadFileText(Host("c/OUTDIR/IN.TXT")), "outside folder\r\n");
    EXPECT_FALSE(Exists("c/NEW.TXT"));
    EXPECT_FALSE(Exists("c/OUTDIR/NEW.TXT"));
    EXPECT_FALSE(Exists("c/OUTDIR/NEWDIR"));
    EXPECT_FALSE(Exists("c/OUTDIR/MOVED.TXT"));
    EXPECT_TRUE(Exists("c/OUTDIR/SUB"));
    EXPECT_EQ(testing::ReadFileText(Host("c/FTP/PUB/NEW.TXT")), "new\r\n");
    EXPECT_TRUE(Exists("c/FTP/PUB/NEWDIR"));
    EXPECT_FALSE(Exists("c/FTP/PUB/SUB"));
}

// A transfer is judged when it is asked for, and its file opens only when the data connection
// does, a time its client chooses: a link put on the way in between (the one named, or a
// granted folder on the way replaced by a link) leads the transfer nowhere else.
TEST_F(HostLinksTest, ALinkSwappedInAfterTheJudgementLeadsNoTransferOut) {
    Put("c/OUTDIR/B.TXT", "outside folder\r\n");
    const auto swap = [&](const std::string& link, const std::string& target) {
        fs::remove(Host("c/FTP/" + link));
        fs::create_symlink(target, Host("c/FTP/" + link));
    };
    const auto pubBecomesALinkOut = [&] {
        fs::rename(Host("c/FTP/PUB"), Host("c/FTP/PUB.OLD"));
        fs::create_symlink("../OUTDIR", Host("c/FTP/PUB"));
    };
    const auto pubBack = [&] {
        fs::remove(Host("c/FTP/PUB"));
        fs::rename(Host("c/FTP/PUB.OLD"), Host("c/FTP/PUB"));
    };
    const struct {
        const char* what;
        std::string command;
        std::function<void()> before;  // between the command's 150 and the data connection
        std::function<void()> after;
    } cases[] = {
        {"the named link", "RETR TO_B.TXT", [&] { swap("TO_B.TXT", "../OUT.TXT"); },
         [&] { swap("TO_B.TXT", "PUB/B.TXT"); }},
        {"a folder on the way", "RETR PUB/B.TXT", pubBecomesALinkOut, pubBack},
        {"a folder through a link", "RETR TO_PUB/B.TXT", pubBecomesALinkOut, pubBack},
        {"an upload's link", "STOR TO_B.TXT", [&] { swap("TO_B.TXT", "../OUT.TXT"); },
         [&] { swap("TO_B.TXT", "PUB/B.TXT"); }},
        {"an upload's folder", "STOR PUB/B.TXT", pubBecomesALinkOut, pubBack},
    };
    for (const auto& c : cases) {
        auto client = LogIn("bob");
        const std::uint16_t port = test::PassivePort(client->Command("PASV"));
        ASSERT_NE(port, 0) << c.what;
        ASSERT_EQ(client->Command(c.command).substr(0, 3), "150") << c.what;
        c.before();
        std::string bytes;
        {
            test::LoopbackClient data(port);
            if (c.command.rfind("STOR", 0) == 0) {
                data.Send("uploaded\r\n");
                data.Close();
            } else {
                try {
                    for (;;) {
                        bytes += data.ReadLine() + "\n";
                    }
                } catch (const std::runtime_error&) {
                }
            }
            client->ReadLine();
        }
        c.after();
        EXPECT_EQ(bytes.find("outside"), std::string::npos) << c.what << ": " << bytes;
        EXPECT_EQ(testing::ReadFileText(Host("c/OUT.TXT")), "outside\r\n") << c.what;
        EXPECT_EQ(testing::ReadFileText(Host("c/OUTDIR/B.TXT")), "outside folder\r\n") << c.what;
    }
}

// RNTO moves what RNFR named, at a time its client chooses: a folder on the way replaced by a
// link in between leads the move nowhere else.
TEST_F(HostLinksTest, ALinkSwappedInBetweenRnfrAndRntoMovesNothingElse) {
    Put("c/FTP/PUB/users.ini", "a decoy\r\n");
    Put("c/OUTDIR/users.ini", "[bob]\r\n");
    for (const char* from : {"RNFR PUB/users.ini", "RNFR TO_PUB/users.ini"}) {
        auto client = LogIn("bob");
        ASSERT_EQ(client->Command(from).substr(0, 3), "350") << from;
        fs::rename(Host("c/FTP/PUB"), Host("c/FTP/PUB.OLD"));
        fs::create_symlink("../OUTDIR", Host("c/FTP/PUB"));
        const std::string reply = client->Command("RNTO TAKEN.INI");
        fs::remove(Host("c/FTP/PUB"));
        fs::rename(Host("c/FTP/PUB.OLD"), Host("c/FTP/PUB"));
        EXPECT_NE(reply.substr(0, 3), "250") << from << ": " << reply;
        EXPECT_FALSE(Exists("c/FTP/TAKEN.INI")) << from;
        EXPECT_EQ(testing::ReadFileText(Host("c/OUTDIR/users.ini")), "[bob]\r\n") << from;
    }
    auto client = LogIn("bob");
    EXPECT_EQ(client->Command("RNFR TO_PUB/users.ini").substr(0, 3), "350");
    EXPECT_EQ(client->Command("RNTO TO_PUB/moved.ini").substr(0, 3), "250")
        << "through a link to a granted place, unchanged, it moves";
    EXPECT_EQ(client->Command("DELE TO_PUB/moved.ini").substr(0, 3), "250");
    EXPECT_FALSE(Exists("c/FTP/PUB/moved.ini"));
}

// What no command would reach through a link is no item of a listing either.
TEST_F(HostLinksTest, ListingsShowOnlyLinksThatLeadWhereTheRightsReach) {
    auto client = LogIn("bob");
    const std::vector<std::string> expected = {".", "..", "A.TXT", "PUB", "TO_B.TXT", "TO_PUB"};
    EXPECT_EQ(Listed(*client, "LIST"), expected);
    EXPECT_EQ(Listed(*client, "MLSD"), expected);
}

// A link sits in the folder that holds it: removing or renaming it touches that folder alone,
// and what it leads to stays.
TEST_F(HostLinksTest, DeleAndRenameTouchTheLinkItself) {
    auto client = LogIn("bob");
    EXPECT_EQ(client->Command("DELE TO_OUT.TXT").substr(0, 3), "250");
    EXPECT_EQ(client->Command("RNFR TO_SECRET").substr(0, 3), "350");
    EXPECT_EQ(client->Command("RNTO PUB/MOVED").substr(0, 3), "250");
    EXPECT_FALSE(fs::exists(fs::symlink_status(Host("c/FTP/TO_OUT.TXT"))));
    EXPECT_TRUE(fs::is_symlink(Host("c/FTP/PUB/MOVED")));
    EXPECT_EQ(testing::ReadFileText(Host("c/OUT.TXT")), "outside\r\n");
    EXPECT_EQ(testing::ReadFileText(Host("c/OUTDIR/IN.TXT")), "outside folder\r\n");
    EXPECT_EQ(testing::ReadFileText(Host("c/FTP/SECRET.TXT")), "secret\r\n");
    EXPECT_EQ(client->Command("SIZE PUB/MOVED"), "550 Command failed: File not found.")
        << "it still leads to the No Access file";
}

// Where the operator's folders are links themselves (a home, an access entry's folder, the
// target of an account's link), the rights hold as they name them, and what lies inside is
// judged where the links lead, against the entries where theirs do.
TEST_F(HostLinksTest, FoldersTheOperatorNamesThroughLinksKeepTheirRights) {
    fs::create_symlink("FTP", Host("c/ALIAS"));
    MakeDir("d/MP3");
    Put("d/MP3/x.mp3", "mp3 bytes\r\n");
    fs::create_symlink("MP3", Host("d/MUSIC"));
    fs::create_symlink("../c/OUT.TXT", Host("d/MP3/out.mp3"));
    fs::create_symlink("x.mp3", Host("d/MP3/again.mp3"));
    Users(
        "[carol]\nPassword=pw\nHomePath=C:\\ALIAS\\\nAccess0=C:\\ALIAS\\|DU_EMRYZS__\n"
        "Access1=C:\\ALIAS\\SECRET.TXT|__A________\nLink0=D:\\MUSIC\\|music|D_______SV_\n");
    auto client = LogIn("carol");
    const struct {
        const char* command;
        bool allowed;
    } cases[] = {
        {"SIZE A.TXT", true},           {"SIZE TO_B.TXT", true},
        {"SIZE TO_PUB/B.TXT", true},    {"SIZE SECRET.TXT", false},
        {"SIZE TO_SECRET", false},  // the entry hides the file where it lies, too
        {"SIZE TO_OUT.TXT", false},     {"SIZE music/x.mp3", true},
        {"SIZE music/again.mp3", true},  // a link inside the account's link's folder
        {"SIZE music/out.mp3", false},   // and one out of it
    };
    for (const auto& c : cases) {
        const std::string reply = client->Command(c.command);
        EXPECT_EQ(reply.rfind("213 ", 0) == 0, c.allowed) << c.command << ": " << reply;
    }
    client->Command("CWD music");
    EXPECT_EQ(Listed(*client, "LIST"), (std::vector<std::string>{".", "..", "again.mp3", "x.mp3"}));
}

}  // namespace
}  // namespace halvik::policytest
