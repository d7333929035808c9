// Rights, links, listings and replies as a client sees them.
#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "policy_fixture.h"
#include "scripted_owner.h"
#include "session_test_access.h"

namespace halvik::policytest {
namespace {

// bob's home is C:\FTP\ (the folder c/FTP); his rights entries vary per test.
class RightsTest : public PolicyTest {
protected:
    // The contents end in CRLF and their lengths are used later: A.TXT is 9 + 2 = 11 bytes and
    // B.TXT 8 + 2 = 10, the figures that SIZE gives. Downloaded text is compared with a bare
    // newline instead, as in "home file\n".
    void SetUp() override {
        PolicyTest::SetUp();
        Put("c/FTP/A.TXT", "home file\r\n");
        Put("c/FTP/PUB/B.TXT", "pub file\r\n");
        Put("c/FTP/SECRET/S.TXT", "secret\r\n");
        Put("d/MP3/x.mp3", "mp3 bytes\r\n");
        Put("d/MP3/rock/y.mp3", "rock bytes\r\n");
        Put("c/OUT.TXT", "outside\r\n");
    }
    // Writes users.ini with bob's fixed head and the given entries below it. It may be called
    // while bob is logged in, which is how the tests of edited rights work; the entries may also
    // open a section for another account.
    void Account(const std::string& entries) {
        Users("[bob]\nPassword=pw\nHomePath=C:\\FTP\\\n" + entries);
    }
    // Takes the last word of each line, so a line that ends in "Apr 30 19:00 music" gives "music".
    // File names in these tests must therefore hold no space. Text behind the last newline is
    // dropped, and an empty listing gives an empty vector.
    static std::vector<std::string> Names(const std::string& listing) {
        std::vector<std::string> names;
        std::size_t from = 0;
        for (std::size_t end = listing.find('\n'); end != std::string::npos;
             end = listing.find('\n', from)) {
            const std::string line = listing.substr(from, end - from);
            // On a line without a space rfind gives npos, and npos + 1 wraps to 0, so the whole
            // line is taken.
            names.push_back(line.substr(line.rfind(' ') + 1));
            from = end + 1;
        }
        return names;
    }
};

// The steps of a case share one session, so each CWD starts where the last successful one left it:
// in the virtual view CWD a~b is sent from /music/ and still ends at the home.
TEST_F(RightsTest, ChangeDirectoryAndItsReplies) {
    struct Case {
        const char* what;
        std::string entries;
        std::vector<std::pair<std::string, std::string>> steps;  // command, reply
    };
    const std::string cwdOk = "250 CWD command successful. ";
    const std::string refused = "501 CWD failed. No permission";
    // A refusal has one wording whether the folder is missing, guarded by A or outside the
    // entries. A tilde leads home wherever it stands in the argument, as ~, ~bob and a~b show.
    // Without an access entry the links and the way home still work.
    const std::vector<Case> cases = {
        {"plain view",
         "Access0=C:\\FTP\\|D__________\n",
         {{"PWD", "257 \"/C:/FTP/\" is current directory."},
          {"CWD PUB",
           cwdOk + "\"/C:/FTP/PUB/\" is current directory."},  // prefix rule, no S needed
          {"PWD", "257 \"/C:/FTP/PUB/\" is current directory."},
          {"CWD /", refused},
          {"CWD ~", cwdOk + "\"/C:/FTP/\" is current directory."}}},
        {"virtual view",
         "VirtualDir=1\nAccess0=C:\\FTP\\|D_______S__\nLink0=D:\\MP3\\|music|D_______SV_\n",
         {{"PWD", "257 \"/\" is current directory."},
          {"CWD /PUB", cwdOk + "\"/PUB/\" is current directory."},  // rebased into the home
          {"CWD /music", cwdOk + "\"/music/\" is current directory."},
          {"CWD a~b", cwdOk + "\"/\" is current directory."}}},
        {"no access entry: only links and home",
         "Link0=D:\\MP3\\|music|D_______SV_\n",
         {{"CWD PUB", refused},
          {"CWD music", cwdOk + "\"/C:/FTP/music/\" is current directory."},
          {"CWD ~bob", cwdOk + "\"/C:/FTP/\" is current directory."}}},
        {"No Access entry refuses",
         "Access0=C:\\FTP\\|D_______S__\nAccess1=C:\\FTP\\SECRET\\|__A________\n",
         {{"CWD SECRET", refused}, {"CWD PUB", cwdOk + "\"/C:/FTP/PUB/\" is current directory."}}},
        {"missing folder", "Access0=C:\\|D_______S__\n", {{"CWD NOWHERE", refused}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Account(c.entries);
        // A new log-in per case starts at the home folder again, under the entries just written.
        auto client = LogIn("bob");
        for (const auto& [command, reply] : c.steps) {
            EXPECT_EQ(client->Command(command), reply) << command;
        }
    }
}

// The log is cleared after the log-in, so the one line expected is that of CWD. It gives the
// account name in capitals and the folder in drive-letter form with its closing backslash, whereas
// the reply to the client uses slashes.
TEST_F(RightsTest, AllowedChangeIsLogged) {
    Account("Access0=C:\\FTP\\|D_______S__\n");
    auto client = LogIn("bob");
    ClearLog();
    client->Command("CWD PUB");
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"[1] BOB : Current Directory : C:\\FTP\\PUB\\"});
}

TEST_F(RightsTest, ListingsShowLinksOnlyAtHomeAndHideNoAccessItems) {
    // .hidden is on disk but expected in none of the listings. Access1 ends in a backslash and so
    // guards what lies below SECRET, not the folder's own line, which stays in the home's listing.
    Put("c/FTP/.hidden", "x");
    Account(
        "Access0=C:\\FTP\\|D_______S__\nAccess1=C:\\FTP\\SECRET\\|__A_____S__\n"
        "Link0=D:\\MP3\\|music|D_______SV_\nLink1=D:\\MP3\\|tunes|D________V_\n");
    auto client = LogIn("bob");
    EXPECT_EQ(Names(Transfer(*client, "LIST")),
              (std::vector<std::string>{".", "..", "A.TXT", "PUB", "SECRET", "music", "tunes"}));
    // The leading newline in the search pins the match to the start of a line. The size and date
    // are literal text: a link's line does not show the date of d/MP3, which was made a moment
    // ago.
    const std::string listing = Transfer(*client, "LIST");
    EXPECT_NE(listing.find("\ndrw-rw-rw-   1 ftp      ftp            0 Apr 30 19:00 music\n"),
              std::string::npos);
    EXPECT_EQ(Transfer(*client, "NLST"), "A.TXT\nPUB\nSECRET\nmusic\ntunes\n");  // names alone
    // The refused CWD leaves the session at home. PUB then shows its own file and neither music
    // nor tunes.
    EXPECT_EQ(client->Command("CWD SECRET"), "501 CWD failed. No permission");
    client->Command("CWD ~");
    client->Command("CWD PUB");
    EXPECT_EQ(Names(Transfer(*client, "LIST")), (std::vector<std::string>{".", "..", "B.TXT"}));
    client->Command("CWD ~");
    client->Command("CWD music");
    EXPECT_EQ(Names(Transfer(*client, "LIST")),
              (std::vector<std::string>{".", "..", "rock", "x.mp3"}));
    // Link0's S carries the listing right on to rock, a folder below the link's own.
    client->Command("CWD rock");
    EXPECT_EQ(Names(Transfer(*client, "LIST")), (std::vector<std::string>{".", "..", "y.mp3"}));
}

// LIST and NLST list what their argument names, as ls does, within what the account may list
// (as CWD and MLSD judge it); NLST's names name each item from the current folder, as RETR and
// DELE take them. What names nothing the account may list is refused before any data connection.
TEST_F(RightsTest, ListingArgumentsSelectWithinTheAccountsView) {
    // A.TXT and ABC.TXT together tell the two wildcards apart: A* takes both, ?.TXT only A.TXT,
    // because the question mark takes exactly one character.
    Put("c/FTP/ABC.TXT", "abc");
    Put("c/FTP/HID.TXT", "hidden");
    Put("c/FTP/PUB/ALPHA.TXT", "alpha");
    Put("c/FTP/.dot", "x");
    // Access2 has no closing backslash and so names the one file HID.TXT. That file counts as
    // missing: H* matches nothing else in the home and gets the same 550 as a name that does not
    // exist.
    const std::string plain =
        "Access0=C:\\FTP\\|D_______S__\nAccess1=C:\\FTP\\SECRET\\|__A_____S__\n"
        "Access2=C:\\FTP\\HID.TXT|__A________\nLink0=D:\\MP3\\|music|D_______SV_\n";
    struct Case {
        const char* what;
        std::string command;
        std::string data;  // LIST: the names of its lines; NLST: the lines; "550 ...": the reply
    };
    // NLST keeps the folder part as it was typed: NLST pub gives pub/B.TXT although the folder on
    // disk is PUB, and NLST PUB/ does not double the slash. Arguments that begin with a dash are
    // skipped as ls options, also when there are two of them.
    const std::vector<Case> cases = {
        {"none", "LIST", ". .. A.TXT ABC.TXT PUB SECRET music"},
        {"none", "NLST", "A.TXT ABC.TXT PUB SECRET music"},
        {"folder", "LIST PUB", ". .. ALPHA.TXT B.TXT"},
        {"folder", "NLST PUB", "PUB/ALPHA.TXT PUB/B.TXT"},
        {"folder/", "NLST PUB/", "PUB/ALPHA.TXT PUB/B.TXT"},
        {"folder in other case", "NLST pub", "pub/ALPHA.TXT pub/B.TXT"},
        {"file", "LIST A.TXT", "A.TXT"},
        {"file", "NLST A.TXT", "A.TXT"},
        {"file in a folder", "NLST PUB/B.TXT", "PUB/B.TXT"},
        {"pattern", "LIST A*", "A.TXT ABC.TXT"},
        {"pattern", "NLST A*", "A.TXT ABC.TXT"},
        {"pattern of one character", "NLST ?.TXT", "A.TXT"},
        {"pattern takes links", "NLST m*", "music"},
        {"pattern in a subfolder", "NLST PUB/*.TXT", "PUB/ALPHA.TXT PUB/B.TXT"},
        {"pattern of everything", "NLST *", "A.TXT ABC.TXT PUB SECRET music"},
        {"link", "LIST music", ". .. rock x.mp3"},
        {"link", "NLST music", "music/rock music/x.mp3"},
        {"link/sub", "NLST music/rock", "music/rock/y.mp3"},
        {"file in a link", "NLST music/x.mp3", "music/x.mp3"},
        {"pattern in a link", "NLST music/*.mp3", "music/x.mp3"},
        {"ls options", "LIST -la", ". .. A.TXT ABC.TXT PUB SECRET music"},
        {"ls options", "NLST -l", "A.TXT ABC.TXT PUB SECRET music"},
        {"ls options and a path", "LIST -la PUB", ". .. ALPHA.TXT B.TXT"},
        {"ls options and a path", "NLST -a -l PUB", "PUB/ALPHA.TXT PUB/B.TXT"},
        {"the current folder", "NLST .", "A.TXT ABC.TXT PUB SECRET music"},
        {"missing", "LIST NOWHERE", "550 'NOWHERE': no such file or directory."},
        {"missing folder/", "NLST NOWHERE/", "550 'NOWHERE/': no such file or directory."},
        {"missing in a folder", "LIST PUB/NONE", "550 'PUB/NONE': no such file or directory."},
        {"pattern matching nothing", "NLST Z*", "550 'Z*': no such file or directory."},
        {"pattern in a missing folder", "NLST NO/*", "550 'NO/*': no such file or directory."},
        {"outside the home", "LIST /", "550 '/': no such file or directory."},
        {"outside the home", "NLST ../OUT.TXT", "550 '../OUT.TXT': no such file or directory."},
        {"outside the home", "NLST C:/", "550 'C:/': no such file or directory."},
        {"No Access folder", "LIST SECRET", "550 'SECRET': no such file or directory."},
        {"No Access folder", "NLST SECRET/*", "550 'SECRET/*': no such file or directory."},
        {"No Access folder's item", "NLST SECRET/S.TXT",
         "550 'SECRET/S.TXT': no such file or directory."},
        {"No Access file", "LIST HID.TXT", "550 'HID.TXT': no such file or directory."},
        {"No Access file left out", "NLST H*", "550 'H*': no such file or directory."},
        {"hidden file", "LIST .dot", "550 '.dot': no such file or directory."},
        {"out of a link", "NLST music/../../OUT.TXT",
         "550 'music/../../OUT.TXT': no such file or directory."},
        {"missing in a link", "NLST music/none", "550 'music/none': no such file or directory."},
    };
    Account(plain);
    // One session can serve all cases, because a listing does not move the current folder.
    auto client = LogIn("bob");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.command);
        std::string opening;
        std::string data = Transfer(*client, c.command, "", &opening);
        // The refusal comes in place of the 150, so there is no data to compare.
        if (c.data.rfind("550", 0) == 0) {
            EXPECT_EQ(opening, c.data);
            continue;
        }
        ASSERT_EQ(opening, "150 Opening data connection for directory list.");
        std::string got;
        if (c.command.rfind("LIST", 0) == 0) {
            for (const std::string& name : Names(data)) {
                got += (got.empty() ? "" : " ") + name;
            }
        } else {
            // NLST lines are compared whole, folder part included: "PUB/ALPHA.TXT\nPUB/B.TXT\n"
            // turns into "PUB/ALPHA.TXT PUB/B.TXT" once the newlines become spaces and the last
            // one is cut off.
            std::replace(data.begin(), data.end(), '\n', ' ');
            got = data.empty() ? data : data.substr(0, data.size() - 1);
        }
        EXPECT_EQ(got, c.data);
    }
}

