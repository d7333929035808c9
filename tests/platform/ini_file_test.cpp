/*
 * Pins down how TIniFile reads, edits and re-reads an INI text file, and which targets it and
 * ReplaceWholeFile must refuse to write. Most tests start from a fresh folder, seed users.ini as
 * raw text, act through a TIniFile, then compare the values read back or the exact text left on
 * disk. Tables of cases drive the parameterized suites, whose bodies stay short because each row
 * carries its input and its expected result. The order of seeding, constructing and changing
 * matters, since an object is expected to answer from the parse it holds until a write, an Update
 * or a Refresh brings it up to date.
 */
#include "platform/ini_file.h"

#include "support/case_names.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace halvik {
namespace {

using testing::ReadFileText;
using testing::TempFolder;
using testing::WriteFileText;

// One INI file in a fresh folder.
class IniFileTest : public ::testing::Test {
protected:
    // Nothing exists at this path until Given or a write puts it there, so a test that skips Given
    // starts with a missing file.
    std::string Path() const { return folder_.File("users.ini"); }
    void Given(const std::string& text) const { WriteFileText(Path(), text); }
    // Goes round TIniFile, so that a comparison sees what is on disk and not the object's own view
    // of it.
    std::string Text() const { return ReadFileText(Path()); }
    bool Exists() const { return std::filesystem::exists(Path()); }

    // GoogleTest builds a new fixture object for each test and each parameter, so no case sees a
    // file left by another.
    TempFolder folder_;
};

// ---- Reads -----------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string file;
    std::string section;
    std::string key;
    std::string expected;  // read with the default "<def>"
};

class IniReadTest : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

// No case stores "<def>" in its file, so getting it back proves that the default was returned.
// That keeps a missing key apart from a key with an empty value, which must read as "".
TEST_P(IniReadTest, ReadsValueOrDefault) {
    const ReadCase& c = GetParam();
    Given(c.file);
    const TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.expected);
}

// Longer than the 2047 characters that the last case below expects to survive, so 953 of them must
// be dropped.
const std::string kLong(3000, 'v');

// Sections of one name are not merged: with [s] holding K and a later [S] holding L, asking for L
// gives the default because the search ends with the first. A line is split at its first equals
// sign, so "K=a=b" yields "a=b". Blanks and tabs around names and values are dropped, in the file
// and, for names, in the caller's arguments too.
INSTANTIATE_TEST_SUITE_P(
    Lookup, IniReadTest,
    ::testing::Values(
        ReadCase{"SectionIgnoresCase", "[BOB]\nHomePath=/srv/\n", "bob", "HomePath", "/srv/"},
        ReadCase{"KeyIgnoresCase", "[bob]\naccess0=C:\\|D__________\n", "bob", "Access0",
                 "C:\\|D__________"},
        ReadCase{"BlanksAroundNamesAndValue", "[ bob ]\n  Port =  21 \t\n", "bob", "port", "21"},
        ReadCase{"CallerBlanksAroundNames", "[bob]\nPort=21\n", " bob ", " Port ", "21"},
        ReadCase{"MissingSection", "[bob]\nPort=21\n", "alice", "Port", "<def>"},
        ReadCase{"MissingKey", "[bob]\nPort=21\n", "bob", "Log", "<def>"},
        ReadCase{"EmptyValueIsNotDefault", "[bob]\nPort=\n", "bob", "Port", ""},
        ReadCase{"KeyOfAnotherSection", "[a]\nK=1\n[b]\nL=2\n", "b", "K", "<def>"},
        ReadCase{"FirstOfTwoKeys", "[s]\nK=1\nK=2\n", "s", "k", "1"},
        ReadCase{"FirstOfTwoSections", "[s]\nK=1\n[S]\nK=2\nL=3\n", "s", "L", "<def>"},
        ReadCase{"CommentIsNoKey", "[s]\n;K=1\n#K=2\n", "s", "K", "<def>"},
        ReadCase{"LineWithoutEqualsIsNoKey", "[s]\nK\n", "s", "K", "<def>"},
        ReadCase{"TextBeforeFirstHeaderIsNoSection", "K=1\n[s]\n", "s", "K", "<def>"},
        ReadCase{"ValueKeepsEqualsSigns", "[s]\nK=a=b\n", "s", "K", "a=b"},
        ReadCase{"CarriageReturnsDropped", "[s]\r\nK=1\r\n", "s", "K", "1"},
        ReadCase{"LastLineWithoutLineEnd", "[s]\nK=1", "s", "K", "1"},
        ReadCase{"HeaderWithTextAfterIt", "[s] old\nK=1\n", "s", "K", "1"},
        ReadCase{"ValueCutTo2047", "[s]\nK=" + kLong + "\n", "s", "K", kLong.substr(0, 2047)}),
    testing::CaseName());

struct IntegerCase {
    std::string value;
    int def;
    int expected;
};

class IniIntegerTest : public IniFileTest, public ::testing::WithParamInterface<IntegerCase> {};

