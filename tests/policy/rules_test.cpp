/*
 * Pins down, mostly as tables of input and expected result, how paths, access rights, server
 * answers and log values are worked out. The path helpers come first because the rights tests
 * build on them: a requested path is collapsed, then matched against link and access entries, and
 * the decision carries both a verdict and the path to work on. Later tests judge folder renames
 * and moves and check that the perm letters shown to a client agree with those rights. The
 * remaining tests cover answer texts, time and speed formatting, and user list entries. Tests
 * share no state; each builds its own rights and tables.
 */
#include "policy/rules.h"

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "policy/disk_folders.h"

namespace halvik {
namespace {

// Each "..\" removes itself and the segment before it, working from the left. In
// C:\FTP\..\..\A.TXT the first one takes FTP and the second takes the drive, which leaves the bare
// A.TXT. The match is on text, not on whole names, so a name that merely ends in two dots, such as
// "a..", is swallowed as well.
TEST(PathRules, CollapseParentRefs) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\FTP\\PUB\\..\\A.TXT", "C:\\FTP\\A.TXT"},
        {"C:\\FTP\\..\\..\\A.TXT", "A.TXT"},
        {"C:\\FTP\\PUB\\..\\..\\X.TXT", "C:\\X.TXT"},
        {"C:\\FTP\\PUB\\.\\..\\x", "C:\\FTP\\PUB\\x"},  // the dot is taken for the folder name
        {"C:\\FTP\\PUB\\..", "C:\\FTP\\PUB\\.."},       // only the backslash form collapses
        {"C:\\FTP\\a..\\b", "C:\\FTP\\b"},
        {"..\\x", "x"},
        {"\\\\..\\x", "\\x"},
        {"C:\\FTP\\", "C:\\FTP\\"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        // The input is streamed into the failure message because the expectation sits in a loop,
        // where the source position alone would not tell which row failed. EXPECT lets the
        // remaining rows run.
        EXPECT_EQ(CollapseParentRefs(in), out) << in;
    }
}

TEST(PathRules, ParentFolderFileNameAndLinkRest) {
    EXPECT_EQ(ParentFolder("C:\\FTP\\PUB\\A.TXT"), "C:\\FTP\\PUB\\");
    // A trailing backslash marks the path as a folder, so the answer is the folder above it, not
    // the folder itself. Callers that want the folder holding a file must therefore pass the path
    // without a trailing backslash.
    EXPECT_EQ(ParentFolder("C:\\FTP\\PUB\\"), "C:\\FTP\\");
    EXPECT_EQ(ParentFolder("A.TXT"), "");
    // With nothing above the lone separator the result is empty, the same answer as for a bare
    // file name.
    EXPECT_EQ(ParentFolder("\\"), "");
    EXPECT_EQ(FileNamePart("C:\\FTP\\A.TXT"), "A.TXT");
    EXPECT_EQ(FileNamePart("A.TXT"), "A.TXT");
}

// A link is the whole folder name right below the home; nothing else holds it.
TEST(PathRules, LinkRest) {
    struct Case {
        const char* folder;
        const char* home;
        const char* name;
        std::optional<std::string> rest;
    };
    const Case table[] = {
        {"C:\\FTP\\music\\rock\\", "C:\\FTP\\", "music", "rock\\"},
        {"C:\\FTP\\music\\", "C:\\FTP\\", "music", ""},
        {"C:\\FTP\\music", "C:\\FTP\\", "music", ""},
        {"C:\\FTP\\music\\rock\\", "C:\\FTP", "music", "rock\\"},  // home without backslash
        {"C:\\FTP\\", "C:\\FTP\\", "music", std::nullopt},
        {"C:\\FTP\\public\\", "C:\\FTP\\", "pub", std::nullopt},
        {"C:\\FTP\\musicX..\\", "C:\\FTP\\", "music", std::nullopt},
        {"C:\\FTP\\xmusic\\", "C:\\FTP\\", "music", std::nullopt},
        {"C:\\FTP\\PUB\\music\\", "C:\\FTP\\", "music", std::nullopt},
        {"C:\\etc\\music\\", "C:\\FTP\\", "music", std::nullopt},
        {"C:\\FTPmusic\\", "C:\\FTP", "music", std::nullopt},
        {"C:\\FTP\\MUSIC\\", "C:\\FTP\\", "music", std::nullopt},  // names are case-sensitive
        {"C:\\FTP\\", "C:\\FTP\\", "", std::nullopt},
    };
    for (const Case& c : table) {
        EXPECT_EQ(LinkRest(c.folder, c.home, c.name), c.rest) << c.folder << " " << c.name;
    }
}

// The rest of a path is appended to the link's target as it stands, and nullopt is the answer when
// the result might climb. Only a segment that is exactly two dots counts, so "..." and "a..b" are
// ordinary names and pass.
TEST(PathRules, LinkedPathStaysInsideTheTarget) {
    EXPECT_EQ(LinkedPath("D:\\MP3\\", "rock\\x.mp3"), "D:\\MP3\\rock\\x.mp3");
    EXPECT_EQ(LinkedPath("D:\\MP3\\", ""), "D:\\MP3\\");
    EXPECT_EQ(LinkedPath("D:\\MP3\\", "...\\a..b"), "D:\\MP3\\...\\a..b");
    // A ".." segment is refused wherever it stands and with either kind of slash. Even "a\..\b",
    // which would end up inside the target again, is refused, since no attempt is made to resolve
    // it.
    for (const char* below : {"..", "..\\", "rock\\..", "rock\\..\\..\\x", "../x", "a\\..\\b"}) {
        EXPECT_EQ(LinkedPath("D:\\MP3\\", below), std::nullopt) << below;
    }
}

// Unlike CollapseParentRefs, this resolves a final ".." without a backslash and drops "."
// segments. So PUB\x\.. becomes PUB, where the other function would leave the text alone, and
// PUB\.\x becomes PUB\x. A trailing backslash is kept.
TEST(PathRules, TouchedPathAppliesWhatTheHostApplies) {
    EXPECT_EQ(TouchedPath("C:\\FTP\\PUB\\x\\.."), "C:\\FTP\\PUB");
    EXPECT_EQ(TouchedPath("C:\\FTP\\PUB\\.\\x"), "C:\\FTP\\PUB\\x");
    EXPECT_EQ(TouchedPath("C:\\FTP\\PUB\\sub\\"), "C:\\FTP\\PUB\\sub\\");
    // Three parent references use up PUB, FTP and the drive in turn, so only the relative name "x"
    // is left.
    EXPECT_EQ(TouchedPath("C:\\FTP\\PUB\\..\\..\\..\\x"), "x");
}

// Rights as (entries, path) -> allowed and the path the engine works on; home is C:\FTP\.
struct RightsCase {
    const char* what;
    // An entry is a folder, a bar and eleven positions, each holding its letter or an underscore.
    // D stands first and S ninth; S extends the entry to subfolders.
    std::vector<std::string> access;
    // A link has three parts: the target folder, the name it bears below the home, and the same
    // eleven positions. The target is what a granted path is rewritten to.
    std::vector<std::string> links;
    std::string path;
    TRight letter;
    bool allowed;
    // Expected even when the request is refused. A refusal reports the collapsed path as the
    // client sees it, while a grant through a link reports the path inside the link's target.
    std::string result;
};

// The rows show the order of judgement. Parent references collapse first, so an entry is matched
// against the folder really meant. Among access entries the last one covering the folder decides,
// which makes their order part of the rights. A link that lacks the requested letter does not
// refuse by itself: the access entries still get their say.
TEST(Rights, FileRequestTable) {
    const std::vector<RightsCase> cases = {
        {"no S covers its folder",
         {"C:\\FTP\\|D__________"},
         {},
         "C:\\FTP\\A.TXT",
         TRight::Download,
         true,
         "C:\\FTP\\A.TXT"},
        {"no S leaves subfolders out",
         {"C:\\FTP\\|D__________"},
         {},
         "C:\\FTP\\PUB\\A.TXT",
         TRight::Download,
         false,
         "C:\\FTP\\PUB\\A.TXT"},
        {"S covers subfolders",
         {"C:\\FTP\\|D_______S__"},
         {},
         "C:\\FTP\\PUB\\A.TXT",
         TRight::Download,
         true,
         "C:\\FTP\\PUB\\A.TXT"},
        {"last match wins: refused",
         {"C:\\FTP\\|D_______S__", "C:\\FTP\\PUB\\|___________"},
         {},
         "C:\\FTP\\PUB\\A.TXT",
         TRight::Download,
         false,
         "C:\\FTP\\PUB\\A.TXT"},
        {"last match wins: allowed",
         {"C:\\FTP\\PUB\\|___________", "C:\\FTP\\|D_______S__"},
         {},
         "C:\\FTP\\PUB\\A.TXT",
         TRight::Download,
         true,
         "C:\\FTP\\PUB\\A.TXT"},
        {"lower-case entry",
         {"c:\\ftp\\pub\\|d__________"},
         {},
         "C:\\FTP\\PUB\\A.TXT",
         TRight::Download,
         true,
         "C:\\FTP\\PUB\\A.TXT"},
        {"parent refs collapse",
         {"C:\\|D__________"},
         {},
         "C:\\FTP\\PUB\\..\\..\\X.TXT",
         TRight::Download,
         true,
         "C:\\X.TXT"},
        {"collapsed out of the drive",
         {"C:\\|D_______S__"},
         {},
         "C:\\FTP\\..\\..\\A.TXT",
         TRight::Download,
         false,
         "A.TXT"},
        {"short names",
         {"C:\\FTP\\PUB\\|D__________"},
         {},
         "C:\\FTP\\PUB\\AB",
         TRight::Download,
         true,
         "C:\\FTP\\PUB\\AB"},
        {"wrong letter",
         {"C:\\FTP\\|D_______S__"},
         {},
         "C:\\FTP\\A.TXT",
         TRight::Upload,
         false,
         "C:\\FTP\\A.TXT"},
        {"link with S",
         {},
         {"D:\\MP3\\|music|D_______SV_"},
         "C:\\FTP\\music\\rock\\x.mp3",
         TRight::Download,
         true,
         "D:\\MP3\\rock\\x.mp3"},
        {"link without S, direct",
         {},
         {"D:\\MP3\\|music|D________V_"},
         "C:\\FTP\\music\\x.mp3",
         TRight::Download,
         true,
         "D:\\MP3\\x.mp3"},
        {"link without S, below",
         {},
         {"D:\\MP3\\|music|D________V_"},
         "C:\\FTP\\music\\rock\\x.mp3",
         TRight::Download,
         false,
         "C:\\FTP\\music\\rock\\x.mp3"},
        {"a link is a whole folder name: public is no link named pub",
         {},
         {"D:\\P\\|pub|D_______SV_"},
         "C:\\FTP\\public\\x",
         TRight::Download,
         false,
         "C:\\FTP\\public\\x"},
        {"a link is right below the home",
         {"C:\\FTP\\|D_______S__"},
         {"D:\\MP3\\|music|D_______SV_"},
         "C:\\FTP\\PUB\\music\\x",
         TRight::Download,
         true,
         "C:\\FTP\\PUB\\music\\x"},
        {"a name that merely begins with the link's",
         {},
         {"D:\\MP3\\|music|D_______SV_"},
         "C:\\FTP\\musicX\\x",
         TRight::Download,
         false,
         "C:\\FTP\\musicX\\x"},
        {"a link's parent is not inside it",
         {},
         {"D:\\MP3\\|music|D_______SV_"},
         "C:\\FTP\\music\\..",
         TRight::Download,
         false,
         "C:\\FTP\\music\\.."},
        {"a link's parent is not inside it, without S",
         {},
         {"D:\\MP3\\|music|D________V_"},
         "C:\\FTP\\music\\..",
         TRight::Download,
         false,
         "C:\\FTP\\music\\.."},
        {"link name case differs",
         {},
         {"D:\\P\\|pub|D_______SV_"},
         "C:\\FTP\\PUBLIC\\x",
         TRight::Download,
         false,
         "C:\\FTP\\PUBLIC\\x"},
        {"link without the letter changes nothing",
         {"C:\\FTP\\|D_______S__"},
         {"D:\\MP3\\|music|_U______SV_"},
         "C:\\FTP\\music\\x",
         TRight::Download,
         true,
         "C:\\FTP\\music\\x"},
        {"delete in a link needs E",
         {},
         {"D:\\MP3\\|music|D_______SV_"},
         "C:\\FTP\\music\\x",
         TRight::Delete,
         false,
         "C:\\FTP\\music\\x"},
        {"delete in a link with E",
         {},
         {"D:\\MP3\\|music|___E____SV_"},
         "C:\\FTP\\music\\x",
         TRight::Delete,
         true,
         "D:\\MP3\\x"},
        {"no entries at all", {}, {}, "C:\\FTP\\A.TXT", TRight::Download, false, "C:\\FTP\\A.TXT"},
        {"malformed entries are no entries",
         {"C:\\FTP\\D", "|", "C:\\FTP\\|D__"},
         {"x|y", "|D_______SV_"},
         "C:\\FTP\\A.TXT",
         TRight::Download,
         false,
         "C:\\FTP\\A.TXT"},
    };
    for (const RightsCase& c : cases) {
        // The home is passed apart from the rights because links are found only relative to it:
        // C:\FTP\music\rock\x.mp3 minus the home gives music as the link name and rock\x.mp3 as
        // the rest, hence D:\MP3\rock\x.mp3.
        const TDecision d = JudgeFileRequest({c.access, c.links}, "C:\\FTP\\", c.path, c.letter);
        EXPECT_EQ(d.allowed, c.allowed) << c.what;
        EXPECT_EQ(d.path, c.result) << c.what;
    }
}

// The rights compare folders through an identity: as texts they ignore case, while the policy's
// identity (here one that tells letter case apart, as two folders on disk do) keeps a folder
// that differs only in case outside an entry, and the granted path is the identity's spelling.
TEST(Rights, FoldersAreComparedByIdentity) {
    struct CaseSensitive : TFolderIdentity {
        // The added prefix is no real path. It makes it visible in the result whether the
        // decision's path went through the identity or was passed on as it came.
        std::string Spelled(std::string_view path) const override {
            return "spelled:" + std::string(path);
        }

    protected:
        // Returning the path unchanged as its key is what makes letter case count: home and HOME
        // get different keys.
        std::string MakeKey(std::string_view path) const override { return std::string(path); }
    } onDisk;
    const TAccountRights rights = {{"C:\\FTP\\home\\|DU______S__"}, {}};
    struct Case {
        const char* path;
        bool asText;
        bool onDisk;
    };
    // HOME is where the two columns part: as text it matches the entry, by this identity it does
    // not. The row with ..\HOME shows that the comparison follows the collapsing, and homeX is
    // outside for both because the entry's folder ends in a backslash.
    const Case table[] = {
        {"C:\\FTP\\home\\x", true, true},    {"C:\\FTP\\home\\sub\\x", true, true},
        {"C:\\FTP\\HOME\\x", true, false},   {"C:\\FTP\\home\\..\\HOME\\x", true, false},
        {"C:\\FTP\\homeX\\x", false, false},
    };
    for (const Case& c : table) {
        EXPECT_EQ(JudgeFileRequest(rights, "C:\\FTP\\home\\", c.path, TRight::Download).allowed,
                  c.asText)
            << c.path;
        const TDecision d =
            JudgeFileRequest(rights, "C:\\FTP\\home\\", c.path, TRight::Download, onDisk);
        EXPECT_EQ(d.allowed, c.onDisk) << c.path;
        // Checked for refused rows too, so the spelling applies to the reported path whatever the
        // verdict.
        EXPECT_EQ(d.path, "spelled:" + CollapseParentRefs(c.path)) << c.path;
        // The same identity must lead the entry lookup to the same answer as the full judgement.
        // The lookup takes a folder, so the file name is cut off after collapsing; doing it in the
        // other order could name a different folder.
        EXPECT_EQ(LastCoveringEntry(rights.access, ParentFolder(CollapseParentRefs(c.path)),
                                    TFolderMatch::AlwaysPrefix, onDisk)
                      .has_value(),
                  c.onDisk)
            << c.path;
    }
}

// An entry's text key is compared as the entry stands when normalizing cannot change it; the
// answer is the one the kept text key gives, for both kinds of identity, whatever the case and
// whether or not the path needs normalizing.
TEST(Rights, TextKeyMatchesAsTheTextKeyWould) {
    const TFileSystem fs;
    const TFolderIdentity asText;
    const TDiskFolders onDisk(fs);
    // The list mixes spellings that are already normal with ones that are not: a missing final
    // backslash, a "." or ".." segment, a doubled backslash and forward slashes. Both the direct
    // comparison and the normalizing one are thereby exercised.
    const char* const paths[] = {
        "C:\\FTP\\home\\",  "c:\\ftp\\HOME\\",    "C:\\FTP\\home",          "C:\\FTP\\",
        "C:\\FTP\\homeX\\", "C:\\FTP\\.\\home\\", "C:\\FTP\\x\\..\\home\\", "C:\\FTP\\\\home\\",
        "C:/FTP/home/",     "D:\\FTP\\home\\",    "\\FTP\\home\\",          "",
    };
    const char* const folders[] = {"C:\\FTP\\home\\sub\\", "C:\\FTP\\home\\", "C:\\FTP\\",
                                   "\\FTP\\HOME\\"};
    // The cast gives both list elements the same pointer type; without it the element type of the
    // braced list could not be deduced.
    for (const TFolderIdentity* identity :
         {&asText, static_cast<const TFolderIdentity*>(&onDisk)}) {
        for (const char* folder : folders) {
            // This reference stays in use while keys are requested for every path below, so a
            // later TextKey call must not disturb an earlier result.
            const std::string& text = identity->TextKey(folder);
            for (const char* path : paths) {
                const std::string& key = identity->TextKey(path);
                // The flag true asks whether the entry's key is a prefix of the folder's, and
                // false asks for equality. Calling rfind with position 0 looks at the start only,
                // which makes it a starts-with test.
                EXPECT_EQ(identity->TextKeyMatches(path, text, true), text.rfind(key, 0) == 0)
                    << path << " in " << folder;
                EXPECT_EQ(identity->TextKeyMatches(path, text, false), text == key)
                    << path << " as " << folder;
            }
        }
    }
}

TEST(Rights, CoveringEntryForFolderCreationAndChange) {
    const std::vector<std::string> access = {"C:\\FTP\\|____M______",
                                             "C:\\FTP\\SECRET\\|__A________"};
    // AlwaysPrefix lets an entry cover everything below its folder even without S, so the home's M
    // reaches PUB\NEW. Under SubDirRule, further down, the same entry does not cover PUB\.
    const auto deep = LastCoveringEntry(access, "C:\\FTP\\PUB\\NEW", TFolderMatch::AlwaysPrefix);
    // ASSERT stops the test here if no entry was found, because the next line dereferences the
    // result.
    ASSERT_TRUE(deep);
    EXPECT_TRUE(deep->Has(TRight::MakeDir));
    const auto secret =
        LastCoveringEntry(access, "C:\\FTP\\SECRET\\X\\", TFolderMatch::AlwaysPrefix);
    ASSERT_TRUE(secret);
    EXPECT_TRUE(secret->Has(TRight::NoAccess));
    EXPECT_FALSE(LastCoveringEntry(access, "C:\\FTP\\PUB\\", TFolderMatch::SubDirRule));
    EXPECT_FALSE(LastCoveringEntry(access, "D:\\", TFolderMatch::AlwaysPrefix));
}

TEST(Rights, HiddenItems) {
    const std::vector<std::string> withS = {"C:\\FTP\\|D_______S__",
                                            "C:\\FTP\\SECRET\\|__A_____S__"};
    const std::vector<std::string> withoutS = {"C:\\FTP\\SECRET\\|__A________"};
    EXPECT_FALSE(HiddenByAccess(withS, "C:\\FTP\\SECRET"));  // the folder's own line stays
    EXPECT_TRUE(HiddenByAccess(withS, "C:\\FTP\\SECRET\\A.TXT"));
    EXPECT_TRUE(HiddenByAccess(withS, "C:\\FTP\\SECRET\\SUB\\A.TXT"));
    EXPECT_TRUE(HiddenByAccess(withS, "c:\\ftp\\secret\\a.txt"));
    EXPECT_FALSE(HiddenByAccess(withoutS, "C:\\FTP\\SECRET"));
    EXPECT_FALSE(HiddenByAccess(withoutS, "C:\\FTP\\SECRET\\A.TXT"));
}

// The perm fact tells a client what the same rights let its commands do, path by path: files by
// the folder holding them, folders by the commands that touch them or their contents.
TEST(Rights, PermFactTable) {
    // The entries overlap on purpose, from general to specific, since the last covering one
    // counts. PUB replaces the home's letters for its own files and has no S, so it does not reach
    // down into DEEP, which has an entry of its own.
    const TAccountRights rights{
        {"C:\\FTP\\|D___M___S__", "C:\\FTP\\PUB\\|DU_E_R_____", "C:\\FTP\\PUB\\DEEP\\|D____R__S__",
         "C:\\FTP\\SECRET\\|__A_____S__", "C:\\FTP\\ALL\\|DUAEMR__S__"},
        {"C:\\MP3\\|music|D________V_", "C:\\DROP\\|drop|_U_E____SV_"}};
    struct Case {
        const char* path;
        bool directory;
        const char* perm;
    };
    // Removing a folder depends on the entry of the folder holding it: DEEP shows "d" because PUB
    // carries R, but PUB does not, because the home's entry has no R.
    const std::vector<Case> table = {
        {"C:\\FTP\\A.TXT", false, "r"},           // download only
        {"C:\\FTP\\PUB\\B.TXT", false, "adfrw"},  // everything a file can be granted
        {"C:\\FTP\\PUB\\DEEP\\C", false, "r"},
        {"C:\\FTP\\PUB", true, "celp"},         // STOR and DELE inside, no MKD there
        {"C:\\FTP\\PUB\\DEEP", true, "del"},    // PUB, its parent, removes; renames need Z
        {"C:\\FTP\\SECRET", true, ""},          // no access: not even entered
        {"C:\\FTP\\ALL", true, ""},             // "No Access" outweighs what else the entry grants
        {"C:\\FTP\\music", true, "elm"},        // a link is entered; MKD by the home
        {"C:\\FTP\\music\\y.mp3", false, "r"},  // inside the link: the link's rights
        // Below a link with S: its upload and delete; the download the link lacks, the home grants.
        {"C:\\FTP\\drop\\sub\\x.bin", false, "adfrw"},
        {"C:\\OUT.TXT", false, ""},  // outside every entry
        {"C:\\OTHER", true, ""},
    };
    for (const Case& c : table) {
        EXPECT_EQ(FactsPerm(rights, "C:\\FTP\\", c.path, c.directory), c.perm) << c.path;
    }
    EXPECT_TRUE(MayEnter(rights, "C:\\FTP\\", "C:\\FTP\\drop\\any\\"));
    EXPECT_FALSE(MayEnter(rights, "C:\\FTP\\", "C:\\FTP\\SECRET\\X\\"));
    // With no entries and no links even the home cannot be entered; there is no implied right to
    // it.
    EXPECT_FALSE(MayEnter({}, "C:\\FTP\\", "C:\\FTP\\"));
}

// A folder is renamed under Rename Directories ("Z") of the folder holding it, at its place and
// at the place it takes; it never moves into or out of a link, into itself, or away from an
// access entry written for it or for anything inside it.
TEST(Rights, FolderRenameTable) {
    // KEEP, GUARD and HOLD\SECRET have entries naming a folder by its path. Moving such a folder
    // would leave its entry behind, so these refuse a rename even where Z is granted. The two
    // links differ in Z, which tells a link's own right from the home's.
    const TAccountRights rights{{"C:\\FTP\\|D______ZS__", "C:\\FTP\\RO\\|D__E____S__",
                                 "C:\\FTP\\HOLD\\SECRET\\|__A_____S__",
                                 "C:\\FTP\\KEEP\\|D______Z___", "C:\\FTP\\GUARD|__A________"},
                                {"C:\\MP3\\|music|D______ZSV_", "C:\\DROP\\|drop|D__E____SV_"}};
    const std::string home = "C:\\FTP\\";
    struct Case {
        const char* what;
        const char* path;
        bool allowed;
        const char* judged;  // the path handed to the engine
    };
    const std::vector<Case> renames = {
        {"Z of the folder holding it", "C:\\FTP\\PUB", true, "C:\\FTP\\PUB"},
        {"trailing separator", "C:\\FTP\\PUB\\", true, "C:\\FTP\\PUB"},
        {"below, by S", "C:\\FTP\\PUB\\SUB", true, "C:\\FTP\\PUB\\SUB"},
        {"Delete alone is no folder right", "C:\\FTP\\RO\\SUB", false, "C:\\FTP\\RO\\SUB"},
        {"holds a No Access entry", "C:\\FTP\\HOLD", false, "C:\\FTP\\HOLD"},
        {"an entry of its own", "C:\\FTP\\KEEP", false, "C:\\FTP\\KEEP"},
        {"hidden itself", "C:\\FTP\\GUARD", false, "C:\\FTP\\GUARD"},
        {"outside every entry", "C:\\OTHER\\X", false, "C:\\OTHER\\X"},
        {"in a link with Z", "C:\\FTP\\music\\rock", true, "C:\\MP3\\rock"},
        // The home's Z does not reach into a link whose folder holds the path.
        {"in a link without Z", "C:\\FTP\\drop\\x", false, "C:\\FTP\\drop\\x"},
        {"climbing out of a link", "C:\\FTP\\music\\..\\..\\X", false, "C:\\X"},
    };
    for (const Case& c : renames) {
        const TDecision d = JudgeFolderRename(rights, home, c.path);
        EXPECT_EQ(d.allowed, c.allowed) << c.what;
        EXPECT_EQ(d.path, c.judged) << c.what;
    }
    struct Move {
        const char* what;
        // Source and destination are in different terms: this is a path already translated to its
        // real place, while the destination is still as the client names it. A folder in the music
        // link therefore starts as C:\MP3\rock and not as C:\FTP\music\rock.
        const char* source;  // as RNFR handed it to the engine
        const char* path;
        bool allowed;
        // The kind names what decided the verdict and not the verdict itself. Access appears both
        // for a permitted move and for one refused because the covering entry lacks Z; NoEntry
        // means that nothing covers the destination.
        TGroundKind kind;
    };
    const std::vector<Move> moves = {
        {"within the grant", "C:\\FTP\\PUB", "C:\\FTP\\PUB2", true, TGroundKind::Access},
        {"to a subfolder of the grant", "C:\\FTP\\PUB", "C:\\FTP\\A\\PUB", true,
         TGroundKind::Access},
        {"into itself", "C:\\FTP\\PUB", "C:\\FTP\\PUB\\IN\\PUB", false, TGroundKind::IntoItself},
        {"into itself, another case", "C:\\FTP\\PUB", "C:\\FTP\\pub\\X", false,
         TGroundKind::IntoItself},
        {"out of the grant", "C:\\FTP\\PUB", "C:\\OTHER\\PUB", false, TGroundKind::NoEntry},
        {"to a place without Z", "C:\\FTP\\PUB", "C:\\FTP\\RO\\PUB", false, TGroundKind::Access},
        {"onto a name an entry guards", "C:\\FTP\\PUB", "C:\\FTP\\KEEP", false,
         TGroundKind::Guarded},
        {"into a link", "C:\\FTP\\PUB", "C:\\FTP\\music\\PUB", false, TGroundKind::OtherPlace},
        {"out of a link", "C:\\MP3\\rock", "C:\\FTP\\rock", false, TGroundKind::OtherPlace},
        {"within one link", "C:\\MP3\\rock", "C:\\FTP\\music\\stone", true, TGroundKind::Link},
        {"into another link", "C:\\MP3\\rock", "C:\\FTP\\drop\\rock", false,
         TGroundKind::OtherPlace},
    };
    for (const Move& m : moves) {
        const TDecision d = JudgeFolderMove(rights, home, m.source, m.path);
        EXPECT_EQ(d.allowed, m.allowed) << m.what;
        EXPECT_EQ(d.ground.kind, m.kind) << m.what;
    }
    EXPECT_EQ(FactsPerm(rights, home, "C:\\FTP\\PUB", true), "efl");
    // HOLD loses the "f" that PUB has, although the same entry covers both, because a No Access
    // entry lies inside it. The fact thus follows the rename judgement above.
    EXPECT_EQ(FactsPerm(rights, home, "C:\\FTP\\HOLD", true), "el");
}

TEST(Answers, RewriteTable) {
    struct Case {
        std::string answer;
        bool virtualView;
        std::string result;
    };
    const std::string home = "C:\\FTP\\";
    // Without the virtual view, a double-quoted directory only gains a leading slash. With it, the
    // home is cut off, so C:/FTP/PUB/ becomes /PUB/, and a directory elsewhere loses just its
    // drive. Single-quoted paths change only in the virtual view and only below the home, which is
    // matched regardless of case and slash direction.
    const std::vector<Case> cases = {
        {"257 \"C:/FTP/\" is current directory.", false, "257 \"/C:/FTP/\" is current directory."},
        {"257 \"C:/FTP/PUB/\" is current directory.", false,
         "257 \"/C:/FTP/PUB/\" is current directory."},
        {"250 CWD command successful. \"C:/FTP/music/\" is current directory.", false,
         "250 CWD command successful. \"/C:/FTP/music/\" is current directory."},
        {"257 \"D:/OTHER/\" is current directory.", false,
         "257 \"/D:/OTHER/\" is current directory."},
        {"257 \"C:/FTP/\" is current directory.", true, "257 \"/\" is current directory."},
        {"257 \"C:/FTP/PUB/\" is current directory.", true, "257 \"/PUB/\" is current directory."},
        {"250 CWD command successful. \"C:/FTP/music/\" is current directory.", true,
         "250 CWD command successful. \"/music/\" is current directory."},
        {"257 \"D:/OTHER/\" is current directory.", true, "257 \"/OTHER/\" is current directory."},
        {"250 File 'C:\\FTP\\a' deleted.", true, "250 File '/a' deleted."},
        {"550 'c:/ftp/x': no such file or directory.", true,
         "550 '/x': no such file or directory."},
        {"550 'D:\\X': no such file or directory.", true,
         "550 'D:\\X': no such file or directory."},
        {"550 'C:\\FTP\\x': no such file or directory.", false,
         "550 'C:\\FTP\\x': no such file or directory."},
        {"200 NOOP Command okay.", true, "200 NOOP Command okay."},
    };
    for (const Case& c : cases) {
        const auto rewritten = RewrittenAnswer(c.answer, home, c.virtualView);
        EXPECT_EQ(rewritten.value_or(c.answer), c.result) << c.answer;
        // A value is returned only when the text really changes; nullopt tells the caller to send
        // the answer as it is.
        EXPECT_EQ(rewritten.has_value(), c.result != c.answer) << c.answer;
    }
}

TEST(Answers, GoodbyeAndWelcome) {
    // In an FTP reply a hyphen after the code announces more lines and a space marks the last one.
    // The space must therefore move to the final text: with no extra lines it stays on Goodbye
    // itself.
    EXPECT_EQ(GoodbyeAnswer({}), "221 Goodbye!");
    EXPECT_EQ(GoodbyeAnswer({"Bye"}), "221-Goodbye!\r\n221 Bye");
    EXPECT_EQ(GoodbyeAnswer({"Bye", "See you"}), "221-Goodbye!\r\n221-Bye\r\n221 See you");
    // Every line keeps the hyphen, so the block leaves the reply open and needs a closing "230 "
    // line after it. It also ends without CR LF, and an empty text still takes up a line.
    EXPECT_EQ(WelcomeBlock({}), "230-");
    EXPECT_EQ(WelcomeBlock({"Hello"}), "230-\r\n230-Hello");
    EXPECT_EQ(WelcomeBlock({"a", "", "c"}), "230-\r\n230-a\r\n230-\r\n230-c");
}

// The day is fixed, so two results differ only by their time of day. The value counts days, which
// is why tests add 1 to reach the next date.
TDateTime TimeOf(int h, int m, int s) {
    TDateTimeParts p;
    p.Year = 2024;
    p.Month = 5;
    p.Day = 1;
    p.Hour = h;
    p.Minute = m;
    p.Second = s;
    return EncodeDateTime(p);
}

TEST(LogValues, ClockSeconds) {
    EXPECT_EQ(ClockSeconds(TimeOf(0, 0, 0)), 0);
    EXPECT_EQ(ClockSeconds(TimeOf(10, 0, 2)), 36002);
    EXPECT_EQ(ClockSeconds(TimeOf(23, 59, 59)), 86399);
    // Five of the 1440 minutes in a day make 300 seconds. The value below uses only the size of a
    // negative fraction, half a day being 43200, and a value that is not a number counts as 0.
    EXPECT_EQ(ClockSeconds(5.0 / 1440), 300);
    EXPECT_EQ(ClockSeconds(-0.5), 43200);
    EXPECT_EQ(ClockSeconds(std::numeric_limits<double>::quiet_NaN()), 0);
}

// Works on the whole values, dates included, so one day later gives 86400 and a reversed pair
// gives a negative count. An infinite operand yields 0.
TEST(LogValues, SecondsBetweenCountsDaysToo) {
    EXPECT_EQ(SecondsBetween(TimeOf(10, 0, 0), TimeOf(10, 1, 1)), 61);
    EXPECT_EQ(SecondsBetween(TimeOf(23, 59, 50), TimeOf(23, 59, 50) + 1), 86400);
    EXPECT_EQ(SecondsBetween(TimeOf(10, 0, 1), TimeOf(10, 0, 0)), -1);
    EXPECT_EQ(SecondsBetween(0, std::numeric_limits<double>::infinity()), 0);
}

TEST(LogValues, SpeedFormat) {
    // The number is first rounded to five significant digits, then written with two decimals and
    // thousands separators: 123456.78 turns into 123,460.00. A tiny negative value that rounds to
    // zero loses its sign, and infinity is written as 0.00.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.25, "0.25"},
        {1000.0 / 2 / 1024, "0.49"},
        {1234.6, "1,234.60"},
        {123456.78, "123,460.00"},
        {1234567.0, "1,234,600.00"},
        {0, "0.00"},
        {-0.001, "0.00"},
        {-1234.5, "-1,234.50"},
        {999.999, "1,000.00"},
        {std::numeric_limits<double>::infinity(), "0.00"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(FormatSpeed(value), text) << value;
    }
}

// Speed is bytes divided by 1024 and by the elapsed seconds: 512 bytes in 2 seconds give 0.25.
// Equal times count as one second, which avoids dividing by zero. Only the clock times are
// subtracted, so the midnight case has 10 - 86390 = -86380 seconds, and 86370 / -86380 rounds to
// -1.00.
TEST(LogValues, TransferSpeed) {
    EXPECT_EQ(TransferSpeed(512, TimeOf(10, 0, 0), TimeOf(10, 0, 2)), "0.25");
    EXPECT_EQ(TransferSpeed(2048, TimeOf(10, 0, 0), TimeOf(10, 0, 0)), "2.00");  // same second
    EXPECT_EQ(TransferSpeed(1000, TimeOf(10, 0, 0), TimeOf(10, 0, 2)), "0.49");
    // Across midnight the elapsed time is negative, and so is the speed.
    EXPECT_EQ(TransferSpeed(1024 * 86370, TimeOf(23, 59, 50), TimeOf(0, 0, 10) + 1), "-1.00");
    EXPECT_EQ(TransferSpeed(0, TimeOf(10, 0, 0), TimeOf(10, 0, 5)), "0.00");
}

TEST(LogValues, Span) {
    EXPECT_EQ(FormatSpan(TimeOf(1, 2, 3) - TimeOf(0, 0, 0)), "01:02:03");
    EXPECT_EQ(FormatSpan(1.0 + 3.0 / 86400), "00:00:03");  // hours modulo 24
}

TEST(Registry, EntryParsing) {
    EXPECT_EQ(UserBoxEntry(3, "bob", "192.168.0.7"), "3 - BOB - 192.168.0.7");
    // The parts are separated by a hyphen with spaces around it, so a hyphen within a name does
    // not split it. Number and name are read independently: a first part that is no number gives
    // nullopt, yet the name is still found. The address may be absent.
    const std::vector<std::tuple<std::string, std::optional<int>, std::string>> cases = {
        {"3 - BOB - 192.168.0.7", 3, "BOB"},
        {"12 - ANNE-MARIE - 10.0.0.1", 12, "ANNE-MARIE"},
        {"7 - X", 7, "X"},
        {"x - BOB - 1.2.3.4", std::nullopt, "BOB"},
        {"abc", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& [entry, number, name] : cases) {
        EXPECT_EQ(EntryNumber(entry), number) << entry;
        EXPECT_EQ(EntryUserName(entry), name) << entry;
    }
}

}  // namespace
}  // namespace halvik