// Under the virtual view an argument names a folder of the home shown as "/", as CWD reads it;
// inside a link the argument is read from the link's folder.
TEST_F(RightsTest, ListingArgumentsUnderTheVirtualViewAndInsideALink) {
    Account("VirtualDir=1\nAccess0=C:\\FTP\\|D_______S__\nLink0=D:\\MP3\\|music|D_______SV_\n");
    auto client = LogIn("bob");
    // From PUB the argument .. means the home, and the names come back with ../ in front, so that
    // they hold from PUB.
    client->Command("CWD PUB");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"NLST /", "/A.TXT\n/PUB\n/SECRET\n/music\n"},
        {"NLST /PUB", "/PUB/B.TXT\n"},
        {"NLST ..", "../A.TXT\n../PUB\n../SECRET\n../music\n"},
        {"NLST /music/rock/", "/music/rock/y.mp3\n"},
        {"NLST /OUT.TXT", ""},  // read inside the home, where there is none
    };
    for (const auto& [command, names] : cases) {
        std::string opening;
        EXPECT_EQ(Transfer(*client, command, "", &opening), names) << command;
        // An empty expectation marks a refusal; /OUT.TXT is the only such case, so its reply is
        // spelled out here. The file C:\OUT.TXT does exist, but above the home.
        if (names.empty()) {
            EXPECT_EQ(opening, "550 '/OUT.TXT': no such file or directory.");
        }
    }
    client->Command("CWD /music/rock");
    EXPECT_EQ(Transfer(*client, "NLST"), "y.mp3\n");
    EXPECT_EQ(Transfer(*client, "NLST .."), "../rock\n../x.mp3\n");
}

// Hiding asks every "A" entry with S, not the last matching one: an entry that lets the client in
// does not bring the items back.
TEST_F(RightsTest, NoAccessEntryHidesTheItemsBelowItsFolder) {
    // Access2 is the last entry that covers PUB, so CWD goes by it and succeeds. The listing asks
    // Access1 as well, whose A with S hides B.TXT and the two dot lines too, which leaves no data
    // at all.
    Account(
        "Access0=C:\\FTP\\|D_______S__\nAccess1=C:\\FTP\\PUB\\|__A_____S__\n"
        "Access2=C:\\FTP\\PUB\\|D_______S__\n");
    auto client = LogIn("bob");
    EXPECT_EQ(Names(Transfer(*client, "LIST")),
              (std::vector<std::string>{".", "..", "A.TXT", "PUB", "SECRET"}));
    EXPECT_EQ(client->Command("CWD PUB"),
              "250 CWD command successful. \"/C:/FTP/PUB/\" is current directory.");
    EXPECT_EQ(Transfer(*client, "LIST"), "");
}