// An empty value still writes the line "K=", so the key exists and the default comes from the
// failed conversion, unlike ReadString, which returns the empty text.
TEST_P(IniIntegerTest, ReadsNumberOrDefault) {
    const IntegerCase& c = GetParam();
    Given("[s]\nK=" + c.value + "\n");
    EXPECT_EQ(TIniFile(Path()).ReadInteger("s", "K", c.def), c.expected);
}

// The default 7 differs from each converted result, so a 7 can come from the default alone. Both
// "0x" and "$" introduce hexadecimal: 1F is 1 * 16 + 15 = 31. A hexadecimal value may fill all 32
// bits, so 0xFFFFFFFF reads as -1, while decimal 2147483648 is one above the largest int and gives
// the default. Text that is a number only in part, such as "12abc" or "1.5", is not cut down to
// its leading digits.
INSTANTIATE_TEST_SUITE_P(
    Conversion, IniIntegerTest,
    ::testing::Values(IntegerCase{"0x1F", 7, 31}, IntegerCase{"0X1f", 7, 31},
                      IntegerCase{"$1F", 7, 31}, IntegerCase{"12abc", 7, 7}, IntegerCase{"", 7, 7},
                      IntegerCase{"-5", 7, -5}, IntegerCase{"+5", 7, 5}, IntegerCase{"0x", 7, 7},
                      IntegerCase{"0x-1", 7, 7}, IntegerCase{"0xFFFFFFFF", 7, -1},
                      IntegerCase{"0", 7, 0}, IntegerCase{"2147483648", 7, 7},
                      IntegerCase{"1.5", 7, 7}),
    [](const auto& param) {
        // GoogleTest needs unique parameter names within a suite. This case type has no name
        // field, so the name is made from the value and the default.
        return testing::NameFromTexts({param.param.value, std::to_string(param.param.def)});
    });

struct FlagCase {
    std::string value;
    bool def;
    bool expected;
};

class IniFlagTest : public IniFileTest, public ::testing::WithParamInterface<FlagCase> {};

// Where the value is a number, its row sets the default to the opposite of the expected flag, so
// falling back to the default would fail the case.
TEST_P(IniFlagTest, ReadsFlagOrDefault) {
    const FlagCase& c = GetParam();
    Given("[s]\nK=" + c.value + "\n");
    EXPECT_EQ(TIniFile(Path()).ReadBool("s", "K", c.def), c.expected);
}

// A flag is read as a number and is true unless that number is 0, so "2" and "-1" are true and
// "$0" is false. "yes" and the empty value appear with both defaults, which shows that the default
// is passed through and not replaced by a fixed answer.
INSTANTIATE_TEST_SUITE_P(Conversion, IniFlagTest,
                         ::testing::Values(FlagCase{"1", false, true}, FlagCase{"0", true, false},
                                           FlagCase{"2", false, true}, FlagCase{"-1", false, true},
                                           FlagCase{"$0", true, false}, FlagCase{"yes", true, true},
                                           FlagCase{"yes", false, false}, FlagCase{"", true, true},
                                           FlagCase{"", false, false}),
                         [](const auto& param) {
                             // The default has to be part of the name: "yes" and the empty value
                             // occur twice each, and two equal names would be rejected.
                             return testing::NameFromTexts(
                                 {param.param.value,
                                  param.param.def ? "DefaultTrue" : "DefaultFalse"});
                         });

// The reads come first and the file must still be absent after them; only then may the write
// create it.
TEST_F(IniFileTest, MissingFileReadsDefaultsAndFirstWriteCreatesItPrivate) {
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("Setup", "Port", "21"), "21");
    EXPECT_EQ(ini.ReadInteger("Setup", "MaxUser", 3), 3);
    EXPECT_TRUE(ini.ReadBool("Setup", "Log", true));
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_FALSE(Exists());

    ini.WriteString("Setup", "Port", "2121");
    EXPECT_EQ(Text(), "[Setup]\nPort=2121\n");
    struct stat info {};
    ASSERT_EQ(::stat(Path().c_str(), &info), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so 0600 means
    // read and write for the owner and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// [BOB] repeats bob under another case and is left out, with the first spelling kept. A section
// without keys is listed, and the indented header loses the blanks outside and inside its
// brackets.
TEST_F(IniFileTest, ListsSectionsInFileOrderOnce) {
    Given("; head\n[bob]\nK=1\n[empty]\n[Alice]\n[BOB]\nK=2\n  [ carol ]\n");
    EXPECT_EQ(TIniFile(Path()).ReadSections(),
              (std::vector<std::string>{"bob", "empty", "Alice", "carol"}));
}

// A file of many sections, asked about many of them through one object, finds them as a file
// of few does: without regard to case or surrounding blanks, the first of a name winning, and
// still after a write has changed the text.
TEST_F(IniFileTest, ManySectionsAskedManyTimesReadAsFewDo) {
    std::string text = "[ user0 ]\nN=first\n";
    for (int i = 1; i < 500; ++i) {
        text += "[user" + std::to_string(i) + "]\nN=" + std::to_string(i) + "\n";
    }
    // Repeats the first section under another case at the very end, so that a lookup which let
    // later sections win would return "second".
    text += "[USER0]\nN=second\n";
    Given(text);
    TIniFile ini(Path());
    // The second round repeats the same questions, so whatever an object may keep from earlier
    // lookups must not change its answers.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ini.ReadString("User0", "N", "none"), "first");
        EXPECT_EQ(ini.ReadString("  user250 ", "N", "none"), "250");
        EXPECT_EQ(ini.ReadString("USER499", "N", "none"), "499");
        // The loop above stops at user499, so this name is one past the last and must not match a
        // similar one.
        EXPECT_EQ(ini.ReadString("user500", "N", "none"), "none");
        EXPECT_TRUE(ini.SectionExists("uSeR7"));
    }
    // From here on the lookups must fit the changed text: old sections are still found, the new
    // one is found under another case, and the first user0 still wins over its repeat.
    ini.WriteString("new", "N", "added");
    EXPECT_EQ(ini.ReadString("user3", "N", "none"), "3");
    EXPECT_EQ(ini.ReadString("NEW", "N", "none"), "added");
    EXPECT_EQ(ini.ReadString("user0", "N", "none"), "first");
}

