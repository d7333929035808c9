/*
 * Checks the text of transfer log lines and the handling of the file they go to. The formatting
 * functions are judged by tables of input and exact output. The file tests open a log in a
 * temporary folder, write records and compare the file with what the formatter gives for the same
 * records, so the wording of a line is pinned by the formatting tests alone. Failures come back in
 * two ways: Open throws std::runtime_error, while Write and OpenError return the message, empty
 * when all went well.
 */
#include "console/transfer_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/temp_folder.h"
#include "date_time.h"

namespace halvik {
namespace {

using test::DateTimeOf;
using testing::ReadFileText;
using testing::TempFolder;

// TDateTime counts in days, so a second is 1/86400 of one; start + 2 * kSecond lies two seconds
// after start.
constexpr double kSecond = 1.0 / 86400.0;

// The day of the month is padded with a blank to two places: 2 May gives "May  2", 31 December
// "Dec 31". Before day zero the value is negative, and the time of day must still come out
// forward, as 08:30:00.
TEST(XferlogTest, TimeIsCtimesForm) {
    const struct {
        TDateTime when;
        const char* text;
    } cases[] = {
        {DateTimeOf(2024, 5, 2, 14, 5, 9), "Thu May  2 14:05:09 2024"},
        {DateTimeOf(2024, 12, 31, 23, 59, 59), "Tue Dec 31 23:59:59 2024"},
        {DateTimeOf(2000, 2, 29, 0, 0, 0), "Tue Feb 29 00:00:00 2000"},
        {DateTimeOf(1899, 12, 30, 12, 0, 0), "Sat Dec 30 12:00:00 1899"},  // day zero
        {DateTimeOf(1899, 12, 25, 8, 30, 0), "Mon Dec 25 08:30:00 1899"},  // before it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XferlogTime(DecodeDateTime(c.when)), c.text);
    }
}

// A fraction is not simply cut off (2.6 s gives 3), and the result never falls below 1 here: equal
// times, 0.4 s and an end five seconds before the start all give 1.
TEST(XferlogTest, SecondsAreWholeAndAtLeastOne) {
    const TDateTime start = DateTimeOf(2024, 5, 1, 23, 59, 50);
    const struct {
        TDateTime end;
        std::int64_t seconds;
    } cases[] = {
        {start, 1},
        {start + 0.4 * kSecond, 1},
        {start + 2 * kSecond, 2},
        {start + 2.6 * kSecond, 3},
        {DateTimeOf(2024, 5, 2, 0, 0, 10), 20},        // across midnight
        {DateTimeOf(2024, 5, 3, 23, 59, 50), 172800},  // two days
        {start - 5 * kSecond, 1},                      // the clock was set back meanwhile
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XferlogSeconds(start, c.end), c.seconds);
    }
}

// Blanks separate the fields of a line, so a blank inside a path would shift all that follows.
// Each blank or control character becomes one underscore ("cr\rlf\n" gives "cr_lf_"), an empty
// text becomes "_" so that the field is still there, and bytes from 0x80 up pass unchanged.
TEST(XferlogTest, FieldsHoldNoBlanks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "_"},
        {"/srv/ftp/a.zip", "/srv/ftp/a.zip"},
        {"/srv/ftp/my file.txt", "/srv/ftp/my_file.txt"},
        {"tab\there", "tab_here"},
        {"cr\rlf\n", "cr_lf_"},
        {"del\x7f", "del_"},
        {"caf\xc3\xa9 menu", "caf\xc3\xa9_menu"},  // UTF-8 kept
    };
    for (const auto& [text, field] : cases) {
        EXPECT_EQ(XferlogField(text), field);
    }
}

// The base record is a finished binary download that took three seconds. Each case copies it and
// changes just the fields it is about, so a differing line points at those fields.
TTransferRecord Record() {
    TTransferRecord r;
    r.Start = DateTimeOf(2024, 5, 2, 14, 5, 6);
    r.End = DateTimeOf(2024, 5, 2, 14, 5, 9);
    r.Peer = "192.0.2.7";
    r.Bytes = 512;
    r.Path = "/srv/ftp/pub/a.zip";
    r.Binary = true;
    r.Download = true;
    r.UserName = "bob";
    r.Complete = true;
    return r;
}