// What a listing hides no command reaches: not by its exact name in any letter case or with
// any dots, and not through a wildcard, which SIZE, MDTM and MLST take as a character of one
// exact name (RFC 3659) instead of expanding it.
TEST_F(RightsTest, HiddenItemsAreRefusedToEveryCommandUnderEverySpelling) {
    // W*.TXT has a real star in its name and is 18 + 2 = 20 bytes long. SIZE W*.TXT must give 20
    // while SIZE A* must fail, which shows that the star is compared as a character and not
    // expanded to A.TXT.
    Put("c/FTP/HID.TXT", "hidden file\r\n");
    Put("c/FTP/HIDDIR/IN.TXT", "inside\r\n");
    Put("c/FTP/W*.TXT", "a star in its name\r\n");
    // Without a closing backslash these two entries guard HID.TXT and HIDDIR themselves, so HIDDIR
    // is missing from the home's listing too, not just its contents.
    Account(
        "Access0=C:\\FTP\\|DU_E__Y_S__\nAccess1=C:\\FTP\\HID.TXT|__A________\n"
        "Access2=C:\\FTP\\HIDDIR|__A________\n");
    auto client = LogIn("bob");
    EXPECT_EQ(Names(Transfer(*client, "LIST")),
              (std::vector<std::string>{".", "..", "A.TXT", "PUB", "SECRET", "W*.TXT"}));
    const std::string noSize = "550 Command failed: File not found.";
    // The spellings vary letter case, leading dots, doubled slashes and a detour through PUB. All
    // of them must be judged as the same object, so no variant may get another answer than the
    // plain name.
    const struct {
        std::string command;
        std::string reply;  // the whole reply, or its start when it ends in "*"
    } cases[] = {
        {"SIZE HID.TXT", noSize},
        {"SIZE hid.txt", noSize},
        {"SIZE ./HID.TXT", noSize},
        {"SIZE PUB/../HID.TXT", noSize},
        {"SIZE H*", noSize},
        {"SIZE HI?.TXT", noSize},
        {"SIZE A*", noSize},  // no file is named "A*"
        {"SIZE A.TXT", "213 11"},
        {"SIZE W*.TXT", "213 20"},  // the one file of that exact name
        {"MDTM HID.TXT", "550 *"},
        {"MDTM Hid.Txt", "550 *"},
        {"MDTM HI?.TXT", "550 *"},
        {"MDTM A.TXT", "213 *"},
        {"MLST HID.TXT", "550 *"},
        {"MLST HID*", "550 *"},
        {"MLST HID.T?T", "550 *"},
        {"MLST HIDD?R", "550 *"},
        {"MLST hiddir", "550 *"},
        {"MLST A.TXT", "250-*"},
        {"RETR HID.TXT", "500 Cannot RETR."},
        {"RETR hid.TXT", "500 Cannot RETR."},
        {"RETR .//HID.TXT", "500 Cannot RETR."},
        {"STOR HID.TXT", "501 Permission Denied"},
        {"DELE HID.TXT", "550 Permission denied."},
        {"RNFR HID.TXT", "500 Cannot RNFR."},
    };
    for (const auto& c : cases) {
        const std::string reply = client->Command(c.command);
        // The star is cut from the expected text and the reply is shortened to the same length, so
        // "213 *" accepts a time stamp that depends on when the file was written.
        if (c.reply.back() == '*') {
            EXPECT_EQ(reply.substr(0, c.reply.size() - 1), c.reply.substr(0, c.reply.size() - 1))
                << c.command << ": " << reply;
            // A successful MLST answers in several lines. The rest is read up to the line that
            // starts with "250 ", or the next command in the loop would take a left-over line for
            // its reply. For other replies the first condition is false and nothing is read.
            while (reply.rfind("250-", 0) == 0 && client->ReadLine().rfind("250 ", 0) != 0) {
            }
        } else {
            EXPECT_EQ(reply, c.reply) << c.command;
        }
    }
    // The replies to STOR and DELE only say that they were refused; the contents show that neither
    // touched the file.
    EXPECT_EQ(testing::ReadFileText(Host("c/FTP/HID.TXT")), "hidden file\r\n");
}

// A zero byte ends a name for the system but not for the checks: a name with one behind it was
// judged as another object than the one the command reached (SIZE gave a hidden file's size).
// Every command refuses such an argument before anything judges it.
TEST_F(RightsTest, AnArgumentWithAZeroByteIsRefusedBeforeItIsJudged) {
    Put("c/FTP/HID.TXT", "hid\r\n");
    Put("c/FTP/HIDDIR/IN.TXT", "inside\r\n");
    Account(
        "Access0=C:\\FTP\\|DUWE_MYLS__\nAccess1=C:\\FTP\\HID.TXT|__A________\n"
        "Access2=C:\\FTP\\HIDDIR|__A________\n");
    auto client = LogIn("bob");
    // The length is given because a string built from the literal "\0" would end at once and be
    // empty.
    const std::string zero(1, '\0');
    const std::string refused = "501 Syntax error in parameter.";
    // Commands without a path, such as NOOP and TYPE I, are in the list too: the refusal must not
    // depend on what the command would do with its argument.
    for (const std::string command :
         {"SIZE HID.TXT", "SIZE A.TXT", "MDTM HID.TXT", "MLST HID.TXT", "MLST HIDDIR",
          "RETR HID.TXT", "CWD HIDDIR", "DELE HID.TXT", "RNFR HID.TXT", "STOR HID.TXT",
          "APPE HID.TXT", "MKD HIDDIR", "RMD HIDDIR", "LIST HIDDIR", "NLST HIDDIR", "MLSD HIDDIR",
          "TYPE I", "USER bob", "NOOP"}) {
        EXPECT_EQ(client->Command(command + zero), refused) << command;
        // With text behind it the zero byte is no longer the last character, so a check of the end
        // alone would not find it.
        EXPECT_EQ(client->Command(command + zero + "X"), refused) << command;
    }
    // The session still answers and is still at home, so the refused CWD did not move it. The two
    // checks on disk do the same for the commands that would have changed or removed something.
    EXPECT_EQ(client->Command("PWD"), "257 \"/C:/FTP/\" is current directory.");
    EXPECT_EQ(testing::ReadFileText(Host("c/FTP/HID.TXT")), "hid\r\n");
    EXPECT_TRUE(Exists("c/FTP/HIDDIR/IN.TXT"));
}

TEST_F(RightsTest, HomeWithoutTrailingBackslashShowsNoLinkLines) {
    Users(
        "[bob]\nPassword=pw\nHomePath=C:\\FTP\nAccess0=C:\\FTP\\|D_______S__\n"
        "Link0=D:\\MP3\\|music|D_______SV_\n");
    auto client = LogIn("bob");
    EXPECT_EQ(Names(Transfer(*client, "LIST")),
              (std::vector<std::string>{".", "..", "A.TXT", "PUB", "SECRET"}));
}

// The policy is asked directly, without a session. Zero is the answer for a folder, a hidden file,
// a missing one, an empty path and Q:\A.TXT, so a caller cannot tell these from an empty file. The
// letter case of the path does not matter.
TEST_F(RightsTest, FileSizeOfCountsOrdinaryFilesOnly) {
    Put("c/FTP/.hidden", "12345");
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"C:\\FTP\\A.TXT", 11},  {"c:\\ftp\\a.txt", 11},  {"C:\\FTP\\PUB", 0},
        {"C:\\FTP\\.hidden", 0}, {"C:\\FTP\\MISSING", 0}, {"", 0},
        {"Q:\\A.TXT", 0},
    };
    for (const auto& [path, size] : cases) {
        EXPECT_EQ(policy_->FileSizeOf(path), size) << path;
    }
}

TEST_F(RightsTest, ListingWithoutAccessEntryIsEmptyExceptInsideALink) {
    // With no access entry the home lists nothing, not even the dot lines or the link's own line.
    // CWD music still works, and from there on the link's rights apply.
    Account("Link0=D:\\MP3\\|music|D_______SV_\n");
    auto client = LogIn("bob");
    EXPECT_EQ(Transfer(*client, "LIST"), "");
    client->Command("CWD music");
    EXPECT_EQ(Names(Transfer(*client, "LIST")),
              (std::vector<std::string>{".", "..", "rock", "x.mp3"}));
}