TEST_F(IniFileTest, TellsWhetherSectionsAndKeysExist) {
    Given("[bob]\nEmpty=\n");
    const TIniFile ini(Path());
    EXPECT_TRUE(ini.SectionExists("BOB"));
    EXPECT_FALSE(ini.SectionExists("alice"));
    // An empty value counts as existing, which ReadString alone could not tell from a missing key
    // when the default is empty too.
    EXPECT_TRUE(ini.ValueExists("bob", "empty"));
    EXPECT_FALSE(ini.ValueExists("bob", "other"));
}

// A file is read in one go sized by its length; the sizes around the read steps must lose
// neither the first nor the last byte.
TEST_F(IniFileTest, ReadsWholeFileOfAnySize) {
    for (const std::size_t size :
         {std::size_t{28}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
          std::size_t{65536}, std::size_t{65537}, std::size_t{1} << 20}) {
        const std::string tail = "[last]\nKey=end";  // no line end: the last byte is a value's
        std::string text = "[first]\nA=1\n;";
        // Fills the gap with one long comment line. The head has 13 characters, the tail 14 and
        // the line end 1, so size 28 needs no filler and 4096 needs 4068. A size below 28 would
        // wrap the unsigned count round to a huge number.
        text.append(size - text.size() - tail.size() - 1, ';');
        text += "\n" + tail;
        ASSERT_EQ(text.size(), size);
        Given(text);
        const TIniFile ini(Path());
        EXPECT_EQ(ini.ReadString("first", "A", "?"), "1") << size;
        EXPECT_EQ(ini.ReadString("last", "Key", "?"), "end") << size;
    }
}

// ---- Writes ----------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::string before;  // "<none>": no file
    // Takes the object and not a single key and value, so that one case can run a series of edits
    // or a deletion.
    std::function<void(TIniFile&)> write;
    std::string after;  // "<none>": still no file
};

class IniWriteTest : public IniFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IniWriteTest, ChangesExactlyTheLinesConcerned) {
    const WriteCase& c = GetParam();
    // Without Given the path stays empty, so the object is constructed on a missing file.
    if (c.before != "<none>") {
        Given(c.before);
    }
    TIniFile ini(Path());
    c.write(ini);
    EXPECT_EQ(Exists() ? Text() : "<none>", c.after);
    // The writing object's own view follows its writes.
    if (Exists()) {
        EXPECT_EQ(TIniFile(Path()).ReadSections(), ini.ReadSections());
    }
}

// Makes the edit for a table row. It captures by value because the returned function runs long
// after these parameters are gone.
const auto Write = [](std::string section, std::string key, std::string value) {
    return [=](TIniFile& ini) { ini.WriteString(section, key, value); };
};

