/*
 * Checks a file layer that shows host folders as drives with backslash paths, finds names without
 * regard to case, and reports attributes, times, wildcard matches and sharing errors in the
 * Windows manner. Most tests build real entries in a temporary folder, map a drive letter to it
 * with SetDrives, act through a drive path and then look at the host side for the effect. Path
 * normalising, wildcard matching and the time zone bias need no folder and are checked from
 * tables. The last part lays out links across three drives and checks where RealPlace says a path
 * leads, and that opens, removals and renames refuse to pass through a link below a drive's root.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "time_zone.h"

#include "temp_folder.h"

namespace halvik {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the search, so that one comparison of vectors checks both the selection and
// the sorting.
std::vector<std::string> Names(const std::vector<TSearchRec>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) {
        names.push_back(e.Name);
    }
    return names;
}

// Stamps a file with a time given in the local zone. A failing ASSERT here leaves only this
// helper; the calling test goes on.
void SetLocalTime(const std::string& path, int year, int month, int day, int hour, int minute,
                  int second) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so July 2021 becomes 121 and 6.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime find out whether daylight saving time applied on that date; a
    // fixed 0 would shift summer times by an hour in zones that have it.
    t.tm_isdst = -1;
    // The pair is access time, then modification time.
    const timespec times[2] = {{std::mktime(&t), 0}, {std::mktime(&t), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// C: is a fresh folder holding one entry of each kind.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = folder_.Path().string();
        // This replaces the default in which C: is the host's root, so the drive paths of these
        // tests stay inside the temporary folder.
        fs_.SetDrives({{'C', root_}});
        for (const char* name : {"b.txt", "A.txt", "c.TXT", ".hidden", "ro.txt", "z.exe"}) {
            // The sizes expected further down follow from this text: " content" has 8 characters,
            // so A.txt holds 5 + 8 = 13 bytes, ro.txt 14 and .hidden 15.
            testing::WriteFileText(folder_.File(name), std::string(name) + " content");
        }
        ::chmod(folder_.File("ro.txt").c_str(), 0444);
        fs::create_directory(folder_.Path() / "Dir");
        fs::create_directory(folder_.Path() / ".hdir");
        // This also makes Dir a folder that is not empty, which the RemoveDir check relies on.
        testing::WriteFileText(folder_.File("Dir/in.txt"), "in");
    }

    testing::TempFolder folder_;
    std::string root_;
    TFileSystem fs_;
};

TEST(DriveMap, CIsTheHostRootUnlessMappedAndOtherLettersDoNotExist) {
    TFileSystem fs;
    EXPECT_EQ(fs.HostPath("C:\\"), "/");
    // The path need not exist: names that are not found are passed on as they were given.
    EXPECT_EQ(fs.HostPath("c:\\no-such-folder-here\\f.txt"), "/no-such-folder-here/f.txt");
    // For an unmapped letter each operation fails in its own way: no path, an empty list, false, a
    // size of -1 or an EFileError.
    EXPECT_EQ(fs.HostPath("D:\\x"), std::nullopt);
    EXPECT_TRUE(fs.Search("D:\\*.*", faAnyFile).empty());
    EXPECT_FALSE(fs.FileFound("D:\\x"));
    EXPECT_EQ(fs.FindFileSize("D:\\x"), -1);
    EXPECT_THROW(fs.Open("D:\\x", TOpenMode::Read), EFileError);
    EXPECT_FALSE(fs.CreateDir("D:\\x"));
    // None of these starts with a single letter and a colon, so there is no drive to look up.
    for (const char* notDriveForm : {"", "x", "\\\\server\\share\\f", "\\f", "CC:\\f"}) {
        EXPECT_EQ(fs.HostPath(notDriveForm), std::nullopt) << notDriveForm;
    }
}

TEST(DriveMap, MappedLettersAndTheCDefault) {
    testing::TempFolder one;
    testing::TempFolder two;
    TFileSystem fs;
    // The letter may be given in either case, and a slash at the end of the folder is dropped;
    // otherwise D:\a\b.txt would come out with a double slash.
    fs.SetDrives({{'d', one.Path().string() + "/"}, {'E', two.Path().string()}, {'F', ""}});
    EXPECT_EQ(fs.HostPath("D:\\a\\b.txt"), one.Path().string() + "/a/b.txt");
    EXPECT_EQ(fs.HostPath("d:\\"), one.Path().string());
    EXPECT_EQ(fs.HostPath("E:\\x"), two.Path().string() + "/x");
    EXPECT_EQ(fs.HostPath("C:\\x"), "/x");          // still there when not mapped
    EXPECT_EQ(fs.HostPath("F:\\x"), std::nullopt);  // an empty folder maps nothing
}

TEST(DriveMap, DrivePathUsesTheLongestRoot) {
    testing::TempFolder folder;
    const std::string root = folder.Path().string();
    fs::create_directories(folder.Path() / "sub" / "deeper");
    TFileSystem fs;
    // E's root lies inside D's, so a path below sub fits both drives and the more specific one has
    // to win.
    fs.SetDrives({{'D', root}, {'E', root + "/sub"}});
    // The temporary folder's name differs from run to run, so the expected path is computed:
    // /tmp/x becomes C:\tmp\x\.
    auto onC = [](std::string host) {  // the drive form through C:'s root "/"
        for (char& ch : host) {
            ch = ch == '/' ? '\\' : ch;
        }
        return "C:" + host + "\\";
    };
    struct Case {
        std::string host;
        std::string drive;
    };
    // The roots must match by whole names: with root /tmp/x, the path /tmp/xsub starts with the
    // same text but belongs to C:. The results end in a backslash, whether or not the path exists.
    const std::vector<Case> table = {
        {root + "/sub/deeper", "E:\\deeper\\"}, {root + "/sub", "E:\\"},
        {root + "/other", "D:\\other\\"},       {root, "D:\\"},
        {root + "sub", onC(root + "sub")},  // shares D's text but is not below it
        {"/usr/lib", "C:\\usr\\lib\\"},         {"/", "C:\\"},
    };
    for (const Case& c : table) {
        EXPECT_EQ(fs.DrivePath(c.host), c.drive) << c.host;
    }
    fs.SetDrives({{'C', root}});
    // Mapping C: to the folder takes away the root "/" that caught everything else, so /usr now
    // lies below no drive.
    EXPECT_EQ(fs.DrivePath("/usr"), std::nullopt);
    EXPECT_EQ(fs.DrivePath(root + "/sub"), "C:\\sub\\");
}

TEST(NormalizeDrivePath, DotsAndSeparators) {
    struct Case {
        const char* path;
        const char* normal;
    };
    // A ".." at the root stays at the root: in C:\sub\..\..\.. the first one removes sub and the
    // others find nothing to remove. Only the exact names "." and ".." are special, so "...",
    // ".x", "..y" and "a." are kept. Runs of separators shrink to one backslash, and a path that
    // ended in a separator still does. C:a\b is taken from the root, as there is no current folder
    // per drive. Text that is not in drive form comes back unchanged.
    const Case table[] = {
        {"C:\\a\\b\\..\\c", "C:\\a\\c"},
        {"C:\\a\\.\\b\\", "C:\\a\\b\\"},
        {"C:\\..\\..\\x", "C:\\x"},
        {"C:\\a\\..", "C:\\"},
        {"C:\\a\\..\\", "C:\\"},
        {"C:\\sub\\..\\..\\..", "C:\\"},
        {"C:\\", "C:\\"},
        {"C:", "C:\\"},
        {"C:/a/b", "C:\\a\\b"},
        {"C:\\a\\\\b", "C:\\a\\b"},
        {"C:\\...\\x", "C:\\...\\x"},
        {"C:\\.x\\..y", "C:\\.x\\..y"},
        {"d:\\Mixed\\Case\\", "d:\\Mixed\\Case\\"},
        {"C:\\a\\b", "C:\\a\\b"},
        {"C:\\a.\\b.\\", "C:\\a.\\b.\\"},
        {"C:a\\b", "C:\\a\\b"},
        {"C:\\a\\b\\\\", "C:\\a\\b\\"},
        {"C:\\a\\b/", "C:\\a\\b\\"},
        {"C:\\a\\.", "C:\\a"},
        {"relative\\..\\x", "relative\\..\\x"},
        {"\\\\server\\share\\..", "\\\\server\\share\\.."},
    };
    for (const Case& c : table) {
        EXPECT_EQ(NormalizeDrivePath(c.path), c.normal) << c.path;
    }
}

TEST(WildcardMatch, AsTheDirectorySearchMatches) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // "*.*" also matches a name without a dot, as it does on Windows, while in other patterns the
    // dot is literal. "?" takes exactly one character, never none. A star may have to give back
    // what it took: in "*a*b" against "xaxb" the first covers "x" and the second the later "x",
    // whereas "xaxbx" fails because text is left after the b.
    const Case table[] = {
        {"*.*", "noext", true},
        {"*.*", "a.b.c", true},
        {"*", "anything", true},
        {"*.txt", "a.TXT", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", ".txt", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"?", "", false},
        {"*a*b", "xaxb", true},
        {"*a*b", "xaxbx", false},
        {"A*", "abc", true},
        {"abc", "ABC", true},
        {"abc", "abcd", false},
        {"*x*y*z*", "..x..y..z..", true},
        {"*x*y*z*", "..x..z..y..", false},
        {"**", "", true},
    };
    for (const Case& c : table) {
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
    }
}

TEST_F(FileSystemTest, ExactNameFirstThenAnyCase) {
    // These two folders can exist side by side only on a host file system that tells case apart,
    // which the test needs.
    fs::create_directory(folder_.Path() / "data");
    fs::create_directory(folder_.Path() / "Data");
    fs::create_directory(folder_.Path() / "Pub");
    testing::WriteFileText(folder_.File("Pub/Readme.TXT"), "r");
    EXPECT_EQ(fs_.HostPath("C:\\data"), root_ + "/data");
    EXPECT_EQ(fs_.HostPath("C:\\Data"), root_ + "/Data");
    // There is no exact "PUB" or "README.txt", so each part falls back to the entry that differs
    // only in case.
    EXPECT_EQ(fs_.HostPath("C:\\PUB\\README.txt"), root_ + "/Pub/Readme.TXT");
    // Pub is found and takes its disk spelling; below it nothing matches, so the rest keeps the
    // caller's case.
    EXPECT_EQ(fs_.HostPath("C:\\pub\\New\\x.txt"), root_ + "/Pub/New/x.txt");
    // The dots are resolved first and stop at the drive's root, which leaves just A.TXT to look
    // up.
    EXPECT_EQ(fs_.HostPath("C:\\pub\\..\\..\\A.TXT"), root_ + "/A.txt");
    EXPECT_EQ(fs_.HostPath("C:\\.\\pub\\."), root_ + "/Pub");
    const auto found = fs_.Search("C:\\pub\\readme.txt", faAnyFile);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Name, "Readme.TXT");  // the name as it is on disk
}

// The spelling and the key follow the lookup of HostPath: "data" and "Data" are two folders,
// "PUB" is the only "Pub", and what does not exist keeps its text (in the key upper-cased).
TEST_F(FileSystemTest, DiskSpellingAndObjectKey) {
    fs::create_directory(folder_.Path() / "data");
    fs::create_directory(folder_.Path() / "Data");
    fs::create_directory(folder_.Path() / "Pub");
    testing::WriteFileText(folder_.File("Pub/Readme.TXT"), "r");
    // spelled is the path for showing, key the one for comparing two paths.
    struct Case {
        const char* path;
        const char* spelled;
        const char* key;
    };
    // Parts that exist keep their disk case in the key, because data and Data are different
    // folders. Parts that do not exist have no disk case to go by, so they are upper-cased:
    // C:\PUB\new\x.txt and C:\Pub\New\X.TXT are spelled differently but share the key
    // C:\Pub\NEW\X.TXT.
    const Case table[] = {
        {"C:\\data\\", "C:\\data\\", "C:\\data\\"},
        {"C:\\Data\\", "C:\\Data\\", "C:\\Data\\"},
        {"c:\\pub\\readme.txt", "C:\\Pub\\Readme.TXT", "C:\\Pub\\Readme.TXT"},
        {"C:\\PUB\\new\\x.txt", "C:\\Pub\\new\\x.txt", "C:\\Pub\\NEW\\X.TXT"},
        {"C:\\Pub\\New\\X.TXT", "C:\\Pub\\New\\X.TXT", "C:\\Pub\\NEW\\X.TXT"},
        // The folder holding the last name is spelled as on disk; the name is or is not there.
        {"C:\\Pub\\readme.txt", "C:\\Pub\\Readme.TXT", "C:\\Pub\\Readme.TXT"},
        {"C:\\Pub\\gone", "C:\\Pub\\gone", "C:\\Pub\\GONE"},
        {"C:\\Pub\\Readme.TXT\\x", "C:\\Pub\\Readme.TXT\\x", "C:\\Pub\\Readme.TXT\\X"},
        {"C:\\data\\..\\Data\\.\\f", "C:\\Data\\f", "C:\\Data\\F"},
        {"C:\\nowhere\\", "C:\\nowhere\\", "C:\\NOWHERE\\"},
        {"C:", "C:\\", "C:\\"},
        {"c:\\", "C:\\", "C:\\"},
        {"Q:\\data\\", "Q:\\data\\", "Q:\\DATA\\"},  // a drive that does not exist
        {"relative\\x", "relative\\x", "RELATIVE\\X"},
    };
    for (const Case& c : table) {
        EXPECT_EQ(fs_.DiskSpelling(c.path), c.spelled) << c.path;
        EXPECT_EQ(fs_.ObjectKey(c.path), c.key) << c.path;
        // Spelling a path must not change what it refers to. Rows without a host path, such as
        // Q:\data\, have nothing to compare.
        if (const auto host = fs_.HostPath(c.path)) {
            EXPECT_EQ(fs_.HostPath(fs_.DiskSpelling(c.path)), host) << c.path;
        }
    }
}

TEST_F(FileSystemTest, SearchesFilterByAttributeAndSortWithDotsFirst) {
    struct Case {
        const char* pattern;
        unsigned mask;
        std::vector<std::string> names;
    };
    // The mask adds kinds to the ordinary files, it does not select them: with 0 the plain files
    // are listed, read-only ones included, and faHidden or faDirectory lets in that kind as well.
    // An entry that is both, as .hdir, needs both bits. The same holds for a search by exact name,
    // so C:\dir finds Dir only with faDirectory.
    const std::vector<Case> table = {
        {"C:\\*.*",
         faAnyFile,  // a drive root has no "." and ".."
         {".hdir", ".hidden", "A.txt", "b.txt", "c.TXT", "Dir", "ro.txt", "z.exe"}},
        {"C:\\*", 0, {"A.txt", "b.txt", "c.TXT", "ro.txt", "z.exe"}},
        {"C:\\*.*", faDirectory, {"A.txt", "b.txt", "c.TXT", "Dir", "ro.txt", "z.exe"}},
        {"C:\\*.*", faHidden, {".hidden", "A.txt", "b.txt", "c.TXT", "ro.txt", "z.exe"}},
        {"C:\\*.*",
         faHidden | faDirectory,
         {".hdir", ".hidden", "A.txt", "b.txt", "c.TXT", "Dir", "ro.txt", "z.exe"}},
        {"C:\\*.txt", faReadOnly | faArchive, {"A.txt", "b.txt", "c.TXT", "ro.txt"}},
        {"C:\\?.txt", faAnyFile, {"A.txt", "b.txt", "c.TXT"}},
        {"C:\\dir\\*", faAnyFile, {".", "..", "in.txt"}},
        {"C:\\Dir\\*.*", 0, {"in.txt"}},
        {"C:\\Dir\\..\\z*", faAnyFile, {"z.exe"}},
        {"C:\\.hidden", 0, {}},
        {"C:\\.hidden", faHidden, {".hidden"}},
        {"C:\\dir", 0, {}},
        {"C:\\dir", faDirectory, {"Dir"}},
        {"C:\\Dir\\", faAnyFile, {}},  // a folder path names no entry
        {"C:\\missing\\*.*", faAnyFile, {}},
        {"C:\\nothing*", faAnyFile, {}},
    };
    for (const Case& c : table) {
        EXPECT_EQ(Names(fs_.Search(c.pattern, c.mask)), c.names) << c.pattern << " mask " << c.mask;
    }
}

// Names compare without regard to ASCII case, bytes as signed chars (so 0x80 and up come first),
// and names equal but for case in a fixed order, so two listings of a folder always agree.
TEST_F(FileSystemTest, SearchOrderIgnoresCaseAndBreaksTiesByExactName) {
    fs::create_directory(folder_.Path() / "order");
    // The byte 0xe9 is -23 as a signed char and so comes before "_" (95). "_x" precedes "a" (97),
    // which shows that letters are compared in lower case; against upper-case letters it would
    // come last. Abc and aBC are equal by that rule, and the exact bytes decide: "A" (65) before
    // "a" (97). The dot entries lead in spite of the negative byte.
    for (const char* name : {"b.txt", "aBC", "Abc", "_x", "\xe9x", "Z", "a"}) {
        testing::WriteFileText(folder_.File(std::string("order/") + name), "x");
    }
    EXPECT_EQ(
        Names(fs_.Search("C:\\order\\*", faAnyFile)),
        (std::vector<std::string>{".", "..", "\xe9x", "_x", "a", "Abc", "aBC", "b.txt", "Z"}));
}

// The system reads a path only up to a zero byte; a name holding one must not reach the host as
// the shorter path (here the parent of the folder the name seems to lie in).
TEST_F(FileSystemTest, NamesWithAZeroByteNameNothing) {
    fs::create_directory(folder_.Path() / "home");
    // The explicit length keeps the zero bytes; built from the literal alone, the string would end
    // at the first of them. The 14 characters are "C:\home\..", two zeros, "x" and a backslash.
    const std::string dots("C:\\home\\..\0\0x\\", 14);
    EXPECT_EQ(fs_.HostPath(dots), std::nullopt);
    EXPECT_TRUE(fs_.Search(dots + "*.*", faAnyFile).empty());
    EXPECT_FALSE(fs_.DirectoryFound(std::string("C:\\home\\..\0", 11)));
    // The same folder without a zero byte resolves, so it is the zero that made the lookups above
    // fail.
    EXPECT_EQ(fs_.HostPath("C:\\home\\"), root_ + "/home");
}

TEST_F(FileSystemTest, EntriesCarryTheHostMappingOfAttributesSizesAndTimes) {
    SetLocalTime(folder_.File("A.txt"), 2021, 7, 15, 22, 30, 7);
    std::map<std::string, TSearchRec> entries;
    for (auto& e : fs_.Search("C:\\*.*", faAnyFile)) {
        entries[e.Name] = e;
    }
    EXPECT_EQ(entries["A.txt"].Attr, unsigned{faArchive});
    // The 13 bytes are the name A.txt and " content", as written in SetUp.
    EXPECT_EQ(entries["A.txt"].Size, 13);
    EXPECT_EQ(entries["ro.txt"].Attr, unsigned{faArchive | faReadOnly});
    EXPECT_EQ(entries[".hidden"].Attr, unsigned{faArchive | faHidden});
    EXPECT_EQ(entries["Dir"].Attr, unsigned{faDirectory});
    // A folder reports 0, not the size the host keeps for the directory itself.
    EXPECT_EQ(entries["Dir"].Size, 0);
    EXPECT_EQ(entries[".hdir"].Attr, unsigned{faDirectory | faHidden});
    // The file was stamped with 7 seconds, and 6 is expected: the value is rounded down to the
    // two-second steps of packed DOS times.
    const TFileTime& t = entries["A.txt"].Time;
    EXPECT_EQ(std::vector<int>({t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second}),
              std::vector<int>({2021, 7, 15, 22, 30, 6}));  // seconds kept even
    // "." and ".." sort first, so they are the first two entries here.
    const auto dots = fs_.Search("C:\\Dir\\*.*", faAnyFile);
    ASSERT_GE(dots.size(), 2u);
    EXPECT_EQ(dots[0].Attr, unsigned{faDirectory});
    EXPECT_EQ(dots[1].Attr, unsigned{faDirectory});
}

// Links show what they point at, whether found by a pattern or by name; a dangling one is not
// listed at all. The subfolder's search also checks that entries are examined in that folder,
// not in the current directory.
TEST_F(FileSystemTest, LinksShowTheirTargetsAndDanglingOnesAreLeftOut) {
    const fs::path links = folder_.Path() / "links";
    fs::create_directory(links);
    fs::create_symlink(folder_.File("A.txt"), links / "to-file");
    fs::create_directory_symlink(folder_.Path() / "Dir", links / "to-dir");
    // The target is never created. Making a symlink does not check its target, so this succeeds.
    fs::create_symlink(folder_.Path() / "gone", links / "dangling");
    std::map<std::string, TSearchRec> entries;
    for (auto& e : fs_.Search("C:\\links\\*", faAnyFile)) {
        entries[e.Name] = e;
    }
    EXPECT_EQ(entries.count("dangling"), 0u);
    ASSERT_EQ(entries.count("to-file"), 1u);
    EXPECT_EQ(entries["to-file"].Attr, unsigned{faArchive});
    // This is the size of A.txt; the link's own size would be the length of its target path.
    EXPECT_EQ(entries["to-file"].Size, 13);
    ASSERT_EQ(entries.count("to-dir"), 1u);
    EXPECT_EQ(entries["to-dir"].Attr, unsigned{faDirectory});

    // A name without wildcards must give the same answer as the pattern above, in any case, and
    // the link's own name rather than its target's.
    const auto byName = fs_.Search("C:\\links\\TO-FILE", faAnyFile);
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName[0].Name, "to-file");
    EXPECT_EQ(byName[0].Size, 13);
    EXPECT_TRUE(fs_.Search("C:\\links\\dangling", faAnyFile).empty());
}

TEST_F(FileSystemTest, FoundTests) {
    // Packed DOS dates start in 1980, so this checks that an earlier time still counts as an age
    // and keeps its year.
    SetLocalTime(folder_.File("b.txt"), 1975, 6, 15, 8, 30, 0);  // outside the packed years
    struct Case {
        const char* path;
        bool fileFound;
        std::int64_t size;
        bool directoryFound;
        bool hasAge;
    };
    const Case table[] = {
        {"C:\\A.txt", true, 13, true, true},      {"C:\\a.TXT", true, 13, true, true},
        {"C:\\b.txt", true, 13, true, true},      {"C:\\ro.txt", true, 14, true, true},
        {"C:\\.hidden", true, 15, false, true},   {"C:\\Dir", false, -1, true, false},
        {"C:\\.hdir", false, -1, false, false},   {"C:\\*.exe", true, 13, true, true},
        {"C:\\D*", false, -1, true, false},  // the first match is the folder
        {"C:\\Dir\\in.txt", true, 2, true, true}, {"C:\\missing", false, -1, false, false},
        {"C:\\Dir\\", false, -1, false, false},
    };
    for (const Case& c : table) {
        EXPECT_EQ(fs_.FileFound(c.path), c.fileFound) << c.path;
        EXPECT_EQ(fs_.FindFileSize(c.path), c.size) << c.path;
        EXPECT_EQ(fs_.DirectoryFound(c.path), c.directoryFound) << c.path;
        EXPECT_EQ(fs_.FileAge(c.path).has_value(), c.hasAge) << c.path;
    }
    EXPECT_EQ(fs_.FileAge("C:\\b.txt")->Year, 1975);
}

TEST_F(FileSystemTest, DeleteRenameCreateAndRemove) {
    EXPECT_TRUE(fs_.DeleteFile("C:\\a.txt"));
    EXPECT_FALSE(fs::exists(folder_.Path() / "A.txt"));
    EXPECT_FALSE(fs_.DeleteFile("C:\\a.txt"));
    // A POSIX host would allow this, as removing a name needs rights on the folder and not on the
    // file; the refusal has to come from TFileSystem.
    EXPECT_FALSE(fs_.DeleteFile("C:\\ro.txt"));  // read-only is protected
    EXPECT_TRUE(fs::exists(folder_.Path() / "ro.txt"));
    EXPECT_FALSE(fs_.DeleteFile("C:\\Dir"));
    // A pattern is not expanded for deletion. b.txt would match it and is still needed for the
    // rename below.
    EXPECT_FALSE(fs_.DeleteFile("C:\\*.txt"));

    // The target folder is also found in any case: dir leads to Dir.
    EXPECT_TRUE(fs_.RenameFile("C:\\b.txt", "C:\\dir\\moved.txt"));
    EXPECT_EQ(testing::ReadFileText(folder_.File("Dir/moved.txt")), "b.txt content");
    // A plain POSIX rename would silently replace the target, so its content is checked as well as
    // the result.
    EXPECT_FALSE(fs_.RenameFile("C:\\c.txt", "C:\\z.exe"));  // never over an existing file
    EXPECT_EQ(testing::ReadFileText(folder_.File("z.exe")), "z.exe content");
    EXPECT_FALSE(fs_.RenameFile("C:\\missing", "C:\\x"));
    EXPECT_FALSE(fs_.RenameFile("C:\\c.txt", "C:\\nodir\\x"));

    EXPECT_TRUE(fs_.CreateDir("C:\\new"));
    EXPECT_TRUE(fs::is_directory(folder_.Path() / "new"));
    // A folder that differs only in case counts as existing, although the host itself could hold
    // both.
    EXPECT_FALSE(fs_.CreateDir("C:\\NEW"));
    EXPECT_FALSE(fs_.CreateDir("C:\\nodir\\x"));
    EXPECT_TRUE(fs_.RemoveDir("C:\\New"));
    EXPECT_FALSE(fs_.RemoveDir("C:\\Dir"));  // not empty
    EXPECT_FALSE(fs_.RemoveDir("C:\\z.exe"));
    EXPECT_FALSE(fs_.RemoveDir("C:\\missing"));
}

// Reads from the stream's current position until Read returns 0, so after a Seek it gives just the
// rest.
std::string ReadAll(TStream& stream) {
    std::string text;
    char buf[256];
    while (const auto n = stream.Read(buf, sizeof buf)) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

TEST_F(FileSystemTest, AWriterKeepsOtherWritersOutButNotReaders) {
    // The message quotes the path as the caller gave it, here a.txt, not the disk's A.txt.
    const std::string busy =
        "Cannot open file \"C:\\a.txt\". The process cannot access the file because it is "
        "being used by another process.";
    auto writer = fs_.Open("C:\\A.txt", TOpenMode::WriteExisting);
    // These are the modes that can write; Read is tried further down and must succeed.
    for (const TOpenMode mode :
         {TOpenMode::Create, TOpenMode::WriteExisting, TOpenMode::ReadWriteShared}) {
        try {
            fs_.Open("C:\\a.txt", mode);
            ADD_FAILURE() << "a second writer was let in";
        } catch (const EFileError& e) {
            EXPECT_EQ(e.what(), busy);
        }
    }
    // The refused Create must not have emptied the file, so the check for another writer has to
    // come before the cut.
    EXPECT_EQ(testing::ReadFileText(folder_.File("A.txt")), "A.txt content");  // not truncated
    auto reader = fs_.Open("C:\\A.txt", TOpenMode::Read);
    EXPECT_EQ(ReadAll(*reader), "A.txt content");
    writer.reset();
    // The reader is still open here, so a reader does not keep a writer out either.
    auto next = fs_.Open("C:\\A.txt", TOpenMode::Create);  // free again, and truncated
    EXPECT_EQ(next->Size(), 0);
}

// Creating for an upload cuts only a file that holds something. A cut of an empty file (one the
// open has just made, say) changes nothing in it, yet on ext4 it marks the file as "replaced by
// truncate" and makes its close wait for the whole upload's write-back; the cut shows in the
// modification time it sets.
TEST_F(FileSystemTest, CreateCutsOnlyAFileThatHoldsSomething) {
    testing::WriteFileText(folder_.File("EMPTY.BIN"), "");
    testing::WriteFileText(folder_.File("FULL.BIN"), "old content");
    const struct {
        const char* name;
        bool cut;
    } cases[] = {{"EMPTY.BIN", false}, {"FULL.BIN", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = folder_.File(c.name);
        // A date long past makes a cut visible: it would set the time to now, which differs even
        // when whole seconds are compared.
        SetLocalTime(host, 2001, 2, 3, 4, 5, 6);
        struct stat before {};
        ASSERT_EQ(::stat(host.c_str(), &before), 0);
        // Nothing is written and the stream is closed at once, so only the open itself could
        // change the modification time.
        fs_.Open(std::string("C:\\") + c.name, TOpenMode::Create).reset();
        struct stat after {};
        ASSERT_EQ(::stat(host.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, 0);
        EXPECT_EQ(after.st_mtime != before.st_mtime, c.cut);
    }
}

TEST_F(FileSystemTest, OpenModesPositionAndKeepTheRest) {
    {
        auto file = fs_.Open("C:\\A.txt", TOpenMode::WriteExisting);
        // Offset 2 is the "t" of ".txt": "tx" is overwritten and the bytes around it stay, which
        // gives "A.XYt content".
        file->Seek(2);
        file->Write("XY", 2);
    }
    EXPECT_EQ(testing::ReadFileText(folder_.File("A.txt")), "A.XYt content");
    {
        auto file = fs_.Open("C:\\A.txt", TOpenMode::ReadWriteShared);
        // Seek returns the new position. Going to Size() makes the next write append, as the mode
        // itself starts elsewhere or leaves that to the caller.
        EXPECT_EQ(file->Seek(file->Size()), 13);
        file->Write("!", 1);
    }
    EXPECT_EQ(testing::ReadFileText(folder_.File("A.txt")), "A.XYt content!");
    {
        auto file = fs_.Open("C:\\new.bin", TOpenMode::Create);
        file->Write("new", 3);
    }
    EXPECT_EQ(testing::ReadFileText(folder_.File("new.bin")), "new");
    auto reader = fs_.Open("C:\\A.txt", TOpenMode::Read);
    // In "A.XYt content!" offset 9 is the second "t", so "tent!" is left to read.
    reader->Seek(9);
    EXPECT_EQ(ReadAll(*reader), "tent!");
    EXPECT_GE(reader->Handle(), 0);
}

TEST_F(FileSystemTest, OpenFailuresNameTheFileAndTheReason) {
    struct Case {
        const char* path;
        TOpenMode mode;
        std::string message;
    };
    // A failure on the host carries the system's own error text, while a drive that is not mapped
    // never reaches the host and gets the Windows wording.
    const std::vector<Case> table = {
        {"C:\\missing", TOpenMode::Read,
         "Cannot open file \"C:\\missing\". No such file or directory"},
        {"C:\\missing", TOpenMode::WriteExisting,
         "Cannot open file \"C:\\missing\". No such file or directory"},
        {"C:\\nodir\\x", TOpenMode::Create,
         "Cannot open file \"C:\\nodir\\x\". No such file or directory"},
        {"C:\\Dir", TOpenMode::Read, "Cannot open file \"C:\\Dir\". Is a directory"},
        {"Q:\\x", TOpenMode::Read,
         "Cannot open file \"Q:\\x\". The system cannot find the path specified."},
    };
    for (const Case& c : table) {
        try {
            fs_.Open(c.path, c.mode);
            ADD_FAILURE() << "opened " << c.path;
        } catch (const EFileError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // Neither Read nor WriteExisting may create the file it did not find.
    EXPECT_FALSE(fs::exists(folder_.Path() / "missing"));
}

TEST_F(FileSystemTest, UniqueNamesAreNewAndCreateNothing) {
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        // The folder is given with and without its final backslash by turns; the names must come
        // out in the same form.
        const std::string name = fs_.UniqueName(i % 2 ? "C:\\Dir\\" : "C:\\Dir");
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        ASSERT_EQ(name.rfind("C:\\Dir\\FTP", 0), 0u) << name;
        // "C:\Dir\FTP" is 10 characters long, so what follows from position 10 must be upper-case
        // hexadecimal digits.
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 10), std::string::npos) << name;
        EXPECT_FALSE(fs_.FileFound(name)) << name;
        testing::WriteFileText(*fs_.HostPath(name), "taken");  // the next must avoid it
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    // A missing folder, and a file where the folder should be, both throw, since no name could be
    // used there.
    EXPECT_THROW(fs_.UniqueName("C:\\missing\\"), EFileError);
    EXPECT_THROW(fs_.UniqueName("C:\\z.exe"), EFileError);
}

using TimeZoneBiasTest = test::TimeZoneTest;

TEST_F(TimeZoneBiasTest, MinutesToAddToLocalTime) {
    struct Case {
        const char* zone;
        int bias;
    };
    // In a POSIX zone string the number is positive west of Greenwich, the same sense as the bias:
    // EST5 gives 5 * 60 = 300. IST-5:30 lies east and gives -(5 * 60 + 30) = -330, so adding the
    // bias to local time yields UTC.
    const Case table[] = {{"UTC0", 0}, {"EST5", 300}, {"IST-5:30", -330}, {"XYZ-14", -840}};
    for (const Case& c : table) {
        SetZone(c.zone);
        EXPECT_EQ(TimeZoneBias(), c.bias) << c.zone;
    }
}

}  // namespace
}  // namespace halvik

namespace halvik {
namespace {

// One path given to RealPlace and the answer expected for it.
struct PlaceCase {
    const char* path;
    // Says whether a link in the last name is followed; links in the folders before it are
    // followed either way.
    TLinks last;
    TPlaceKind kind;
    const char* real;  // Elsewhere's path
};

// C: is c/, D: is d/, E: is elink, a link to c/home. In c/home: a.txt, sub/ and links.
class RealPlaceTable : public ::testing::TestWithParam<PlaceCase> {
protected:
    void SetUp() override {
        const fs::path root = folder_.Path();
        fs::create_directories(root / "c" / "home" / "sub");
        fs::create_directories(root / "d");
        testing::WriteFileText((root / "c" / "home" / "a.txt").string(), "a");
        testing::WriteFileText((root / "c" / "out.txt").string(), "out");
        testing::WriteFileText((root / "d" / "x.txt").string(), "x");
        const fs::path home = root / "c" / "home";
        // Each pair is a link's name and its target. Relative targets count from c/home, where the
        // links lie: "../out.txt" is c/out.txt and "../../d" is D:'s folder. chain goes through
        // rel, and loop1 and loop2 lead to each other. Since targets are not checked when a link
        // is made, the order of creation does not matter.
        for (const auto& [name, target] :
             std::map<std::string, std::string>{{"rel", "../out.txt"},
                                                {"abs", (root / "c" / "out.txt").string()},
                                                {"dir", "sub"},
                                                {"chain", "rel"},
                                                {"loop1", "loop2"},
                                                {"loop2", "loop1"},
                                                {"outside", root.string()},  // above every drive
                                                {"tod", "../../d"},
                                                {"dangling", "../new.txt"},
                                                {"dotdot", "sub/.."}}) {
            fs::create_symlink(target, home / name);
        }
        // alias is a link below C:'s root, while elink is itself the root of E:. Both lead to
        // c/home, so the tests can show that only the first counts as a link on the way.
        fs::create_symlink("home", root / "c" / "alias");
        fs::create_symlink(home, root / "elink");
        fs_.SetDrives({{'C', (root / "c").string()},
                       {'D', (root / "d").string()},
                       {'E', (root / "elink").string()}});
    }

    testing::TempFolder folder_;
    TFileSystem fs_;
};

TEST_P(RealPlaceTable, FollowsTheHostsLinksToWhereTheObjectLies) {
    const PlaceCase& c = GetParam();
    const TRealPlace place = fs_.RealPlace(c.path, c.last);
    EXPECT_EQ(place.kind, c.kind) << c.path;
    // For the other kinds the table leaves the path empty and nothing is expected of it.
    if (c.kind == TPlaceKind::Elsewhere) {
        EXPECT_EQ(place.path, c.real) << c.path;
    }
}

// What RealPlace gives is opened without a link below the drive's root, so an open reaches the
// object judged or nothing; the root's own links are the operator's.
TEST_F(RealPlaceTable, OpensFollowNoLinkBelowTheDrivesRoot) {
    // The table pairs the same objects reached with and without a link. a.txt opens through
    // C:\home and through E:, but not through C:\alias. A link as the last name is refused even
    // for reading, and so is one in the middle, such as dir.
    const struct {
        const char* path;
        TOpenMode mode;
        bool opens;
    } cases[] = {
        {"C:\\home\\a.txt", TOpenMode::Read, true},
        {"C:\\home\\sub\\made.txt", TOpenMode::Create, true},
        {"E:\\a.txt", TOpenMode::Read, true},
        {"C:\\home\\rel", TOpenMode::Read, false},
        {"C:\\home\\rel", TOpenMode::WriteExisting, false},
        {"C:\\home\\dangling", TOpenMode::Create, false},
        {"C:\\home\\dir\\made.txt", TOpenMode::Create, false},
        {"C:\\alias\\a.txt", TOpenMode::Read, false},
    };
    for (const auto& c : cases) {
        bool opened = true;
        try {
            // The returned stream is dropped at once; it matters only whether the open threw.
            fs_.Open(c.path, c.mode);
        } catch (const EFileError&) {
            opened = false;
        }
        EXPECT_EQ(opened, c.opens) << c.path;
    }
    // Create on the dangling link would have made this file, had the link been followed.
    EXPECT_FALSE(fs::exists(folder_.Path() / "c" / "new.txt"));
    EXPECT_EQ(testing::ReadFileText((folder_.Path() / "c" / "out.txt").string()), "out");
}

// Removals and renames touch the last name itself, and as opens meet no link below the root.
TEST_F(RealPlaceTable, ChangesTouchTheNameAndFollowNoLinkBelowTheDrivesRoot) {
    const fs::path c = folder_.Path() / "c";
    testing::WriteFileText((c / "home" / "sub" / "f.txt").string(), "f");
    fs::create_directory(c / "home" / "sub" / "empty");
    // f.txt does exist behind dir, which is a link to sub, so the refusals below come from the
    // link and not from a missing file.
    EXPECT_FALSE(fs_.DeleteFile("C:\\home\\dir\\f.txt"));
    EXPECT_FALSE(fs_.RenameFile("C:\\home\\dir\\f.txt", "C:\\home\\g.txt"));
    // The link is on the target's side here; both paths of a rename are held to the rule.
    EXPECT_FALSE(fs_.RenameFile("C:\\home\\a.txt", "C:\\home\\dir\\a.txt"));
    EXPECT_FALSE(fs_.RemoveDir("C:\\home\\dir\\empty"));
    EXPECT_TRUE(fs::exists(c / "home" / "sub" / "f.txt"));
    EXPECT_TRUE(fs::exists(c / "home" / "sub" / "empty"));
    EXPECT_TRUE(fs::exists(c / "home" / "a.txt"));
    EXPECT_TRUE(fs_.RenameFile("E:\\sub\\f.txt", "E:\\g.txt")) << "the root's own link";
    EXPECT_TRUE(fs_.RemoveDir("C:\\home\\sub\\empty"));
    // The last name is a link itself: the link is removed and its target, out.txt, must stay.
    EXPECT_TRUE(fs_.DeleteFile("C:\\home\\rel"));
    // symlink_status looks at the name itself, so a link left behind would be noticed whatever it
    // points at.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "home" / "rel")));
    EXPECT_EQ(testing::ReadFileText((c / "out.txt").string()), "out") << "the link went alone";
    EXPECT_TRUE(fs_.CreateDir("C:\\home\\dir\\made")) << "MKD's path is the engine's own";
}

constexpr auto kFollow = TLinks::Follow;
constexpr auto kItself = TLinks::Ignore;
constexpr auto kNamed = TPlaceKind::Named;
constexpr auto kElsewhere = TPlaceKind::Elsewhere;
constexpr auto kNowhere = TPlaceKind::Nowhere;

// Parts that do not exist do not stop the walk: C:\home\missing\x is Named, and dangling leads to
// C:\new.txt. With kItself only the last name is spared, so dir\f still goes through dir. The
// answer uses the drive with the longest root: E:\dir\f stays on E:, but E:\rel climbs out of
// c/home and is given as C:\out.txt. A loop, or a target above the drives' roots, is Nowhere. In
// c:\HOME\DIR\F the missing F keeps the caller's case.
INSTANTIATE_TEST_SUITE_P(
    Links, RealPlaceTable,
    ::testing::Values(PlaceCase{"C:\\home\\a.txt", kFollow, kNamed, ""},
                      PlaceCase{"C:\\home\\missing\\x", kFollow, kNamed, ""},
                      PlaceCase{"C:\\home\\rel", kFollow, kElsewhere, "C:\\out.txt"},
                      PlaceCase{"C:\\home\\rel", kItself, kNamed, ""},
                      PlaceCase{"C:\\home\\abs", kFollow, kElsewhere, "C:\\out.txt"},
                      PlaceCase{"C:\\home\\chain", kFollow, kElsewhere, "C:\\out.txt"},
                      PlaceCase{"C:\\home\\dir\\f", kItself, kElsewhere, "C:\\home\\sub\\f"},
                      PlaceCase{"c:\\HOME\\DIR\\F", kItself, kElsewhere, "C:\\home\\sub\\F"},
                      PlaceCase{"C:\\home\\dir\\", kFollow, kElsewhere, "C:\\home\\sub\\"},
                      PlaceCase{"C:\\home\\dotdot\\a.txt", kFollow, kElsewhere, "C:\\home\\a.txt"},
                      PlaceCase{"C:\\home\\dangling", kFollow, kElsewhere, "C:\\new.txt"},
                      PlaceCase{"C:\\home\\tod\\x.txt", kFollow, kElsewhere, "D:\\x.txt"},
                      PlaceCase{"C:\\alias\\a.txt", kFollow, kElsewhere, "C:\\home\\a.txt"},
                      PlaceCase{"C:\\home\\loop1", kFollow, kNowhere, ""},
                      PlaceCase{"C:\\home\\loop1", kItself, kNamed, ""},
                      PlaceCase{"C:\\home\\outside\\etc", kItself, kNowhere, ""},
                      PlaceCase{"E:\\a.txt", kFollow, kNamed, ""},  // the root's own link
                      PlaceCase{"E:\\dir\\f", kItself, kElsewhere, "E:\\sub\\f"},
                      PlaceCase{"E:\\rel", kFollow, kElsewhere, "C:\\out.txt"},
                      PlaceCase{"not drive form", kFollow, kNamed, ""}),
    [](const auto& param) {
        // Test names must be unique, and paths such as C:\home\rel occur with both settings, so
        // the setting is added to the name.
        std::string name = testing::NameFromText(param.param.path);
        return name + (param.param.last == TLinks::Follow ? "_Follow" : "_Itself");
    });

}  // namespace
}  // namespace halvik