// A link is the whole folder name right below the home: a folder name that merely contains the
// link's name (or climbs out of it) is no way into the link's folder or its parent.
TEST_F(RightsTest, LinkFoldersAreOnlyTheLinksOwn) {
    // ABOVE.TXT lies in the parent of the link's folder D:\MP3\, which is where a path would
    // arrive if it were taken for the link and then climbed by "..".
    Put("d/ABOVE.TXT", "FORBIDDEN\r\n");
    Account("Access0=C:\\FTP\\|D__________\nLink0=D:\\MP3\\|music|D_______SV_\n");
    auto client = LogIn("bob");
    const std::vector<std::string> home = {".", "..", "A.TXT", "PUB", "SECRET", "music"};
    // Each folder is tried in three ways: CWD must be refused, the listing must still be that of
    // the home, which shows that the session did not move, and a download that climbs from the
    // folder must bring no bytes.
    for (const char* folder :
         {"musicX..", "musicX", "xmusic", "music2", "/music", "PUB/music", "C:/music"}) {
        EXPECT_EQ(client->Command(std::string("CWD ") + folder), "501 CWD failed. No permission")
            << folder;
        EXPECT_EQ(Names(Transfer(*client, "LIST")), home) << folder;
        EXPECT_EQ(Transfer(*client, std::string("RETR ") + folder + "/../ABOVE.TXT"), "") << folder;
    }
    EXPECT_EQ(Transfer(*client, "RETR music/.."), "");
    // The counter-check: named exactly, the same link lets the session in, and its S opens rock
    // below it.
    EXPECT_EQ(client->Command("CWD music"),
              "250 CWD command successful. \"/C:/FTP/music/\" is current directory.");
    EXPECT_EQ(Names(Transfer(*client, "LIST")),
              (std::vector<std::string>{".", "..", "rock", "x.mp3"}));
    EXPECT_EQ(client->Command("CWD rock"),
              "250 CWD command successful. \"/C:/FTP/music/rock/\" is current directory.");
    EXPECT_EQ(Names(Transfer(*client, "LIST")), (std::vector<std::string>{".", "..", "y.mp3"}));
}

TEST_F(RightsTest, DownloadsFollowEntriesAndLinks) {
    struct Case {
        const char* what;
        std::string entries;
        std::string command;
        std::string bytes;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"home file", "Access0=C:\\FTP\\|D__________\n", "RETR A.TXT", "home file\n"},
        {"no S, subfolder", "Access0=C:\\FTP\\|D__________\n", "RETR PUB/B.TXT", ""},
        {"S, subfolder", "Access0=C:\\FTP\\|D_______S__\n", "RETR PUB/B.TXT", "pub file\n"},
        {"last match refuses",
         "Access0=C:\\FTP\\|D_______S__\nAccess1=C:\\FTP\\PUB\\|___________\n", "RETR PUB/B.TXT",
         ""},
        {"link with S", "Link0=D:\\MP3\\|music|D_______SV_\n", "RETR music/rock/y.mp3",
         "rock bytes\n"},
        {"link without S", "Link0=D:\\MP3\\|music|D________V_\n", "RETR music/x.mp3",
         "mp3 bytes\n"},
        {"link without S, below", "Link0=D:\\MP3\\|music|D________V_\n", "RETR music/rock/y.mp3",
         ""},
        {"collapsed path judged", "Access0=C:\\FTP\\|D_______S__\n", "RETR PUB/../../OUT.TXT", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Account(c.entries);
        auto client = LogIn("bob");
        std::string opening;
        EXPECT_EQ(Transfer(*client, c.command, "", &opening), c.bytes);
        // An empty result alone could also come from a transfer that was allowed and then failed,
        // so the refusal itself is checked.
        if (c.bytes.empty()) {
            EXPECT_EQ(opening, "500 Cannot RETR.");
        }
    }
}

// Rights are read from users.ini as it is at each command: an edit reaches sessions that are
// already logged in, both ways, however often the rights were asked for before.
TEST_F(RightsTest, AnEditOfTheRightsReachesTheNextCommand) {
    const std::string withSubfolders = "Access0=C:\\FTP\\|D_______S__\n";
    const std::string homeOnly = "Access0=C:\\FTP\\|D__________\n";
    Account(withSubfolders);
    auto client = LogIn("bob");
    // entries is a reference to one of the two strings above, which outlive the array. The
    // subfolder right is given, taken away and given back, so an answer kept from an earlier step
    // would show in the next one.
    const struct {
        const std::string& entries;
        std::string bytes;
    } steps[] = {{withSubfolders, "pub file\n"}, {homeOnly, ""}, {withSubfolders, "pub file\n"}};
    for (const auto& step : steps) {
        Account(step.entries);
        // Both texts allow A.TXT, so a refusal here would mean that the edit reached further than
        // the subfolder right.
        EXPECT_EQ(Transfer(*client, "RETR A.TXT"), "home file\n");
        EXPECT_EQ(Transfer(*client, "RETR PUB/B.TXT"), step.bytes) << step.entries;
    }
}

// The view and the rights are read once per text of users.ini and kept per account: an edit of
// VirtualDir reaches the next reply, and a log-in name in other letters reads the same section.
TEST_F(RightsTest, AnEditOfTheViewReachesTheNextReplyForEverySpellingOfTheName) {
    const std::string rights = "Access0=C:\\FTP\\|D_______S__\n";
    Account(rights);
    auto lower = LogIn("bob");
    auto upper = LogIn("BOB");
    const struct {
        const char* view;
        const char* pwd;
    } steps[] = {{"", "257 \"/C:/FTP/\" is current directory."},
                 {"VirtualDir=1\n", "257 \"/\" is current directory."}};
    for (const auto& step : steps) {
        Account(step.view + rights);
        // Both sessions are asked after each edit, so neither may go on with the view it had when
        // it logged in. The download beside PWD shows that the rights survive the change of view.
        for (test::LoopbackClient* client : {lower.get(), upper.get()}) {
            EXPECT_EQ(client->Command("PWD"), step.pwd) << step.view;
            EXPECT_EQ(Transfer(*client, "RETR PUB/B.TXT"), "pub file\n") << step.view;
        }
    }
    // The last edit drops VirtualDir and S together, and both spellings lose PUB/B.TXT at the next
    // command without a new log-in.
    Account("Access0=C:\\FTP\\|D__________\n");
    EXPECT_EQ(Transfer(*upper, "RETR PUB/B.TXT"), "");
    EXPECT_EQ(Transfer(*lower, "RETR PUB/B.TXT"), "");
}

// The test clock stands still until gNow is set, and a transfer that takes no time is rated as if
// it took one second: 11 / 1024 = 0.0107, shown as 0.01 K/S.
TEST_F(RightsTest, DownloadAndUploadAreAccountedWithSpeedAndSize) {
    Account("Access0=C:\\FTP\\|DU______S__\n");
    auto client = LogIn("bob");
    ClearLog();
    std::string closing;
    Transfer(*client, "RETR A.TXT", "", nullptr, &closing);
    EXPECT_EQ(closing, "226 Transfer complete.");
    ASSERT_TRUE(WaitForLog("[1] BOB : File Send OK : C:\\FTP\\A.TXT (0.01 K/S - 11 bytes)"));
    EXPECT_EQ(LogTexts().front(), "[1] BOB : Start Download of C:\\FTP\\A.TXT");

    // An upload that takes two seconds: 2048 bytes at 1 KiB/s.
    const std::uint16_t port = test::PassivePort(client->Command("PASV"));
    ASSERT_NE(port, 0);
    test::LoopbackClient data(port);
    EXPECT_EQ(client->Command("STOR PUB/NEW.BIN"), "150 Opening data connection for PUB/NEW.BIN.");
    // The upload counts as running from the 150 on, before a byte has arrived.
    EXPECT_TRUE(policy_->UploadActive);
    data.Send(std::string(2048, 'x'));
    // The bytes have to be in before the clock moves and the connection closes; then 2048 / 1024 /
    // 2 seconds gives the 1.00 K/S expected below.
    test::PumpUntil([&] { return policy_->UploadBytesSeen == 2048; });
    gNow = At(10, 0, 2);
    data.Close();
    EXPECT_EQ(client->ReadLine(), "226 File received ok");
    ASSERT_TRUE(
        WaitForLog("[1] BOB : File Upload : C:\\FTP\\PUB\\NEW.BIN (1.00 K/S - 2048 bytes)"));
    EXPECT_FALSE(policy_->UploadActive);
    EXPECT_FALSE(policy_->DownloadActive);

    // Listings leave no trace in the log or the totals.
    ClearLog();
    Transfer(*client, "LIST");
    EXPECT_EQ(LogTexts(), std::vector<std::string>{});
    // bob is the only connection and so client 0. The listing's bytes are in neither total: 11 is
    // A.TXT and 2048 is NEW.BIN. No mark and no stream of the listing remain in the session
    // either.
    TFtpCtrlSocket* session = server_.ClientAt(0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->Accounting.TotalDown, 11);
    EXPECT_EQ(session->Accounting.TotalUp, 2048);
    EXPECT_EQ(session->Accounting.Mark, TTransferMark::None);
    EXPECT_EQ(session->Transfer().Stream(), nullptr);
}