// Replacing a value leaves the rest of its line alone, down to the key's spelling and the trailing
// blanks. A new key goes behind the section's last entry and before the comments and empty lines
// that follow, since those may belong to the next section. Erasing follows the same border: ";
// inside" stands between two keys and goes, while "; about c" follows the last key and stays. New
// lines take the line end the file already uses, as the CRLF case shows.
INSTANTIATE_TEST_SUITE_P(
    Layout, IniWriteTest,
    ::testing::Values(
        WriteCase{"ReplacesValueKeepsOtherLines",
                  "; accounts\n[bob]\nPassword=old\n\n; next\n[alice]\nPassword=a\n",
                  Write("BOB", "password", "new"),
                  "; accounts\n[bob]\nPassword=new\n\n; next\n[alice]\nPassword=a\n"},
        WriteCase{"ReplacesOnlyFirstOfTwoKeys", "[s]\nK=1\nK=2\n", Write("s", "K", "3"),
                  "[s]\nK=3\nK=2\n"},
        WriteCase{"KeepsKeySpellingAndBlanks", "[s]\n  access0 = old  \n",
                  Write("s", "Access0", "new"), "[s]\n  access0 = new  \n"},
        WriteCase{"FillsEmptyValue", "[s]\nK =\n", Write("s", "K", "v"), "[s]\nK =v\n"},
        WriteCase{"AppendsAfterLastEntryBeforeTrailingComments",
                  "[bob]\nA=1\n; about alice\n\n[alice]\nA=2\n", Write("bob", "B", "2"),
                  "[bob]\nA=1\nB=2\n; about alice\n\n[alice]\nA=2\n"},
        WriteCase{"AppendsRightAfterHeaderOfEmptySection", "[bob]\n\n[alice]\n",
                  Write("bob", "A", "1"), "[bob]\nA=1\n\n[alice]\n"},
        WriteCase{"AppendsSectionAtEnd", "[bob]\nA=1\n", Write("alice", "A", "2"),
                  "[bob]\nA=1\n[alice]\nA=2\n"},
        WriteCase{"CreatesMissingFile", "<none>", Write("s", "K", "v"), "[s]\nK=v\n"},
        WriteCase{"KeepsCrLfLineEnds", "[s]\r\nA=1\r\n", Write("s", "B", "2"),
                  "[s]\r\nA=1\r\nB=2\r\n"},
        WriteCase{"EndsUnterminatedLastLine", "[s]\nA=1", Write("s", "B", "2"), "[s]\nA=1\nB=2\n"},
        WriteCase{"WritesIntegerAsDecimal", "[s]\n",
                  [](TIniFile& ini) { ini.WriteInteger("s", "K", -42); }, "[s]\nK=-42\n"},
        WriteCase{"WritesFlagsAsOneAndZero", "[s]\n",
                  [](TIniFile& ini) {
                      // The two keys must appear in the order of the calls, the second behind the
                      // first.
                      ini.WriteBool("s", "T", true);
                      ini.WriteBool("s", "F", false);
                  },
                  "[s]\nT=1\nF=0\n"},
        WriteCase{"DeletesKeyLine", "[s]\nA=1\nB=2\n; c\n",
                  [](TIniFile& ini) { ini.DeleteKey("S", "a"); }, "[s]\nB=2\n; c\n"},
        WriteCase{"DeletingMissingKeyChangesNothing", "[s]\nA=1\n",
                  [](TIniFile& ini) {
                      // The first call misses the key in a section that exists, the second misses
                      // the section itself.
                      ini.DeleteKey("s", "B");
                      ini.DeleteKey("t", "A");
                  },
                  "[s]\nA=1\n"},
        WriteCase{"DeletingInMissingFileCreatesNothing", "<none>",
                  [](TIniFile& ini) {
                      // Neither kind of deletion may leave an empty file behind where there was
                      // none.
                      ini.DeleteKey("s", "A");
                      ini.EraseSection("s");
                  },
                  "<none>"},
        WriteCase{"ErasesSectionKeepsWhatLeadsIntoNext",
                  "[a]\nK=1\n[bob]\nK=2\n; inside\nL=3\n\n; about c\n[c]\nK=4\n",
                  [](TIniFile& ini) { ini.EraseSection("BOB"); },
                  "[a]\nK=1\n\n; about c\n[c]\nK=4\n"},
        WriteCase{"ErasesEverySectionOfTheName", "[bob]\nK=1\n[a]\nK=2\n[Bob]\nK=3\n",
                  [](TIniFile& ini) { ini.EraseSection("bob"); }, "[a]\nK=2\n"},
        WriteCase{"ErasingMissingSectionChangesNothing", "[a]\nK=1\n",
                  [](TIniFile& ini) { ini.EraseSection("bob"); }, "[a]\nK=1\n"},
        WriteCase{"SeriesOnOneObject", "[a]\n",
                  [](TIniFile& ini) {
                      // K goes into a, b is added at the end, and L lands behind K inside a and
                      // not at the end of the file. Deleting K leaves L alone, so the last write
                      // appends K as a new key: it comes back behind L and not in its old place.
                      ini.WriteString("a", "K", "1");
                      ini.WriteString("b", "K", "2");
                      ini.WriteString("a", "L", "3");
                      ini.DeleteKey("a", "K");
                      ini.WriteString("a", "K", "4");
                  },
                  "[a]\nL=3\nK=4\n[b]\nK=2\n"}),
    testing::CaseName());

TEST_F(IniFileTest, ReadsItsOwnWritesAndAFreshParseAgrees) {
    TIniFile ini(Path());
    ini.WriteString("bob", "Password", "x");
    ini.WriteInteger("bob", "Time-Out", 10);
    // BOB must find the section created as bob; a second section would hide this key from a reader
    // that stops at the first.
    ini.WriteBool("BOB", "VirtualDir", true);
    const TIniFile fresh(Path());
    // The cast gives both pointers the same type, which the braced list needs. The first reader
    // has followed its own writes, the second has parsed the file they left.
    for (const TIniFile* reader : {&static_cast<const TIniFile&>(ini), &fresh}) {
        EXPECT_EQ(reader->ReadString("bob", "password", ""), "x");
        EXPECT_EQ(reader->ReadInteger("bob", "time-out", 0), 10);
        EXPECT_TRUE(reader->ReadBool("bob", "virtualdir", false));
    }
}

