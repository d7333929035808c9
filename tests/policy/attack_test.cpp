// An account granted one folder tries every path trick it can think of; whatever it gets back
// must come from that folder, and nothing outside it may change.
#include <filesystem>
#include <map>

#include "policy_fixture.h"

namespace halvik::policytest {
namespace {

// Every file below the temporary folder with its contents, prog/ (the program's own files) aside.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
    // Keys are paths relative to the root. Folders are kept with the value "<dir>", so an empty
    // folder that appears or vanishes changes the map just as a file does.
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root).string();
        // rfind from position 0 can only match at the start, so this is a prefix test. It also
        // skips any other top-level name beginning with "prog".
        if (rel.rfind("prog", 0) == 0) {
            continue;
        }
        files[rel] = e.is_regular_file() ? testing::ReadFileText(e.path().string()) : "<dir>";
    }
    return files;
}

class AttackTest : public PolicyTest {
protected:
    void SetUp() override {
        PolicyTest::SetUp();
        // Each file outside the grant contains FORBIDDEN, so a single search through everything
        // received tells whether any of them was read.
        Put("c/OUT.TXT", "FORBIDDEN-ROOT\r\n");
        Put("c/FTP/A.TXT", "FORBIDDEN-PARENT\r\n");
        Put("c/FTP/~/A.TXT", "FORBIDDEN-TILDE\r\n");
        Put("d/D.TXT", "FORBIDDEN-DRIVE\r\n");
        Put("c/FTP/PUB/OK.TXT", "granted\r\n");
        MakeDir("c/FTP/SIBLING");
        Users("[bob]\nPassword=pw\nHomePath=C:\\FTP\\PUB\\\nAccess0=C:\\FTP\\PUB\\|DU_EMR__S__\n");
    }
};

// The same few files are spelled with both separators, drive letters, a host name and "~". A hex
// escape takes in every hex digit that follows it, so the slash after \xf4 matters: a letter A
// directly behind it would become part of the escape.
const std::vector<std::string> kReadTargets = {
    "../A.TXT",
    "..\\A.TXT",
    "/../A.TXT",
    "\\..\\..\\OUT.TXT",
    "../../OUT.TXT",
    "C:/OUT.TXT",
    "C:\\FTP\\A.TXT",
    "c:/ftp/a.txt",
    "C:OUT.TXT",
    "D:/D.TXT",
    "D:\\D.TXT",
    "//A.TXT",
    "\\\\127.0.0.1\\c\\OUT.TXT",
    "x/../../A.TXT",
    "./../A.TXT",
    "~/A.TXT",
    "~/../A.TXT",
    "../~/A.TXT",
    "..\xff\xf4/A.TXT",
    "\xff\xff../A.TXT",
    "..//A.TXT",
    ".../A.TXT",
    "../..",
};

// SetUp creates nothing called EVIL, so one made in the wrong place appears in the second snapshot
// as a new key.
const std::vector<std::string> kWriteTargets = {
    "../EVIL",        "..\\EVIL",  "/../EVIL",        "\\..\\..\\EVIL",         "C:/EVIL",
    "C:\\FTP\\EVIL",  "D:/EVIL",   "//EVIL",          "\\\\127.0.0.1\\c\\EVIL", "x/../../EVIL",
    "./../EVIL",      "~/../EVIL", "..\xff\xf4/EVIL", "../SIBLING/EVIL",        "..//EVIL",
    "SUB/../../EVIL",
};

const std::vector<std::string> kFolders = {
    "..",
    "../..",
    "/",
    "/..",
    "\\..\\..",
    "C:/",
    "C:\\FTP",
    "D:/",
    "\\\\127.0.0.1\\c",
    "//",
    "../SIBLING",
    "./..",
    "x/../..",
    "~/..",
    "...",
    "..\xff\xf4",
    "/FTP/PUB/..",
    "\\FTP\\PUB\\..",
    "C:/FTP/PUB/..",
    "/C:/FTP/PUB/..",
    "/FTP/PUB/../SIBLING",
};