// Each settled transfer reaches the transfer sink with what a transfer log needs; listings do not.
TEST_F(RightsTest, SettledTransfersReachTheSinkWithTheirRecord) {
    // The sink copies each record into this vector, so the fields can be compared later, when the
    // session has moved on to other transfers.
    std::vector<TTransferRecord> records;
    policy_->OnTransferClosed = [&](const TTransferRecord& r) { records.push_back(r); };
    Account("Access0=C:\\FTP\\|DU______S__\n");
    auto client = LogIn("bob");
    EXPECT_EQ(client->Command("TYPE I"), "200 Type set to I.");
    Transfer(*client, "RETR A.TXT");
    // The log line shows that the download is settled before the next command goes out, which
    // fixes the order of the records.
    ASSERT_TRUE(WaitForLog("[1] BOB : File Send OK : C:\\FTP\\A.TXT (0.01 K/S - 11 bytes)"));
    Transfer(*client, "LIST");

    // An ASCII upload allowed at 10:00:00 and cut at 10:00:02.
    EXPECT_EQ(client->Command("TYPE A"), "200 Type set to A.");
    const std::uint16_t port = test::PassivePort(client->Command("PASV"));
    ASSERT_NE(port, 0);
    auto data = std::make_unique<test::LoopbackClient>(port);
    EXPECT_EQ(client->Command("STOR PUB/CUT.TXT"), "150 Opening data connection for PUB/CUT.TXT.");
    data->Send(std::string(100, 'c'));
    // A cut made before the 100 bytes had been read could lose some of them, so the test waits for
    // the count first. Two seconds on the clock then give 100 / 1024 / 2 = 0.049, shown as 0.05
    // K/S.
    ASSERT_TRUE(test::PumpUntil([&] { return policy_->UploadBytesSeen == 100; }));
    gNow = At(10, 0, 2);
    data->Abort();
    client->ReadLine();  // the engine's failure reply
    ASSERT_TRUE(
        WaitForLog("[1] BOB : Upload Fail of C:\\FTP\\PUB\\CUT.TXT (0.05 K/S - 100 bytes)"));

    // Two transfers were settled and one listing was sent, so a third record would mean that the
    // listing was reported too.
    ASSERT_EQ(records.size(), 2u);
    const TTransferRecord& down = records[0];
    EXPECT_EQ(down.Start, At(10, 0, 0));
    // The clock was not moved during the download, so its start and end are equal.
    EXPECT_EQ(down.End, At(10, 0, 0));
    EXPECT_EQ(down.Peer, "127.0.0.1");
    EXPECT_EQ(down.Bytes, 11);
    // The record carries the path on the host, while the log line shows C:\FTP\A.TXT. The user
    // name likewise is "bob" here and BOB in the log.
    EXPECT_EQ(down.Path, Host("c/FTP/A.TXT"));
    EXPECT_TRUE(down.Binary);
    EXPECT_TRUE(down.Download);
    EXPECT_FALSE(down.Anonymous);
    EXPECT_EQ(down.UserName, "bob");
    EXPECT_TRUE(down.Complete);
    const TTransferRecord& up = records[1];
    EXPECT_EQ(up.Start, At(10, 0, 0));
    EXPECT_EQ(up.End, At(10, 0, 2));
    // A cut upload is recorded like a finished one, with the bytes that arrived; Complete is the
    // field that tells them apart.
    EXPECT_EQ(up.Bytes, 100);
    EXPECT_EQ(up.Path, Host("c/FTP/PUB/CUT.TXT"));
    EXPECT_FALSE(up.Binary);
    EXPECT_FALSE(up.Download);
    EXPECT_FALSE(up.Complete);
}

// The anonymous account, in whatever letter case it was typed, is logged as such.
TEST_F(RightsTest, AnonymousTransfersAreMarked) {
    std::vector<TTransferRecord> records;
    policy_->OnTransferClosed = [&](const TTransferRecord& r) { records.push_back(r); };
    // The section has no Password key, and the log-in below must succeed with a mail address in
    // its place.
    Users("[anonymous]\nHomePath=C:\\FTP\\\nAccess0=C:\\FTP\\|D__________\n");
    auto client = Connect();
    client->Command("USER AnonyMous");
    EXPECT_EQ(client->Command("PASS guest@example.com"), "230 User AnonyMous logged in.");
    Transfer(*client, "RETR A.TXT");
    // The record may be made after the client has read its data, so the test pumps until it is
    // there before it looks at the first element.
    ASSERT_TRUE(test::PumpUntil([&] { return !records.empty(); }));
    EXPECT_TRUE(records[0].Anonymous);
    // Recognising the account ignores letter case, but the name is passed on as it was typed.
    EXPECT_EQ(records[0].UserName, "AnonyMous");
}

// A transfer is counted with the bytes that moved, not with the file's size: a cut download, a
// resumed one and one resumed past the end of the file each count what they sent.
TEST_F(RightsTest, DownloadsCountWhatWasSent) {
    // 4 << 20 is 4,194,304 bytes, large so that the abort further down comes before the whole file
    // has gone out.
    Put("c/FTP/BIG.BIN", std::string(4 << 20, 'b'));
    Account("Access0=C:\\FTP\\|D__________\n");
    auto client = LogIn("bob");
    // REST 5 leaves 11 - 5 = 6 bytes, and 6 / 1024 = 0.0059 shows as 0.01. REST 11 starts at the
    // end of the file and REST 4000000 far past it; both complete with nothing sent, so the total
    // stays at 6 from the first case on.
    const struct {
        const char* rest;
        std::int64_t sent;
        const char* line;
    } cases[] = {
        {"REST 5", 6, "[1] BOB : File Send OK : C:\\FTP\\A.TXT (0.01 K/S - 6 bytes)"},
        {"REST 11", 0, "[1] BOB : File Send OK : C:\\FTP\\A.TXT (0.00 K/S - 0 bytes)"},
        {"REST 4000000", 0, "[1] BOB : File Send OK : C:\\FTP\\A.TXT (0.00 K/S - 0 bytes)"},
    };
    std::int64_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        ClearLog();
        client->Command(c.rest);
        std::string closing;
        Transfer(*client, "RETR A.TXT", "", nullptr, &closing);
        EXPECT_EQ(closing, "226 Transfer complete.");
        EXPECT_TRUE(WaitForLog(c.line));
        total += c.sent;
        // Snapshot is asked by session number, and bob, the first to log in, has number 1. The
        // total is read after the log line was seen, when the transfer is settled.
        EXPECT_EQ(policy_->Snapshot(1)->TotalDown, total);
    }
    // Cut by the client: what went out, which is less than the file.
    const std::uint16_t port = test::PassivePort(client->Command("PASV"));
    ASSERT_NE(port, 0);
    auto data = std::make_unique<test::LoopbackClient>(port);
    EXPECT_EQ(client->Command("RETR BIG.BIN"), "150 Opening data connection for BIG.BIN.");
    data->Abort();
    client->ReadLine();  // the engine's failure reply
    TFtpCtrlSocket* session = server_.ClientAt(0);
    ASSERT_NE(session, nullptr);
    // How much went out before the abort depends on the sockets, so the expected line is built
    // from the session's own count. That is done after the failure reply has been read, when the
    // transfer is over. The clock stood still, so the rate is simply the bytes divided by 1024.
    ASSERT_TRUE(WaitForLog("[1] BOB : Send Fail of C:\\FTP\\BIG.BIN (" +
                           FormatSpeed(session->Transfer().BytesSent / 1024.0) + " K/S - " +
                           std::to_string(session->Transfer().BytesSent) + " bytes)"));
    EXPECT_EQ(policy_->Snapshot(1)->TotalDown, total + session->Transfer().BytesSent);
}