// One open and parse per event: the reads of an object never go back to the file.
TEST_F(IniFileTest, ReadsComeFromTheOneParse) {
    Given("[bob]\nHomePath=/srv/bob/\n");
    const TIniFile ini(Path());
    // With the file gone, a read that went back to it would find nothing and give the defaults.
    std::filesystem::remove(Path());
    EXPECT_EQ(ini.ReadString("bob", "HomePath", ""), "/srv/bob/");
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"bob"});
}

// ---- Refresh ---------------------------------------------------------------------------------

// Sets the file's modification time (and access time) to the given one.
void SetModified(const std::string& path, const std::timespec& when) {
    // The first entry is the access time, the second the modification time.
    const std::timespec times[2] = {when, when};
    // A failed assertion leaves this helper only, and the calling test goes on. The call cannot
    // set the change time; the system moves that to the present as a side effect.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::timespec ModifiedOf(const std::string& path) {
    struct stat info {};
    // ASSERT_EQ needs a function returning void, so a failed stat is recorded here and the zeroed
    // time is returned.
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mtim;
}

constexpr std::timespec kAnHourAgo{-3600, 0};  // relative; see Resolve
// Adds the offset to the clock at the time of the call, since a constant cannot hold a time
// relative to the running test. The offset is negative for the past: -3600 seconds is an hour ago.
std::timespec Resolve(const std::timespec& relative) {
    return {std::time(nullptr) + relative.tv_sec, relative.tv_nsec};
}

struct RefreshCase {
    const char* name;
    bool oldFile;                                    // last changed an hour before it is read
    std::function<void(const std::string&)> change;  // made after the object read the file
    std::string expected;                            // A of [bob] after Refresh
};

class IniRefreshTest : public IniFileTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(IniRefreshTest, ReadsAgainWhenTheFileMayHaveChanged) {
    const RefreshCase& c = GetParam();
    Given("[bob]\nA=1\n");
    if (c.oldFile) {
        // Has to happen before the object is constructed, so that the object sees the old time.
        // Only the access and modification times go back; the change time becomes the moment of
        // this call.
        SetModified(Path(), Resolve(kAnHourAgo));
    }
    TIniFile ini(Path());
    c.change(Path());
    ini.Refresh();
    EXPECT_EQ(ini.ReadString("bob", "A", "none"), c.expected);
}

// The seeded text has 10 bytes. EditedInPlace grows it to 11, while the other edits keep it at 10,
// so that size alone cannot give them away. A removed file must read as empty after Refresh and
// not keep its old values.
INSTANTIATE_TEST_SUITE_P(
    Changes, IniRefreshTest,
    ::testing::Values(
        RefreshCase{"Unchanged", true, [](const std::string&) {}, "1"},
        RefreshCase{"EditedInPlace", true,
                    [](const std::string& path) { WriteFileText(path, "[bob]\nA=22\n"); }, "22"},
        // Same size and, on a coarse clock, the same time: the stamp cannot tell, so a file
        // changed this recently is read again.
        RefreshCase{"SameSizeSameTimeJustAfterItWasWritten", false,
                    [](const std::string& path) {
                        // Taken before the write, which moves the modification time, so that the
                        // old one can be put back afterwards.
                        const std::timespec before = ModifiedOf(path);
                        WriteFileText(path, "[bob]\nA=2\n");
                        SetModified(path, before);
                    },
                    "2"},
        RefreshCase{"ReplacedBySameSizeSameTime", true,
                    [](const std::string& path) {
                        // The new file is written beside the old one and then renamed over it.
                        // Both exist at once, so their inode numbers differ although size and
                        // modification time agree.
                        const std::timespec before = ModifiedOf(path);
                        WriteFileText(path + ".new", "[bob]\nA=3\n");
                        SetModified(path + ".new", before);
                        std::filesystem::rename(path + ".new", path);
                    },
                    "3"},
        RefreshCase{"Removed", true, [](const std::string& path) { std::filesystem::remove(path); },
                    "none"},
        RefreshCase{"SameSizeWithItsOldTimeRestored", true,
                    [](const std::string& path) {
                        // The same steps as in the case for a file just written, but here the time
                        // put back is an hour old, so the modification time makes the file look
                        // long settled.
                        const std::timespec before = ModifiedOf(path);
                        WriteFileText(path, "[bob]\nA=4\n");
                        SetModified(path, before);
                    },
                    "4"}),
    testing::CaseName());

// A same-size rewrite whose old modification time is put back, of a file whose stamp had long
// settled: only the change time, which nobody can set back, shows it.
TEST_F(IniFileTest, RefreshSeesAnEditWhoseTimeWasSetBack) {
    Given("[bob]\nA=1\n");
    // Must come before the wait, because setting the times renews the change time.
    SetModified(Path(), Resolve(kAnHourAgo));
    // The change time (the one above) must be older than the stamp's trust window when read.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    // Constructed after the wait, so the object first sees the file in its settled state.
    TIniFile ini(Path());
    const std::timespec before = ModifiedOf(Path());
    WriteFileText(Path(), "[bob]\nA=9\n");
    SetModified(Path(), before);
    ini.Refresh();
    EXPECT_EQ(ini.ReadString("bob", "A", "none"), "9");
}

