/*
 * Checks how paths sent by an FTP client become Windows-style paths, and which ones are refused
 * with which message. Two tables drive the main tests, one for changing directory and one for
 * naming a file, and the two follow different rules for a leading separator and for "..". A
 * refusal is an FtpServerException whose text is compared exactly, so rewording a message breaks a
 * row here. The plain tests at the end cover the text helpers on their own.
 */
#include "engine/path_rules.h"

#include <gtest/gtest.h>

#include "engine/ftp_text.h"
#include "support/case_names.h"

namespace halvik {
namespace {

// With fails set, expected holds the message of the exception; otherwise it holds the resulting
// directory, which ends in a backslash in every row.
struct DirCase {
    const char* current;
    const char* newDir;    // as the change-directory step hands it over (backslashes)
    const char* expected;  // the new directory, or the exception message
    bool fails;
};

class ResolveDirectoryTest : public ::testing::TestWithParam<DirCase> {};

TEST_P(ResolveDirectoryTest, GivesDirectoryOrReason) {
    const DirCase& c = GetParam();
    if (c.fails) {
        try {
            ResolveDirectory(c.current, c.newDir);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and is reported by gtest as a failure too.
            FAIL() << "accepted " << c.newDir;
        } catch (const FtpServerException& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
    } else {
        EXPECT_EQ(ResolveDirectory(c.current, c.newDir), c.expected);
    }
}

// A bare "D:" means the root of that drive, but "c:" on the current drive keeps the current
// directory and takes the letter as typed. "D:data" is refused, being relative to another drive's
// directory. A leading backslash starts from the root, or is dropped when a drive follows, as in
// "\C:\pub". A lone ".." climbs one level and stops at the root. The colon decides the message
// too: in "a:b" it follows a single letter and reads as a drive, while in "sub:x" it is a syntax
// error.
INSTANTIATE_TEST_SUITE_P(
    Navigation, ResolveDirectoryTest,
    ::testing::Values(
        DirCase{"C:\\FTP\\U\\", "sub", "C:\\FTP\\U\\sub\\", false},
        DirCase{"C:\\FTP\\U\\", "\\pub", "C:\\pub\\", false},
        DirCase{"C:\\FTP\\U\\", "pub\\", "C:\\FTP\\U\\pub\\", false},
        DirCase{"C:\\FTP\\U\\", "..", "C:\\FTP\\", false}, DirCase{"C:\\", "..", "C:\\", false},
        DirCase{"C:\\FTP\\U\\", ".", "C:\\FTP\\U\\", false},
        DirCase{"C:\\FTP\\U\\", "", "C:\\FTP\\U\\", false},
        DirCase{"C:\\FTP\\U\\", "C:\\FTP\\U\\", "C:\\FTP\\U\\", false},
        DirCase{"C:\\FTP\\U\\", "D:", "D:\\", false},
        DirCase{"C:\\FTP\\U\\", "D:\\data", "D:\\data\\", false},
        DirCase{"C:\\FTP\\U\\", "c:", "c:\\FTP\\U\\", false},
        DirCase{"C:\\FTP\\U\\", "\\C:\\pub", "C:\\pub\\", false},
        DirCase{"C:\\FTP\\U\\", "sub\\..", "C:\\FTP\\U\\sub\\..\\", false},
        DirCase{"C:\\FTP\\U\\", "a\\b\\c", "C:\\FTP\\U\\a\\b\\c\\", false},
        DirCase{"C:\\FTP\\U\\", "D:data", "Cannot accept path not relative to current directory",
                true},
        DirCase{"C:\\FTP\\U\\", "..\\x", "Cannot accept relative path using dot notation", true},
        // A "." is the folder it stands in; ".." keeps its rule.
        DirCase{"C:\\FTP\\U\\", ".\\x", "C:\\FTP\\U\\x\\", false},
        DirCase{"C:\\FTP\\U\\", "a\\.\\b\\.", "C:\\FTP\\U\\a\\b\\", false},
        DirCase{"C:\\FTP\\U\\", "\\.\\pub", "C:\\pub\\", false},
        DirCase{"C:\\FTP\\U\\", ".\\..\\x", "Cannot accept relative path using dot notation", true},
        DirCase{"C:\\FTP\\U\\", "\\a\\..\\b", "Cannot accept relative path using dot notation",
                true},
        DirCase{"C:\\FTP\\U\\", "\\\\server\\share", "Cannot accept UNC path", true},
        DirCase{"C:\\FTP\\U\\", "sub:x", "Invalid directory name syntax", true},
        DirCase{"C:\\FTP\\U\\", "a:b", "Cannot accept path not relative to current directory",
                true},
        DirCase{"C:\\FTP\\U\\", "C:\\x:y", "Invalid directory name syntax", true}),
    [](const auto& param) {
        // Test names must be unique and, for gtest, hold only letters, digits and underscores, so
        // the raw paths cannot serve as names directly.
        return testing::NameFromTexts({param.param.current, param.param.newDir});
    });

// As in DirCase, expected is either the built path or the message of the exception, depending on
// fails.
struct FileCase {
    const char* name;
    const char* expected;
    bool fails;
};

class BuildFilePathTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(BuildFilePathTest, JoinsNameToCurrentDirectory) {
    const FileCase& c = GetParam();
    // The directory already ends in a backslash, so a relative name is appended directly and an
    // empty name gives back the directory itself.
    const char* dir = "C:\\FTP\\U\\";
    if (c.fails) {
        try {
            BuildFilePath(dir, c.name);
            FAIL() << "accepted " << c.name;
        } catch (const FtpServerException& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
    } else {
        EXPECT_EQ(BuildFilePath(dir, c.name), c.expected);
    }
}

// Unlike a change of directory, a leading slash here stays relative: "/a.txt" lands in the current
// directory. A drive equal to the current one is dropped, so "C:a.txt" does the same, whereas
// "D:a.txt" fails for want of a current directory on D. The letter comes out upper-cased,
// "d:/a.txt" giving "D:\a.txt". Segments of "." vanish, but ".." stays as written, so the result
// is not a normalised path.
INSTANTIATE_TEST_SUITE_P(Names, BuildFilePathTest,
                         ::testing::Values(FileCase{"a.txt", "C:\\FTP\\U\\a.txt", false},
                                           FileCase{"/a.txt", "C:\\FTP\\U\\a.txt", false},
                                           FileCase{"C:a.txt", "C:\\FTP\\U\\a.txt", false},
                                           FileCase{"c:a.txt", "C:\\FTP\\U\\a.txt", false},
                                           FileCase{"D:\\a.txt", "D:\\a.txt", false},
                                           FileCase{"d:/a.txt", "D:\\a.txt", false},
                                           FileCase{"/C:/pub/a", "C:\\pub\\a", false},
                                           FileCase{"", "C:\\FTP\\U\\", false},
                                           FileCase{"sub/a.txt", "C:\\FTP\\U\\sub\\a.txt", false},
                                           FileCase{"../x", "C:\\FTP\\U\\..\\x", false},
                                           FileCase{".", "C:\\FTP\\U\\", false},
                                           FileCase{"./a.txt", "C:\\FTP\\U\\a.txt", false},
                                           FileCase{"sub/./a", "C:\\FTP\\U\\sub\\a", false},
                                           FileCase{"sub/.", "C:\\FTP\\U\\sub\\", false},
                                           FileCase{".hidden", "C:\\FTP\\U\\.hidden", false},
                                           FileCase{"//srv/share/f", "\\\\srv\\share\\f", false},
                                           FileCase{"D:a.txt", "No current dir for 'D:'", true}),
                         [](const auto& param) { return testing::NameFromText(param.param.name); });

// A "." segment goes together with the separator after it, and a final one leaves the separator
// before it: "././a/." becomes "a/". Only a whole segment counts, so "...", ".x" and the "C:." in
// "C:./x" are left alone. Empty segments and the kind of separator are kept.
TEST(PathTextTest, DropDotSegments) {
    const std::pair<const char*, const char*> table[] = {
        {".", ""},          {"./x", "x"},      {"a/./b", "a/b"},   {"a\\.\\b", "a\\b"},
        {"sub/.", "sub/"},  {"/.", "/"},       {"/", "/"},         {"", ""},
        {"..", ".."},       {"./..", ".."},    {"a//b", "a//b"},   {"...", "..."},
        {".x/y.", ".x/y."}, {"././a/.", "a/"}, {"C:./x", "C:./x"}, {"a/../.", "a/../"},
    };
    for (const auto& [name, undotted] : table) {
        EXPECT_EQ(DropDotSegments(name), undotted) << name;
    }
}

// All trailing separators go, except the one that makes a root: "//" shrinks to "/" and "C:/"
// stays, since "C:" alone would mean something else.
TEST(PathTextTest, WithoutTrailingSeparators) {
    const std::pair<const char*, const char*> table[] = {
        {"dir/", "dir"}, {"dir//", "dir"}, {"a\\b\\", "a\\b"},   {"dir", "dir"}, {"/", "/"},
        {"//", "/"},     {"C:/", "C:/"},   {"C:\\x\\", "C:\\x"}, {"", ""},
    };
    for (const auto& [name, kept] : table) {
        EXPECT_EQ(WithoutTrailingSeparators(name), kept) << name;
    }
}

TEST(PathTextTest, SmallRoutines) {
    EXPECT_EQ(ToSlashes("C:\\FTP\\U\\"), "C:/FTP/U/");
    EXPECT_EQ(ToBackslashes("a/b/"), "a\\b\\");
    EXPECT_TRUE(IsUNCPath("\\\\x"));
    EXPECT_FALSE(IsUNCPath("\\x"));
    // One backslash is shorter than the prefix being looked for, so the check has to cope with a
    // missing second character.
    EXPECT_FALSE(IsUNCPath("\\"));
    EXPECT_EQ(DriveOf("C:\\x"), "C:");
    // For a UNC path the server and share together take the place of the drive; a path with
    // neither gives an empty string.
    EXPECT_EQ(DriveOf("\\\\srv\\share\\dir"), "\\\\srv\\share");
    EXPECT_EQ(DriveOf("dir"), "");
}

}  // namespace
}  // namespace halvik