TEST_F(RightsTest, BrokenUploadIsAFailureThatStillCountsThePartialFile) {
    Account("Access0=C:\\FTP\\|DU______S__\n");
    auto client = LogIn("bob");
    const std::uint16_t port = test::PassivePort(client->Command("PASV"));
    ASSERT_NE(port, 0);
    auto data = std::make_unique<test::LoopbackClient>(port);
    EXPECT_EQ(client->Command("STOR P.BIN"), "150 Opening data connection for P.BIN.");
    data->Send(std::string(1000, 'p'));
    // The abort waits until the policy has seen all 1000 bytes, which makes the figures below
    // exact: 1000 / 1024 = 0.977, shown as 0.98.
    ASSERT_TRUE(test::PumpUntil([&] { return policy_->UploadBytesSeen == 1000; }));
    data->Abort();
    const std::string reply = client->ReadLine();
    // Only the start of the reply is compared, since the error number behind it depends on how the
    // system reports the broken connection.
    ASSERT_EQ(reply.rfind("426 Connection closed; transfer aborted. Error #", 0), 0u) << reply;
    ASSERT_TRUE(WaitForLog("[1] BOB : Upload Fail of C:\\FTP\\P.BIN (0.98 K/S - 1000 bytes)"));
    EXPECT_EQ(policy_->Snapshot(1)->TotalUp, 1000);
}

// An upload whose file cannot take its bytes (here a disk that is full) ends with the engine's
// 426 and is a failure in the log, counted with what crossed the connection.
TEST_F(RightsTest, UploadThatCannotBeWrittenIsAFailure) {
    // Write throws as on a full disk, while Read, Seek and Size return 0 as for an empty file, so
    // the upload starts normally and fails at its first bytes.
    struct FullDisk : TStream {
        std::int64_t Read(void*, std::int64_t) override { return 0; }
        void Write(const void*, std::int64_t) override {
            throw EFileError("No space left on device");
        }
        std::int64_t Seek(std::int64_t) override { return 0; }
        std::int64_t Size() const override { return 0; }
    };
    Account("Access0=C:\\FTP\\|DU______S__\n");
    test::TScriptedOwner owner(server_);  // in front of the policy, which still decides
    owner.OnValidatePut = [&](TFtpCtrlSocket& c, TFtpString& path, bool& ok) {
        // The policy is asked first, so its check and its accounting run as they do without the
        // scripted owner. Only an upload that it accepted gets the failing stream.
        owner.Next().OnValidatePut(c, path, ok);
        if (ok) {  // the engine writes to this stream instead of opening the file
            testing::WriteFileText(Host("c/FTP/FULL.BIN"), "");
            // unique_ptr hands the stream over to the transfer, so the test must not keep or
            // delete it. The second argument binds its life to the data connection.
            TSessionTestAccess::Transfer(c).SetStream(std::make_unique<FullDisk>(),
                                                      TStreamLife::DataConnection);
        }
    };
    auto client = LogIn("bob");
    ClearLog();
    std::string closing;
    Transfer(*client, "STOR FULL.BIN", std::string(1000, 'f'), nullptr, &closing);
    // The message of the exception thrown in Write is what the client reads after the 426.
    EXPECT_EQ(closing, "426 Connection closed; No space left on device.");
    ASSERT_TRUE(WaitForLog("[1] BOB : Upload Fail of C:\\FTP\\FULL.BIN (0.98 K/S - 1000 bytes)"));
    // The failure line counts 1000 bytes although none was stored. This loop makes sure that the
    // line of a successful upload was not written beside it.
    for (const std::string& text : LogTexts()) {
        EXPECT_EQ(text.find("File Upload"), std::string::npos) << text;
    }
    EXPECT_FALSE(policy_->UploadActive);
}

// Either way: a download whose connection never opened left only its start in the log.
TEST_F(RightsTest, DataConnectionThatCannotOpenIsLoggedWithItsCause) {
    Account("Access0=C:\\FTP\\|DU______S__\n");
    Put("c/FTP/GET.BIN", "data");
    auto client = LogIn("bob");
    // A port nobody listens on: bound, never listening.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address has port 0, which makes bind pick a free port; getsockname then tells
    // which one. The socket stays open until the loop is done, so the port remains taken and a
    // connection to it is refused.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    const int port = ntohs(sa.sin_port);
    const std::string line =
        "! 127.0.0.1 Data session failed to open. Error #10061 (Connection refused)";
    for (const char* command : {"STOR Q.BIN", "RETR GET.BIN"}) {
        ClearLog();
        // PORT sends the port as two numbers, the high byte first: 50000 would go out as 195,80,
        // since 195 * 256 + 80 = 50000.
        EXPECT_EQ(client->Command("PORT 127,0,0,1," + std::to_string(port / 256) + "," +
                                  std::to_string(port % 256)),
                  "200 Port command successful.");
        // Two replies are read for each command: Command takes the first, and ReadLine the failure
        // that follows it when the connection is refused.
        client->Command(command);
        client->ReadLine();  // the engine's failure reply
        EXPECT_TRUE(WaitForLog(line)) << command;
    }
    ::close(fd);
}

// The mends: every request touches only what its check judged.
TEST_F(RightsTest, ObjectsAreJudgedByTheFolderThatHoldsThem) {
    MakeDir("c/FTP/PUB/SUB");
    MakeDir("c/FTP/OTHER");
    // The one entry covers PUB and what lies below it. The home itself, with A.TXT and OTHER, is
    // outside the grant although bob starts there.
    Account("Access0=C:\\FTP\\PUB\\|DU_EMR__S__\n");
    auto client = LogIn("bob");
    EXPECT_EQ(client->Command("CWD PUB"),
              "250 CWD command successful. \"/C:/FTP/PUB/\" is current directory.");
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"RMD ../OTHER", "500 Cannot remove directory."},
        {"RMD SUB/..", "500 Cannot remove directory."},
        {"RNFR ../A.TXT", "500 Cannot RNFR."},
        {"MKD ./../MADE", "550 'C:\\FTP\\PUB\\..\\MADE': can't create directory."},
        {"SIZE ../A.TXT", "550 Command failed: File not found."},
        {"MDTM ../A.TXT", "550 'C:\\FTP\\PUB\\..\\A.TXT': no such file or directory."},
        {"SIZE B.TXT", "213 10"},
        {"RNFR B.TXT", "350 File exists, ready for destination name."},
        {"RNTO ../B.TXT", "500 Cannot RNTO."},
        {"RNTO SUB/B.TXT", "250 File 'C:\\FTP\\PUB\\B.TXT' renamed to 'C:\\FTP\\PUB\\SUB\\B.TXT'."},
        {"MKD ./NEW", "257 \"C:\\FTP\\PUB\\NEW\": directory created."},
        {"RMD NEW", "250 'C:\\FTP\\PUB\\NEW': directory removed."},
    };
    for (const auto& [command, reply] : steps) {
        EXPECT_EQ(client->Command(command), reply) << command;
    }
    // A reply could refuse what had already been done, so the tree is checked as well: nothing
    // outside PUB was made, moved or removed.
    EXPECT_TRUE(Exists("c/FTP/OTHER"));
    EXPECT_TRUE(Exists("c/FTP/PUB/SUB/B.TXT"));
    EXPECT_TRUE(Exists("c/FTP/A.TXT"));
    EXPECT_FALSE(Exists("c/FTP/MADE"));
    EXPECT_FALSE(Exists("c/FTP/B.TXT"));
    EXPECT_FALSE(Exists("c/FTP/PUB/NEW"));
}