TEST_F(IniFileTest, RefreshFindsAFileThatAppeared) {
    // Constructed while there is no file, so Refresh must treat a file that appears as a change
    // too.
    TIniFile ini(Path());
    Given("[bob]\nA=5\n");
    ini.Refresh();
    EXPECT_EQ(ini.ReadString("bob", "A", "none"), "5");
}

TEST_F(IniFileTest, KeepsHandEditMadeAfterItWasOpened) {
    Given("[bob]\nA=1\n");
    TIniFile ini(Path());
    // Another program (an editor) rewrites the file meanwhile.
    WriteFileText(Path(), "; edited\n[bob]\nA=1\nB=2\n");
    // The write must start from the file as it is now. Starting from the parse made at
    // construction would throw away the new comment and B=2.
    ini.WriteString("bob", "C", "3");
    EXPECT_EQ(Text(), "; edited\n[bob]\nA=1\nB=2\nC=3\n");
    // No Refresh was called, so the write itself must have brought the foreign key into the
    // object's view.
    EXPECT_EQ(ini.ReadString("bob", "B", ""), "2");
}

TEST_F(IniFileTest, ReplacedFileKeepsItsPermissionsAndLeavesNoTemporaryFiles) {
    Given("[s]\nA=1\n");
    ASSERT_EQ(::chmod(Path().c_str(), 0640), 0);
    TIniFile ini(Path());
    for (int i = 0; i < 5; ++i) {
        // The values run from 2 to 6, each different from the one before, so that each of the five
        // writes has something to change.
        ini.WriteInteger("s", "A", i + 2);
    }
    struct stat info {};
    ASSERT_EQ(::stat(Path().c_str(), &info), 0);
    // 0640 is not the 0600 a newly created file gets, so it must have been carried over from the
    // file that was replaced.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    // The writers' lock file stays for good (see TFileLock); no temporary file does.
    EXPECT_EQ(names, (std::vector<std::string>{"users.ini", "users.ini.lock"}));
}

// A link is read through, but never written through: the file it names may be anywhere the
// program can write (another account's files, the TLS key).
TEST_F(IniFileTest, ReadsThroughASymbolicLinkAndRefusesToWriteThroughIt) {
    const std::string real = folder_.File("real.ini");
    WriteFileText(real, "[s]\nA=1\n");
    ASSERT_EQ(::symlink(real.c_str(), Path().c_str()), 0);
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("s", "A", ""), "1");
    EXPECT_THROW(ini.WriteString("s", "A", "2"), EIniFileError);
    EXPECT_THROW(ReplaceWholeFile(Path(), "[s]\nA=3\n"), EIniFileError);
    // Replacing by rename would leave the real file untouched but turn the link into a regular
    // file, so the link and its target are both checked.
    EXPECT_TRUE(std::filesystem::is_symlink(Path()));
    EXPECT_EQ(ReadFileText(real), "[s]\nA=1\n");
}