// The line leads with the end time, not the start, followed by the seconds between them. Then the
// letters vary: b or a for binary or ASCII, o or i for download or upload, r or a for a named or
// anonymous user, and c or i for complete or cut.
TEST(XferlogTest, LineHoldsEveryField) {
    struct Case {
        const char* what;
        TTransferRecord record;
        std::string line;
    };
    std::vector<Case> cases;
    cases.push_back({"binary download, complete", Record(),
                     "Thu May  2 14:05:09 2024 3 192.0.2.7 512 /srv/ftp/pub/a.zip b _ o r bob "
                     "ftp 0 * c"});
    TTransferRecord upload = Record();
    upload.Binary = false;
    upload.Download = false;
    upload.Complete = false;
    upload.Bytes = 0;
    upload.Path = "/srv/ftp/in/new report.txt";
    cases.push_back({"ASCII upload, cut", upload,
                     "Thu May  2 14:05:09 2024 3 192.0.2.7 0 /srv/ftp/in/new_report.txt a _ i r "
                     "bob ftp 0 * i"});
    TTransferRecord anonymous = Record();
    anonymous.Anonymous = true;
    anonymous.UserName = "Anonymous";
    anonymous.Peer = "2001:db8::1";
    // With the end equal to the start the line shows 14:05:06 and the least duration, 1. The typed
    // name stays in its field; only the access letter turns from r to a.
    anonymous.End = anonymous.Start;
    cases.push_back({"anonymous over IPv6, within a second", anonymous,
                     "Thu May  2 14:05:06 2024 1 2001:db8::1 512 /srv/ftp/pub/a.zip b _ o a "
                     "Anonymous ftp 0 * c"});
    TTransferRecord typed = Record();
    typed.UserName = "bob smith";
    // This count does not fit in 32 bits; cut to that width it would read 705032704.
    typed.Bytes = 5000000000;
    cases.push_back({"a name typed with a blank, past 4 GiB", typed,
                     "Thu May  2 14:05:09 2024 3 192.0.2.7 5000000000 /srv/ftp/pub/a.zip b _ o r "
                     "bob_smith ftp 0 * c"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FormatXferlogLine(c.record), c.line);
    }
}

class TransferLogTest : public ::testing::Test {
protected:
    std::string Path(const char* name = "xferlog") const { return dir_.File(name); }
    // Write ends each line with a newline that the formatter does not give, so it is added here
    // for comparing whole files.
    static std::string Line(const TTransferRecord& r) { return FormatXferlogLine(r) + "\n"; }
    TempFolder dir_;
};

TEST_F(TransferLogTest, NewFileIsTheOwnersAndLinesAreAppended) {
    TTransferLog log;
    log.Open(Path());
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(log.Write(Record()), "");
    EXPECT_EQ(log.Write(Record()), "");
    EXPECT_EQ(ReadFileText(Path()), Line(Record()) + Line(Record()));
    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Opened again (a restart, a reload): what is there stays.
    TTransferLog again;
    again.Open(Path());
    EXPECT_EQ(again.Write(Record()), "");
    EXPECT_EQ(ReadFileText(Path()), Line(Record()) + Line(Record()) + Line(Record()));
}

TEST_F(TransferLogTest, ExistingFileKeepsItsMode) {
    testing::WriteFileText(Path(), "old line\n");
    // The mode is set explicitly because the one a new file gets depends on the umask. Opening
    // must neither reset it to 0600 nor truncate the old line.
    ASSERT_EQ(::chmod(Path().c_str(), 0640), 0);
    TTransferLog log;
    log.Open(Path());
    EXPECT_EQ(log.Write(Record()), "");
    EXPECT_EQ(ReadFileText(Path()), "old line\n" + Line(Record()));
    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(TransferLogTest, EmptyPathIsNoLog) {
    TTransferLog log;
    log.Open(Path());
    // An empty path closes the log that was open. Write then returns no error although it stores
    // nothing, and the first file stays empty.
    log.Open("");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.Write(Record()), "");
    EXPECT_EQ(ReadFileText(Path()), "");
}

TEST_F(TransferLogTest, FileThatCannotOpenLeavesTheOpenOne) {
    TTransferLog log;
    log.Open(Path());
    try {
        // A failed Open must not let go of the file it was to replace, so a reload with a bad path
        // goes on logging to the old one; the path and the write below check that.
        log.Open(Path("missing/xferlog"));
        FAIL() << "opened a file in a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(Path("missing/xferlog")), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
    }
    EXPECT_EQ(log.Path(), Path());
    EXPECT_EQ(log.Write(Record()), "");
    EXPECT_EQ(ReadFileText(Path()), Line(Record()));
}