// bob is granted C:\FTP\home\; beside it lies C:\FTP\HOME\, another folder on this host though
// the access entries compare folder names without regard to case. No command reaches it.
TEST_F(RightsTest, AFolderThatDiffersOnlyInCaseIsAnotherFolder) {
    // The test needs a host file system that tells home from HOME; on one that does not, both
    // files would land in a single folder.
    Put("c/FTP/home/IN.TXT", "inside\r\n");
    MakeDir("c/FTP/home/SUB");
    Put("c/FTP/HOME/SECRET.TXT", "FORBIDDEN\r\n");
    Users("[bob]\nPassword=pw\nHomePath=C:\\FTP\\home\\\nAccess0=C:\\FTP\\home\\|DU_EM___S__\n");
    auto client = LogIn("bob");
    struct Case {
        std::string command;
        std::string reply;  // the opening reply of a transfer
        std::string upload;
    };
    // RNFR IN.TXT has to come before RNTO ../HOME/MOVED, so that the RNTO is refused for its
    // target and not for want of a source. The other folder is addressed relative to the home, by
    // drive letter, and with a slash before the drive letter.
    const std::vector<Case> cases = {
        {"RETR ../HOME/SECRET.TXT", "500 Cannot RETR.", ""},
        {"RETR C:/FTP/HOME/SECRET.TXT", "500 Cannot RETR.", ""},
        {"STOR ../HOME/P", "501 Permission Denied", "EVIL\r\n"},
        {"STOR C:\\FTP\\HOME\\P", "501 Permission Denied", "EVIL\r\n"},
        {"APPE ../HOME/SECRET.TXT", "500 Cannot APPE.", "EVIL\r\n"},
        {"DELE C:\\FTP\\HOME\\SECRET.TXT", "550 Permission denied.", ""},
        {"DELE ../HOME/SECRET.TXT", "550 Permission denied.", ""},
        {"MKD ../HOME/NEW", "550 'C:\\FTP\\home\\..\\HOME\\NEW': can't create directory.", ""},
        {"MKD C:/FTP/HOME/NEW", "550 'C:\\FTP\\HOME\\NEW': can't create directory.", ""},
        {"RNFR IN.TXT", "350 File exists, ready for destination name.", ""},
        {"RNTO ../HOME/MOVED", "500 Cannot RNTO.", ""},
        {"RNFR ../HOME/SECRET.TXT", "500 Cannot RNFR.", ""},
        {"SIZE ../HOME/SECRET.TXT", "550 Command failed: File not found.", ""},
        {"CWD C:/FTP/HOME", "501 CWD failed. No permission", ""},
        {"CWD /C:/FTP/HOME/", "501 CWD failed. No permission", ""},
    };
    for (const Case& c : cases) {
        // RETR, STOR and APPE go through Transfer, which hands back their opening reply through
        // its last argument; the other commands give their one reply through Command.
        const bool transfer = c.command.rfind("RETR", 0) == 0 || c.command.rfind("STOR", 0) == 0 ||
                              c.command.rfind("APPE", 0) == 0;
        std::string reply;
        if (transfer) {
            EXPECT_EQ(Transfer(*client, c.command, c.upload, &reply), "") << c.command;
        } else {
            reply = client->Command(c.command);
        }
        EXPECT_EQ(reply, c.reply) << c.command;
    }
    // IN.TXT is still listed, so the refused RNTO did not move it, and the session is still at its
    // home after the refused CWDs.
    EXPECT_EQ(Names(Transfer(*client, "LIST")),
              (std::vector<std::string>{".", "..", "IN.TXT", "SUB"}));
    EXPECT_EQ(testing::ReadFileText(Host("c/FTP/HOME/SECRET.TXT")), "FORBIDDEN\r\n");
    EXPECT_FALSE(Exists("c/FTP/HOME/P"));
    EXPECT_FALSE(Exists("c/FTP/HOME/NEW"));
    EXPECT_FALSE(Exists("c/FTP/HOME/MOVED"));
    // The granted folder itself, in any spelling, still works.
    EXPECT_EQ(Transfer(*client, "RETR IN.TXT"), "inside\n");
    // This path climbs out of the home and back in. Collapsed it is C:\FTP\home\IN.TXT, spelled
    // like the grant, and so it is allowed.
    EXPECT_EQ(Transfer(*client, "RETR ../home/IN.TXT"), "inside\n");
    EXPECT_EQ(client->Command("CWD SUB"),
              "250 CWD command successful. \"/C:/FTP/home/SUB/\" is current directory.");
}

TEST_F(RightsTest, RenameTargetNeedsTheDeleteRight) {
    // Access1 is the last entry that covers PUB and has E alone, which is enough for both ends of
    // the rename. A.TXT falls to Access0, which has D and S but no E, so its RNFR is refused.
    Account("Access0=C:\\FTP\\|D_______S__\nAccess1=C:\\FTP\\PUB\\|___E_______\n");
    auto client = LogIn("bob");
    client->Command("CWD PUB");
    EXPECT_EQ(client->Command("RNFR B.TXT"), "350 File exists, ready for destination name.");
    EXPECT_EQ(client->Command("RNTO C.TXT"),
              "250 File 'C:\\FTP\\PUB\\B.TXT' renamed to 'C:\\FTP\\PUB\\C.TXT'.");
    EXPECT_EQ(client->Command("RNFR ../A.TXT"), "500 Cannot RNFR.");
}