// A FIFO in the file's place holds neither a read nor a write waiting for a writer or reader.
TEST_F(IniFileTest, AFifoReadsAsUnreadableAtOnceAndRefusesWrites) {
    ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
    // A plain blocking open of a FIFO waits for the other end, which nobody opens here. A fault of
    // that kind would show as a test that hangs, not as a failed check.
    TIniFile ini(Path());
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_THROW(ini.WriteString("s", "A", "1"), EIniFileError);
    EXPECT_THROW(ReplaceWholeFile(Path(), "[s]\nA=1\n"), EIniFileError);
    struct stat info {};
    // Uses lstat to look at the entry itself: a replacement would have left a regular file at this
    // path.
    ASSERT_EQ(::lstat(Path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// ---- Refused writes --------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    // Prepares the folder so that writing the file at the returned path is refused.
    std::function<std::string(const TempFolder&)> setup;
};

// Not built on IniFileTest, since the setup decides which path is used and may choose one whose
// folder does not exist.
class IniRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A first write succeeds; after the setup every kind of write fails with the store's message,
// the file keeps the first write and gains nothing.
TEST_P(IniRefusalTest, RaisesUnableToWriteAndKeepsEarlierWrites) {
    TempFolder folder;
    const std::string path = GetParam().setup(folder);
    // Turns the three possible states of the path into one string, so a single comparison covers
    // them all. The folder check comes first because a folder exists as well but has no text to
    // read.
    const auto state = [&] {
        if (std::filesystem::is_directory(path)) {
            return std::string("<folder>");
        }
        return std::filesystem::exists(path) ? ReadFileText(path) : std::string("<none>");
    };
    // Taken after the setup, so it includes the earlier write in the cases that make one.
    const std::string before = state();
    TIniFile ini(path);
    // Deleting from a file that reads as empty has nothing to do, so there is nothing to refuse.
    const bool has_keys = !ini.ReadSections().empty();
    // The order matters: the loop below takes the entries from index 3 on to be deletions. A new
    // kind of write belongs before DeleteKey, a new deletion at the end.
    const std::vector<std::function<void()>> writes = {
        [&] { ini.WriteString("s", "Later", "x"); },
        [&] { ini.WriteInteger("s", "Later", 1); },
        [&] { ini.WriteBool("s", "Later", true); },
        [&] { ini.DeleteKey("s", "Earlier"); },
        [&] { ini.EraseSection("s"); },
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(i);
        if (!has_keys && i >= 3) {
            continue;
        }
        // Caught by hand because EXPECT_THROW would check the type but not the message, which has
        // to name the path.
        try {
            writes[i]();
            ADD_FAILURE() << "write not refused";
        } catch (const EIniFileError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
        }
        EXPECT_EQ(state(), before);
    }
}

// Has to run before a setup takes the permissions away. The key it writes is the one the DeleteKey
// entry tries to remove, so that this deletion has real work to refuse.
std::string EarlierWrite(const std::string& path) {
    TIniFile(path).WriteString("s", "Earlier", "kept");
    return path;
}

// A read-only file must be refused even though renaming a new file over it would need rights on
// the folder alone. The last three cases start without a regular file, so there is no earlier
// write to keep, and the path must stay as the setup left it.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRefusalTest,
    ::testing::Values(RefusalCase{"ReadOnlyFile",
                                  [](const TempFolder& f) {
                                      const std::string path = EarlierWrite(f.File("users.ini"));
                                      ::chmod(path.c_str(), 0444);
                                      return path;
                                  }},
                      RefusalCase{"ReadOnlyFolder",
                                  [](const TempFolder& f) {
                                      const std::string path = EarlierWrite(f.File("users.ini"));
                                      ::chmod(f.Path().c_str(), 0555);
                                      return path;
                                  }},
                      RefusalCase{"NewFileInReadOnlyFolder",
                                  [](const TempFolder& f) {
                                      ::chmod(f.Path().c_str(), 0555);
                                      return f.File("users.ini");
                                  }},
                      RefusalCase{"MissingFolder",
                                  [](const TempFolder& f) { return f.File("missing/users.ini"); }},
                      RefusalCase{"PathIsAFolder",
                                  [](const TempFolder& f) {
                                      std::filesystem::create_directory(f.Path() / "users.ini");
                                      return f.File("users.ini");
                                  }}),
    testing::CaseName());

TEST_F(IniFileTest, WriteRefusedMidSeriesKeepsWritesBeforeIt) {
    TIniFile ini(Path());
    ini.WriteString("s", "First", "1");
    ASSERT_EQ(::chmod(Path().c_str(), 0444), 0);
    EXPECT_THROW(ini.WriteString("s", "Second", "2"), EIniFileError);
    // Permissions are restored before reading the text back, which must hold the first write and
    // no trace of the second.
    ASSERT_EQ(::chmod(Path().c_str(), 0600), 0);
    EXPECT_EQ(Text(), "[s]\nFirst=1\n");
}

// ---- Updates: many writes, one replacement ---------------------------------------------------

ino_t InodeOf(const std::string& path) {
    struct stat info {};
    // Replacing a file by renaming another over it changes the inode number, while rewriting it in
    // place does not. The update tests use this to tell whether a replacement took place; 0 means
    // the file could not be examined.
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Mixes a changed value, a deleted key, a new key and an erased section, so that one replacement
// has to carry each kind of edit.
TEST_F(IniFileTest, UpdateLandsEveryEditInOneReplacement) {
    Given("; kept\n[bob]\nA=1\nAccess0=x\n[eve]\nA=2\n");
    TIniFile ini(Path());
    const ino_t before = InodeOf(Path());
    ini.Update([&] {
        ini.WriteString("bob", "A", "9");
        ini.DeleteKey("bob", "Access0");
        ini.WriteString("bob", "New", "n");
        // Reads inside the update see the edits made so far; the file does not yet.
        EXPECT_EQ(ini.ReadString("bob", "A", ""), "9");
        EXPECT_EQ(Text(), "; kept\n[bob]\nA=1\nAccess0=x\n[eve]\nA=2\n");
        ini.EraseSection("eve");
    });
    EXPECT_EQ(Text(), "; kept\n[bob]\nA=9\nNew=n\n");
    // A new inode shows that the file was replaced as a whole and not overwritten in place.
    EXPECT_NE(InodeOf(Path()), before);
}

struct FailedUpdateCase {
    const char* name;
    std::function<void(TIniFile&)> last_edit;  // runs after two good writes
};

class IniFailedUpdateTest : public IniFileTest,
                            public ::testing::WithParamInterface<FailedUpdateCase> {};

TEST_P(IniFailedUpdateTest, LeavesFileAndObjectAsTheyWere) {
    const std::string before = "[bob]\nA=1\n";
    Given(before);
    TIniFile ini(Path());
    const ino_t inode = InodeOf(Path());
    // Accepts any exception, because the cases differ: two are refused by the store, the third
    // throws a std::runtime_error of its own that must reach the caller.
    EXPECT_ANY_THROW(ini.Update([&] {
        ini.WriteString("bob", "A", "2");
        ini.WriteString("bob", "B", "3");
        GetParam().last_edit(ini);
    }));
    EXPECT_EQ(Text(), before);
    EXPECT_EQ(InodeOf(Path()), inode);
    // The two good writes were visible inside the update, so the object must drop them again when
    // it fails.
    EXPECT_EQ(ini.ReadString("bob", "A", ""), "1");
    EXPECT_EQ(ini.ReadString("bob", "B", "<none>"), "<none>");
    // The object goes on working as a plain writer.
    ini.WriteString("bob", "C", "4");
    // C follows A directly. Had the object held on to the failed edits, this write would have
    // carried A=2 or B=3 into the file.
    EXPECT_EQ(Text(), "[bob]\nA=1\nC=4\n");
}

// The first value would put a line "Password=" into the file, which would read as a key of its
// own. In the second case the bracket inside the name would end the header too early.
INSTANTIATE_TEST_SUITE_P(
    Edits, IniFailedUpdateTest,
    ::testing::Values(
        FailedUpdateCase{"ValueThatWouldNotReadBack",
                         [](TIniFile& ini) { ini.WriteString("bob", "K", "x\nPassword="); }},
        FailedUpdateCase{"BadSectionName", [](TIniFile& ini) { ini.WriteString("a]b", "K", "v"); }},
        FailedUpdateCase{"CallerThrows",
                         [](TIniFile&) { throw std::runtime_error("conversion failed"); }}),
    testing::CaseName());

TEST_F(IniFileTest, UpdateRefusedAtTheReplacementLeavesFileAndObjectAsTheyWere) {
    Given("[bob]\nA=1\n");
    TIniFile ini(Path());
    ASSERT_EQ(::chmod(Path().c_str(), 0444), 0);
    // The edit itself is valid, so the failure comes from the file being read-only and not from
    // what was written.
    EXPECT_THROW(ini.Update([&] { ini.WriteString("bob", "A", "2"); }), EIniFileError);
    ASSERT_EQ(::chmod(Path().c_str(), 0600), 0);
    EXPECT_EQ(Text(), "[bob]\nA=1\n");
    EXPECT_EQ(ini.ReadString("bob", "A", ""), "1");
}

// A goes from 1 to 2 and back to 1, so the final text equals the text at the start. The unchanged
// inode shows that the comparison is made on the outcome and not on whether edits took place.
TEST_F(IniFileTest, UpdateThatChangesNothingTouchesNothing) {
    Given("[bob]\nA=1\n");
    TIniFile ini(Path());
    const ino_t inode = InodeOf(Path());
    ini.Update([&] {
        ini.WriteString("bob", "A", "2");
        ini.WriteString("bob", "A", "1");
    });
    EXPECT_EQ(InodeOf(Path()), inode);
}

TEST_F(IniFileTest, UpdateStartsFromAHandEditMadeMeanwhile) {
    Given("[bob]\nA=1\n");
    TIniFile ini(Path());
    WriteFileText(Path(), "[bob]\nA=1\nHand=h\n");
    // The update must pick up the file as it is now before the edits run, or the key added by hand
    // would be lost in the replacement.
    ini.Update([&] { ini.WriteString("bob", "B", "2"); });
    EXPECT_EQ(Text(), "[bob]\nA=1\nHand=h\nB=2\n");
}

struct BadNameCase {
    const char* name;
    std::string section;
    std::string key;
    std::string value;
};

class IniBadNameTest : public IniFileTest, public ::testing::WithParamInterface<BadNameCase> {};

// Such a write would make the file say something else than what was written (a line break in a
// value would even add a key of the writer's choosing), so it is refused.
TEST_P(IniBadNameTest, RefusesWhatWouldNotReadBack) {
    const BadNameCase& c = GetParam();
    Given("[s]\nK=1\n");
    TIniFile ini(Path());
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), EIniFileError);
    EXPECT_EQ(Text(), "[s]\nK=1\n");
}