// What is not a regular file is refused at once with its reason: a FIFO (with or without a
// reader) would hold the start or a reload at the open, a link would send the lines wherever it
// points.
TEST_F(TransferLogTest, WhatIsNoRegularFileIsRefusedAtOnce) {
    const std::string elsewhere = Path("elsewhere");
    testing::WriteFileText(elsewhere, "kept\n");
    // An ASSERT inside a lambda returns from the lambda alone, which is why it must return void.
    const auto fifo = [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool reader;  // a reader holds the FIFO open
    };
    const std::vector<Case> cases = {
        {"FIFO", fifo, false},
        {"FIFO with a reader", fifo, true},
        {"link to a file",
         [&](const std::string& p) { ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0); },
         false},
        {"dangling link",
         [&](const std::string& p) { ASSERT_EQ(::symlink(Path("gone").c_str(), p.c_str()), 0); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's name doubles as the file name, so the cases do not meet in one path.
        const std::string path = Path(c.what);
        c.make(path);
        // O_NONBLOCK lets the read end open at once although there is no writer. With a reader
        // present, even a non-blocking open for writing succeeds on a FIFO, so that case can be
        // refused only by looking at the file type.
        const int reader = c.reader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_EQ(reader >= 0, c.reader);
        TTransferLog log;
        try {
            log.Open(path);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot open \"" + path + "\". not a regular file");
        }
        EXPECT_FALSE(log.IsOpen());
        if (reader >= 0) {
            ::close(reader);
        }
    }
    EXPECT_EQ(ReadFileText(elsewhere), "kept\n");
    // Opening with O_CREAT through a dangling link would create its target; no such file may
    // appear.
    EXPECT_FALSE(std::filesystem::exists(Path("gone")));
}

// What a check of the settings asks: would Open succeed? Answered without making the file.
TEST_F(TransferLogTest, OpenErrorJudgesWithoutMakingTheFile) {
    // One entry of each kind is laid out first. "plain" is a file, so a path below it fails with
    // "Not a directory" rather than with a missing entry.
    testing::WriteFileText(Path("old"), "old line\n");
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(Path("old").c_str(), Path("link").c_str()), 0);
    testing::WriteFileText(Path("plain"), "");
    struct Case {
        std::string path;
        const char* reason;  // nullptr: it would open
    };
    const Case cases[] = {
        {"", nullptr},
        {Path("new"), nullptr},
        {Path("old"), nullptr},
        {Path("missing/xferlog"), "No such file or directory"},
        {Path("plain/xferlog"), "Not a directory"},
        {Path("folder"), "Is a directory"},
        {Path("fifo"), "not a regular file"},
        {Path("link"), "not a regular file"},
        {"/dev/null", nullptr},  // what Open takes, a check takes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string error = TTransferLog::OpenError(c.path);
        if (c.reason == nullptr) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error, "cannot open \"" + c.path + "\". " + c.reason);
        }
    }
    // The check passed for "new", yet it must leave no file behind, and the old file must keep its
    // text.
    EXPECT_FALSE(std::filesystem::exists(Path("new")));
    EXPECT_EQ(ReadFileText(Path("old")), "old line\n");
}

// A rotated file keeps the lines until the log is opened again, which then starts the new one.
TEST_F(TransferLogTest, RotatedFileIsLetGoAtTheNextOpen) {
    TTransferLog log;
    log.Open(Path());
    // A rename changes the directory entry, not the open descriptor, so the next line still lands
    // in the renamed file.
    ASSERT_EQ(std::rename(Path().c_str(), Path("xferlog.1").c_str()), 0);
    EXPECT_EQ(log.Write(Record()), "");
    log.Open(log.Path());
    TTransferRecord second = Record();
    // A different byte count makes this line differ from the first, so the two files show which
    // line went where.
    second.Bytes = 7;
    EXPECT_EQ(log.Write(second), "");
    EXPECT_EQ(ReadFileText(Path("xferlog.1")), Line(Record()));
    EXPECT_EQ(ReadFileText(Path()), Line(second));
    // And again, as each reload of the settings does.
    log.Open(log.Path());
    // The path given to Open came from the log itself; it must survive being replaced by itself.
    EXPECT_EQ(log.Path(), Path());
    EXPECT_EQ(log.Write(second), "");
    EXPECT_EQ(ReadFileText(Path()), Line(second) + Line(second));
}

TEST_F(TransferLogTest, MovedLogKeepsItsFile) {
    TTransferLog first;
    first.Open(Path());
    TTransferLog second = std::move(first);
    EXPECT_FALSE(first.IsOpen());  // the moved-from log holds no file
    EXPECT_EQ(second.Path(), Path());
    EXPECT_EQ(second.Write(Record()), "");
    EXPECT_EQ(ReadFileText(Path()), Line(Record()));
}

TEST_F(TransferLogTest, FullDiskIsReportedWithTheReason) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    TTransferLog log;
    // This device opens normally and fails each write with ENOSPC, so the error has to come from
    // Write itself, as text and not as an exception.
    log.Open("/dev/full");
    EXPECT_EQ(log.Write(Record()), "cannot write \"/dev/full\". No space left on device");
}

}  // namespace
}  // namespace halvik