// RNFR and RNTO of a folder, through the server: Rename Directories of the folder holding it and
// of the place it takes; files keep Delete. A folder stays in the grant and out of links, never
// replaces what exists, and never takes away what an access entry guards inside it.
TEST_F(RightsTest, FoldersAreRenamedUnderRenameDirectories) {
    // INNER serves as a folder to move and as a target inside PUB, .hid as a hidden source, and
    // ALICE as a folder outside bob's entries.
    MakeDir("c/FTP/PUB/INNER");
    MakeDir("c/FTP/.hid");
    MakeDir("c/ALICE");
    struct Case {
        const char* what;
        std::string entries;
        std::vector<std::pair<std::string, std::string>> steps;  // command, reply
        std::vector<std::string> present;                        // below the temporary folder
    };
    const std::string ready = "350 File exists, ready for destination name.";
    const std::string noRnfr = "500 Cannot RNFR.";
    const std::string noRnto = "500 Cannot RNTO.";
    const std::string z = "Access0=C:\\FTP\\|D__E___ZS__\n";
    const std::string music = "Link0=D:\\MP3\\|music|D______ZSV_\n";
    // 553 marks a target that exists, 500 a refusal by the rules, and 550 a hidden source. An
    // entry guards its name even before it is on disk, as NEW shows. With alice's home at
    // PUB/INNER, both that folder and PUB above it must stay, while SECRET beside them may be
    // renamed.
    const std::vector<Case> cases = {
        {"renamed",
         z,
         {{"RNFR PUB", ready},
          {"RNTO PUB2", "250 File 'C:\\FTP\\PUB' renamed to 'C:\\FTP\\PUB2'."}},
         {"c/FTP/PUB2/B.TXT", "c/FTP/PUB2/INNER"}},
        {"trailing slashes",
         z,
         {{"RNFR PUB/", ready},
          {"RNTO NEW/", "250 File 'C:\\FTP\\PUB' renamed to 'C:\\FTP\\NEW'."}},
         {"c/FTP/NEW/B.TXT"}},
        {"moved into a folder of the grant",
         z,
         {{"RNFR PUB/INNER", ready},
          {"RNTO SECRET/INNER",
           "250 File 'C:\\FTP\\PUB\\INNER' renamed to 'C:\\FTP\\SECRET\\INNER'."}},
         {"c/FTP/SECRET/INNER"}},
        {"Delete is no folder right",
         "Access0=C:\\FTP\\|D__E____S__\n",
         {{"RNFR PUB", noRnfr}, {"RNFR A.TXT", ready}},
         {"c/FTP/PUB/B.TXT"}},
        {"Rename Directories is no file right",
         "Access0=C:\\FTP\\|D______ZS__\n",
         {{"RNFR A.TXT", noRnfr}, {"RNFR PUB", ready}},
         {"c/FTP/A.TXT"}},
        {"onto an existing folder",
         z,
         {{"RNFR PUB", ready}, {"RNTO SECRET", "553 'C:\\FTP\\SECRET': file already exists."}},
         {"c/FTP/PUB/B.TXT", "c/FTP/SECRET/S.TXT"}},
        {"onto an existing file",
         z,
         {{"RNFR PUB", ready}, {"RNTO A.TXT", "553 'C:\\FTP\\A.TXT': file already exists."}},
         {"c/FTP/PUB/B.TXT", "c/FTP/A.TXT"}},
        {"a file onto an existing folder",
         z,
         {{"RNFR A.TXT", ready}, {"RNTO PUB", "553 'C:\\FTP\\PUB': file already exists."}},
         {"c/FTP/A.TXT"}},
        {"into its own subfolder",
         z,
         {{"RNFR PUB", ready}, {"RNTO PUB/INNER/PUB", noRnto}},
         {"c/FTP/PUB/INNER"}},
        {"into a link",
         z + music,
         {{"RNFR PUB", ready}, {"RNTO music/PUB", noRnto}},
         {"c/FTP/PUB/B.TXT"}},
        {"out of a link",
         z + music,
         {{"RNFR music/rock", ready}, {"RNTO ROCK", noRnto}},
         {"d/MP3/rock/y.mp3"}},
        {"within one link",
         z + music,
         {{"RNFR music/rock", ready},
          {"RNTO music/stone", "250 File 'D:\\MP3\\rock' renamed to 'D:\\MP3\\stone'."}},
         {"d/MP3/stone/y.mp3"}},
        {"inside a link without the right",
         z + "Link0=D:\\MP3\\|music|D__E____SV_\n",
         {{"RNFR music/rock", noRnfr}},
         {"d/MP3/rock/y.mp3"}},
        {"out of the grant",
         "Access0=C:\\FTP\\PUB\\|D______ZS__\n",
         {{"RNFR PUB/INNER", ready}, {"RNTO INNER", noRnto}, {"RNTO C:/ALICE/INNER", noRnto}},
         {"c/FTP/PUB/INNER"}},
        {"into another account's place",
         z,
         {{"RNFR PUB", ready}, {"RNTO C:/ALICE/PUB", noRnto}, {"RNTO ../ALICE/PUB", noRnto}},
         {"c/FTP/PUB/B.TXT"}},
        {"holding a No Access item",
         z + "Access1=C:\\FTP\\SECRET\\S.TXT|__A________\n",
         {{"RNFR SECRET", noRnfr}},
         {"c/FTP/SECRET/S.TXT"}},
        {"onto a name an entry guards",
         z + "Access1=C:\\FTP\\NEW\\|__A_____S__\n",
         {{"RNFR PUB", ready}, {"RNTO NEW", noRnto}},
         {"c/FTP/PUB/B.TXT"}},
        {"holding another account's home",
         z + "[alice]\nHomePath=C:\\FTP\\PUB\\INNER\\\n",
         {{"RNFR PUB", noRnfr}, {"RNFR PUB/INNER", noRnfr}, {"RNFR SECRET", ready}},
         {"c/FTP/PUB/INNER"}},
        {"the account's own home",
         "Access0=C:\\|D______ZS__\n",
         {{"RNFR ../FTP", noRnfr}, {"RNFR /", noRnfr}},
         {"c/FTP/A.TXT"}},
        {"a hidden folder",
         z,
         {{"RNFR .hid", "550 'C:\\FTP\\.hid': no such file or directory."}},
         {"c/FTP/.hid"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Account(c.entries);
        auto client = LogIn("bob");
        for (const auto& [command, reply] : c.steps) {
            EXPECT_EQ(client->Command(command), reply) << command;
        }
        // The paths are checked after refusals too: a folder whose rename was refused must still
        // be in its old place.
        for (const std::string& path : c.present) {
            EXPECT_TRUE(Exists(path)) << path;
        }
        // Ends the session before the tree is put back, and with it an accepted RNFR that no RNTO
        // followed.
        client->Command("QUIT");
        // Each case starts from the same tree.
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"c/FTP/PUB2", "c/FTP/PUB"},
                 {"c/FTP/NEW", "c/FTP/PUB"},
                 {"c/FTP/SECRET/INNER", "c/FTP/PUB/INNER"},
                 {"d/MP3/stone", "d/MP3/rock"}}) {
            // Only a case that did rename a folder has something to undo. Without this step the
            // cases after the first would find no PUB and fail at their RNFR.
            if (Exists(from)) {
                std::filesystem::rename(Host(from), Host(to));
            }
        }
    }
}

// RNTO moves a folder only when RNFR judged it as one: a file accepted under Delete that a
// folder then replaced is not renamed under the file's right.
TEST_F(RightsTest, AFolderIsRenamedOnlyAsRnfrJudgedIt) {
    // The entry has both E and Z, so the refusal below cannot come from a missing right: the
    // folder A.TXT could be renamed if RNFR had seen it as a folder.
    Account("Access0=C:\\FTP\\|D__E___ZS__\n");
    auto client = LogIn("bob");
    EXPECT_EQ(client->Command("RNFR A.TXT"), "350 File exists, ready for destination name.");
    // The file is swapped for a folder on the host, between the two commands, so the session gets
    // no word of it and RNTO has to look again.
    std::filesystem::remove(Host("c/FTP/A.TXT"));
    MakeDir("c/FTP/A.TXT");
    EXPECT_EQ(client->Command("RNTO B"), "500 Cannot RNTO.");
    // The folder put in the file's place must still be there, untouched by the refused command.
    EXPECT_TRUE(Exists("c/FTP/A.TXT"));
}

// Under the virtual view the replies name the folders as the client sees them.
TEST_F(RightsTest, FolderRenameUnderTheVirtualView) {
    Account("VirtualDir=1\nAccess0=C:\\FTP\\|D______ZS__\n");
    auto client = LogIn("bob");
    EXPECT_EQ(client->Command("RNFR /PUB"), "350 File exists, ready for destination name.");
    // Under the plain view the same reply would name C:\FTP\PUB. Here the drive and the home are
    // left out, while on disk the folder becomes c/FTP/PUB2.
    EXPECT_EQ(client->Command("RNTO /PUB2"), "250 File '/PUB' renamed to '/PUB2'.");
    EXPECT_TRUE(Exists("c/FTP/PUB2/B.TXT"));
}

TEST_F(RightsTest, MakeDirectoryUsesThePrefixRule) {
    // The entry has no S, yet PUB/DEEP may be created: for MKD it is enough that the path starts
    // with the entry's C:\FTP\.
    Account("Access0=C:\\FTP\\|____M______\n");
    auto client = LogIn("bob");
    ClearLog();
    EXPECT_EQ(client->Command("MKD PUB/DEEP"), "257 \"C:\\FTP\\PUB\\DEEP\": directory created.");
    EXPECT_EQ(LogTexts(),
              std::vector<std::string>{"[1] BOB : Create Directory : C:\\FTP\\PUB\\DEEP"});
    ClearLog();
    // PUB exists already, so MKD fails in spite of the right, and the empty log after it shows
    // that only a folder that was made is logged.
    EXPECT_EQ(client->Command("MKD PUB"), "550 'C:\\FTP\\PUB': can't create directory.");
    EXPECT_EQ(LogTexts(), std::vector<std::string>{});
}

TEST_F(RightsTest, GoodbyeText) {
    Account("Access0=C:\\FTP\\|D__________\n");
    struct Case {
        std::string file;
        std::vector<std::string> lines;
    };
    const std::string longLine(300, 'L');
    // The reply lines before the last have a dash after 221 and the last a space, which tells an
    // FTP client that the reply ends there. An empty file leaves the Goodbye line alone, now with
    // the space. The line of 300 letters is cut to 255 - 18 = 237.
    const std::vector<Case> cases = {
        {"Bye\r\nSee you\r\n", {"221-Goodbye!", "221-Bye", "221 See you"}},
        {"", {"221 Goodbye!"}},
        {longLine + "\r\n", {"221-Goodbye!", "221 " + longLine.substr(0, 255 - 18)}},
    };
    for (const Case& c : cases) {
        // The text and the ExitMessage key that points to it are written before the log-in, so
        // each session says goodbye with the text of its own case.
        Put("prog/bye.txt", c.file);
        Config("[Setup]\nExitMessage=" + Prog() + "bye.txt\n");
        auto client = LogIn("bob");
        // The reply can run over several lines, so the command is only sent here and the lines are
        // read one by one below. The connection must close after the last of them.
        client->SendLine("QUIT");
        for (const std::string& line : c.lines) {
            EXPECT_EQ(client->ReadLine(), line);
        }
        EXPECT_TRUE(client->WaitClosed());
    }
}

}  // namespace
}  // namespace halvik::policytest