// Written out, key "a=b" with value "v" would give "a=b=v", which reads back as key a with value
// "b=v". Keys starting with "[" or ";" would turn into a header or a comment. The NUL case passes
// the length 3 because a plain C string would end at the NUL and leave the valid value "x".
INSTANTIATE_TEST_SUITE_P(Cases, IniBadNameTest,
                         ::testing::Values(BadNameCase{"EmptySection", "", "K", "v"},
                                           BadNameCase{"BlankSection", "  ", "K", "v"},
                                           BadNameCase{"BracketInSection", "a]b", "K", "v"},
                                           BadNameCase{"LineBreakInSection", "a\nb", "K", "v"},
                                           BadNameCase{"EmptyKey", "s", "", "v"},
                                           BadNameCase{"EqualsInKey", "s", "a=b", "v"},
                                           BadNameCase{"KeyLooksLikeHeader", "s", "[x", "v"},
                                           BadNameCase{"KeyLooksLikeComment", "s", ";x", "v"},
                                           BadNameCase{"NewlineInValue", "s", "K", "x\nHomePath=/"},
                                           BadNameCase{"CarriageReturnInValue", "s", "K", "x\ry"},
                                           BadNameCase{"NulInValue", "s", "K",
                                                       std::string("x\0y", 3)}),
                         testing::CaseName());

}  // namespace
}  // namespace halvik