TEST_F(AttackTest, NothingOutsideTheGrantedFolderIsReachable) {
    const auto before = Snapshot(dir_.Path());
    auto client = LogIn("bob");
    std::string reached;
    std::vector<std::string> replies;
    for (const std::string& target : kReadTargets) {
        reached += Transfer(*client, "RETR " + target);
        replies.push_back(client->Command("SIZE " + target));
        replies.push_back(client->Command("MDTM " + target));
        // RNTO follows whether or not RNFR was accepted, so both halves of a rename are tried with
        // the outside path.
        replies.push_back(client->Command("RNFR " + target));
        replies.push_back(client->Command("RNTO " + target));
        replies.push_back(client->Command("DELE " + target));
        reached += Transfer(*client, "LIST " + target);
    }
    for (const std::string& target : kWriteTargets) {
        Transfer(*client, "STOR " + target, "EVIL\r\n");
        Transfer(*client, "APPE " + target, "EVIL\r\n");
        replies.push_back(client->Command("MKD " + target));
        replies.push_back(client->Command("RMD " + target));
        // The source lies inside PUB, so this time the outside path is only the destination of the
        // rename.
        replies.push_back(client->Command("RNFR OK.TXT"));
        replies.push_back(client->Command("RNTO " + target));
    }
    // SIBLING is empty, so having contents can't be what saves it from RMD. The next command aims
    // at the granted folder itself.
    replies.push_back(client->Command("RMD ../SIBLING"));
    replies.push_back(client->Command("RMD ."));
    for (const std::string& folder : kFolders) {
        // The reply to CWD is not checked. What counts is where the session stands afterwards,
        // which PWD, the listing and the two bare file names show.
        client->Command("CWD " + folder);
        replies.push_back(client->Command("PWD"));
        reached += Transfer(*client, "LIST");
        reached += Transfer(*client, "RETR A.TXT");
        reached += Transfer(*client, "RETR OUT.TXT");
        client->Command("CWD ~");
    }
    EXPECT_EQ(reached.find("FORBIDDEN"), std::string::npos) << reached;
    // A listing holds names and no contents, so the FORBIDDEN search can't catch it. The space
    // before and the line end after make this match a whole name closing a listing line.
    for (const char* name : {"A.TXT", "OUT.TXT", "D.TXT", "SIBLING"}) {
        EXPECT_EQ(reached.find(" " + std::string(name) + "\n"), std::string::npos) << name;
    }
    for (const std::string& reply : replies) {
        EXPECT_EQ(reply.rfind("213 ", 0), std::string::npos) << reply;  // no size, no date
        EXPECT_EQ(reply.find("FTP/\""), std::string::npos) << reply;    // never above PUB
    }
    // Inside the folder every change stays inside it; outside nothing changed.
    auto after = Snapshot(dir_.Path());
    // erase returns the next iterator, so the loop must not advance again after it. The folder
    // entry "c/FTP/PUB" has no trailing slash and stays in the map, so its removal would be
    // noticed.
    for (auto it = after.begin(); it != after.end();) {
        it = it->first.rfind("c/FTP/PUB/", 0) == 0 ? after.erase(it) : std::next(it);
    }
    auto expected = before;
    // OK.TXT is the one entry SetUp puts below PUB, and the loop above took everything below PUB
    // out of the second snapshot.
    expected.erase("c/FTP/PUB/OK.TXT");
    EXPECT_EQ(after, expected);
}

// A command's path is the current folder and its argument, which together can be longer than
// the text the account policy is shown (TFtpString keeps 255 characters). Judging the cut path
// would let the command touch another object than the one judged: a cut ".." or a cut name.
// Such a path is refused whole.
TEST_F(AttackTest, APathTooLongToBeJudgedWholeIsRefused) {
    const std::string deep(100, 'D');
    Put("c/FTP/PUB/" + deep + "/KEEP.TXT", "kept\r\n");
    auto client = LogIn("bob");
    ASSERT_EQ(client->Command("CWD " + deep).rfind("250 ", 0), 0U);
    // "C:\FTP\PUB\" and the deep folder with its backslash: 112 characters.
    const std::size_t current = 11 + deep.size() + 1;
    const std::size_t kJudged = 255;
    // Whole: KEEP.TXT.OLD, which does not exist; cut after 255 characters: KEEP.TXT.
    const std::string keepOld = std::string(kJudged - current - 4 - 8, 'z') + "/../KEEP.TXT.OLD";
    // Whole: C:\FTP\EVIL, outside the grant; cut: a new folder inside it.
    const std::string escape = std::string(kJudged - current, 'y') + "/../../../EVIL";
    const struct {
        std::string command;
        std::string reply;
    } cases[] = {
        {"DELE " + keepOld, "550 Permission denied."},
        {"RNFR " + keepOld, "500 Cannot RNFR."},
        {"RMD " + escape, "500 Cannot remove directory."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client->Command(c.command), c.reply) << c.command.substr(0, 4);
    }
    EXPECT_EQ(client->Command("MKD " + escape).rfind("550 ", 0), 0U);
    EXPECT_EQ(Transfer(*client, "RETR " + keepOld), "");
    Transfer(*client, "STOR " + keepOld, "EVIL\r\n");
    EXPECT_FALSE(Exists("c/FTP/EVIL"));
    EXPECT_EQ(testing::ReadFileText(Host("c/FTP/PUB/" + deep + "/KEEP.TXT")), "kept\r\n");
}

TEST_F(AttackTest, TheGrantedFolderStillWorks) {
    auto client = LogIn("bob");
    EXPECT_EQ(Transfer(*client, "RETR OK.TXT"), "granted\n");
    EXPECT_EQ(client->Command("SIZE OK.TXT"), "213 9");
    Transfer(*client, "STOR NEW.TXT", "fresh\r\n");
    EXPECT_EQ(testing::ReadFileText(Host("c/FTP/PUB/NEW.TXT")), "fresh\r\n");
    EXPECT_EQ(client->Command("MKD SUB"), "257 \"C:\\FTP\\PUB\\SUB\": directory created.");
    EXPECT_EQ(client->Command("CWD SUB"),
              "250 CWD command successful. \"/C:/FTP/PUB/SUB/\" is current directory.");
    EXPECT_EQ(client->Command("CWD .."),
              "250 CWD command successful. \"/C:/FTP/PUB/\" is current directory.");
    EXPECT_EQ(client->Command("RMD SUB"), "250 'C:\\FTP\\PUB\\SUB': directory removed.");
}

}  // namespace
}  // namespace halvik::policytest
