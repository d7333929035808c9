#include "console/event_log.h"

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/temp_folder.h"
#include "date_time.h"

namespace halvik {
namespace {

using testing::ReadFileText;
using testing::TempFolder;

// The log's clock: tests set it by hand.
TDateTime gNow = 0;
// Handed to TEventLog in place of a real clock. It reads gNow at each call, so a test can move the
// time after the log is built.
TDateTime TestClock() {
    return gNow;
}

TDateTimeParts Parts(int y, int mo, int d, int h, int mi, int s) {
    return DecodeDateTime(test::DateTimeOf(y, mo, d, h, mi, s));
}

TEST(LogLineForms, TableOfForms) {
    struct Case {
        TDateTimeParts when;
        bool addDate;
        std::string view;
        std::string file;
    };
    const std::vector<Case> cases = {
        {Parts(2024, 5, 1, 14, 5, 9), false, "[14:05:09] - [3] User BOB Connected",
         "[14:05:09] - [3] User BOB Connected"},
        {Parts(2024, 5, 1, 14, 5, 9), true, "[2024-05-01 - 14:05:09] - [3] User BOB Connected",
         "[14:05:09] - [3] User BOB Connected"},
        {Parts(999, 12, 31, 0, 0, 0), true, "[0999-12-31 - 00:00:00] - [3] User BOB Connected",
         "[00:00:00] - [3] User BOB Connected"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogViewLine("[3] User BOB Connected", c.when, c.addDate), c.view);
        EXPECT_EQ(LogFileLine("[3] User BOB Connected", c.when), c.file);
    }
    // The folder already ends with a slash and is joined as it stands; the time of day, here the
    // last second of the day, leaves no mark on the name.
    EXPECT_EQ(DailyLogFileName("/x/", Parts(2024, 5, 1, 23, 59, 59)), "/x/log-2024-05-01.log");
}

class EventLogTest : public ::testing::Test {
protected:
    // gNow is shared by the whole program, so each test of this fixture starts by setting it back
    // to 14:05:09; the stamps expected below rest on this.
    void SetUp() override { gNow = test::DateTimeOf(2024, 5, 1, 14, 5, 9); }
    std::string Folder() const { return dir_.Path().string() + "/"; }
    std::string FileOf(const char* date) const {
        return dir_.File(std::string("log-") + date + ".log");
    }
    // Names come in whatever order the directory gives them, so callers use the count or the
    // emptiness and not positions.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    TempFolder dir_;
};

TEST_F(EventLogTest, LogOffWritesNoFile) {
    TEventLog log(Folder(), TestClock);
    log.WriteLog("Server Started");
    EXPECT_TRUE(Files().empty());
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines().back(), "[14:05:09] - Server Started");
}

TEST_F(EventLogTest, LogOnAppendsEachLineAtOnceInFileForm) {
    TEventLog log(Folder(), TestClock);
    log.Log = true;
    log.AddDate = true;
    log.WriteLog("first");
    // Complete after every line: readable before the log object goes away.
    EXPECT_EQ(ReadFileText(FileOf("2024-05-01")), "[14:05:09] - first\r\n");
    gNow = test::DateTimeOf(2024, 5, 1, 14, 5, 10);
    log.WriteLog("second");
    EXPECT_EQ(ReadFileText(FileOf("2024-05-01")), "[14:05:09] - first\r\n[14:05:10] - second\r\n");
    EXPECT_EQ(log.Lines().back(), "[2024-05-01 - 14:05:10] - second");
}

TEST_F(EventLogTest, LaterRunAppendsToTheDaysFile) {
    testing::WriteFileText(FileOf("2024-05-01"), "[09:00:00] - earlier run\r\n");
    TEventLog log(Folder(), TestClock);
    log.Log = true;
    log.WriteLog("again");
    EXPECT_EQ(ReadFileText(FileOf("2024-05-01")),
              "[09:00:00] - earlier run\r\n[14:05:09] - again\r\n");
}

TEST_F(EventLogTest, LineAfterMidnightGoesToTheNextDaysFile) {
    TEventLog log(Folder(), TestClock);
    log.Log = true;
    gNow = test::DateTimeOf(2024, 5, 1, 23, 59, 59);
    log.WriteLog("late");
    // Two seconds later but a new date: the file name follows the clock at each write, not the day
    // the log was built.
    gNow = test::DateTimeOf(2024, 5, 2, 0, 0, 1);
    log.WriteLog("early");
    EXPECT_EQ(ReadFileText(FileOf("2024-05-01")), "[23:59:59] - late\r\n");
    EXPECT_EQ(ReadFileText(FileOf("2024-05-02")), "[00:00:01] - early\r\n");
}

// Log lines name users and addresses: a new day's file is its owner's only, as the INI files
// are, whatever the process's umask lets through. A file that exists already keeps its mode
// (the operator may have opened it to a log reader) and takes the line.
TEST(EventLogFileMode, NewFileIsTheOwnersOnlyAnExistingOneKeepsItsMode) {
    struct Case {
        const char* name;
        std::optional<mode_t> existing;
        mode_t mode;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"new file", std::nullopt, 0600, "[14:05:09] - x\r\n"},
        {"file of an earlier run", 0644, 0644, "[09:00:00] - earlier\r\n[14:05:09] - x\r\n"},
    };
    gNow = test::DateTimeOf(2024, 5, 1, 14, 5, 9);
    const mode_t mask = ::umask(022);  // the usual one: a plain create would give 0644
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string file = dir.File("log-2024-05-01.log");
        if (c.existing) {
            testing::WriteFileText(file, "[09:00:00] - earlier\r\n");
            ASSERT_EQ(::chmod(file.c_str(), *c.existing), 0);
        }
        TEventLog log(dir.Path().string() + "/", TestClock);
        log.Log = true;
        log.WriteLog("x");
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        // 07777 drops the file type bits from st_mode and keeps the permissions with the set-id
        // and sticky bits, so an unexpected special bit fails as well.
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        EXPECT_EQ(ReadFileText(file), c.content);
    }
    ::umask(mask);
}

// A day's file that the next line would take past the size limit moves to ".1" (older parts
// one number up) and the line starts a new file; beyond kRotatedFiles parts the oldest lines
// go. No file passes the limit and the view loses nothing.
TEST_F(EventLogTest, AFullDaysFileIsRotatedKeepingTheNewestParts) {
    constexpr int kLinesPerFile = 2;
    constexpr int kFiles = TEventLog::kRotatedFiles + 1;
    constexpr int kLines = (kFiles + 1) * kLinesPerFile;  // the first file's lines are dropped
    const auto lineText = [](int i) { return "[14:05:09] - line " + std::to_string(i) + "\r\n"; };
    TEventLog log(Folder(), TestClock);
    log.Log = true;
    log.MaxFileBytes = kLinesPerFile * lineText(0).size();
    for (int i = 0; i < kLines; ++i) {
        log.WriteLog("line " + std::to_string(i));
    }
    EXPECT_EQ(Files().size(), static_cast<std::size_t>(kFiles));
    for (int part = 0; part < kFiles; ++part) {
        const std::string name =
            part == 0 ? FileOf("2024-05-01") : RotatedLogFileName(FileOf("2024-05-01"), part);
        std::string expected;
        // Part 0 is the current file and holds the two highest indexes; each older part holds the
        // two before. With kLines at 10, part 0 would get 8 and 9, part 1 would get 6 and 7, and
        // indexes 0 and 1 would be in no file.
        for (int i = kLines - (part + 1) * kLinesPerFile; i < kLines - part * kLinesPerFile; ++i) {
            expected += lineText(i);
        }
        EXPECT_EQ(ReadFileText(name), expected) << name;
    }
    EXPECT_EQ(log.Lines().size(), static_cast<std::size_t>(kLines));
    EXPECT_EQ(RotatedLogFileName("/x/log-2024-05-01.log", 2), "/x/log-2024-05-01.log.2");
}

TEST_F(EventLogTest, SwitchesApplyToLaterLinesOnly) {
    TEventLog log(Folder(), TestClock);
    log.WriteLog("a");
    log.AddDate = true;
    log.Log = true;
    log.WriteLog("b");
    log.Log = false;
    log.WriteLog("c");
    // The line written before AddDate was set keeps its short form: a stamp is fixed at the write,
    // not when Lines is read.
    EXPECT_EQ(log.Lines()[0], "[14:05:09] - a");
    EXPECT_EQ(log.Lines()[1], "[2024-05-01 - 14:05:09] - b");
    EXPECT_EQ(ReadFileText(FileOf("2024-05-01")), "[14:05:09] - b\r\n");
}

TEST_F(EventLogTest, BufferKeepsTheLastThousandLines) {
    TEventLog log(Folder(), TestClock);
    for (int i = 0; i < 1001; ++i) {
        log.WriteLog(std::to_string(i));
    }
    ASSERT_EQ(log.Lines().size(), TEventLog::kMaxLines);
    EXPECT_EQ(log.Lines().front(), "[14:05:09] - 1");
    EXPECT_EQ(log.Lines().back(), "[14:05:09] - 1000");
    // Past the buffer more than once, halfway round: still oldest first, none lost or repeated.
    std::string added;
    log.OnLine = [&](const std::string& line) { added = line; };
    for (int i = 1001; i < 2500; ++i) {
        log.WriteLog(std::to_string(i));
    }
    EXPECT_EQ(added, "[14:05:09] - 2499");
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), TEventLog::kMaxLines);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        // 2500 lines were written in all, so the last thousand run from 1500 to 2499 and index k
        // must hold 1500 + k.
        ASSERT_EQ(lines[k], "[14:05:09] - " + std::to_string(1500 + k));
    }
}

TEST_F(EventLogTest, ClearEmptiesTheViewButNotTheFile) {
    TEventLog log(Folder(), TestClock);
    log.Log = true;
    log.AddUnstamped("Halvik FTP Server 0.96");
    log.WriteLog("kept in file");
    log.Clear();
    log.WriteLog("only line");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines().front(), "[14:05:09] - only line");
    EXPECT_EQ(ReadFileText(FileOf("2024-05-01")),
              "[14:05:09] - kept in file\r\n[14:05:09] - only line\r\n");
}

TEST_F(EventLogTest, UnstampedLinesNeverReachTheFile) {
    TEventLog log(Folder(), TestClock);
    log.Log = true;
    std::vector<std::string> seen;
    log.OnLine = [&](const std::string& line) { seen.push_back(line); };
    log.AddUnstamped("Title");
    log.WriteLog("x");
    // OnLine hears both kinds in order of arrival and gets the finished line with its stamp, not
    // the text passed to WriteLog.
    EXPECT_EQ(seen, (std::vector<std::string>{"Title", "[14:05:09] - x"}));
    EXPECT_EQ(ReadFileText(FileOf("2024-05-01")), "[14:05:09] - x\r\n");
}

// A link in the day's file's place would send the lines wherever it points, a FIFO would hold
// the loop at the open: neither is taken, and the line is reported as not written.
TEST_F(EventLogTest, ADaysFileThatIsNoRegularFileIsRefused) {
    const std::string elsewhere = dir_.File("elsewhere");
    testing::WriteFileText(elsewhere, "kept\n");
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "FIFO");
        const std::string name = FileOf("2024-05-01");
        std::filesystem::remove(name);
        ASSERT_EQ(link ? ::symlink(elsewhere.c_str(), name.c_str()) : ::mkfifo(name.c_str(), 0600),
                  0);
        TEventLog log(Folder(), TestClock);
        log.Log = true;
        try {
            log.WriteLog("x");
            ADD_FAILURE() << "written";
        } catch (const ELogFileError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot open file \"" + name + "\". not a regular file");
        }
    }
    EXPECT_EQ(ReadFileText(elsewhere), "kept\n");
}

// Names and paths are the client's choice: no byte of them may end a line early (NUL for a C
// string, LF and CR for a reader of the file, NUL and LF for the journal) or steer a terminal,
// in any sink, while the backslashes of paths stay as they are.
TEST_F(EventLogTest, ControlBytesAreEscapedInEverySinkAndBackslashesStay) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"User A IP: 10.11.12.13\0X IP: 127.0.2.1"s, "User A IP: 10.11.12.13\\x00X IP: 127.0.2.1"},
        {"A\nB\rC\tD", "A\\x0AB\\x0DC\\x09D"},
        {"\x01\x1b[2J\x1f\x7f", "\\x01\\x1B[2J\\x1F\\x7F"},
        // Nothing a client types reads as an escape: a backslash before 'x' is escaped itself.
        {"\\x00", "\\x5Cx00"},
        {"\\\\x", "\\\\x5Cx"},
        {"C:\\FTP\\A.TXT \\X \\", "C:\\FTP\\A.TXT \\X \\"},
        {" ~\x80\xff", " ~\x80\xff"},
    };
    TEventLog log(Folder(), TestClock);
    log.Log = true;
    std::vector<std::string> shown;
    log.OnLine = [&](const std::string& line) { shown.push_back(line); };
    std::string file;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        log.WriteLog(c.text);
        const std::string line = "[14:05:09] - " + c.logged;
        EXPECT_EQ(log.Lines().back(), line);
        EXPECT_EQ(shown.back(), line);
        file += line + "\r\n";
        EXPECT_EQ(ReadFileText(FileOf("2024-05-01")), file);
        EXPECT_EQ(LogSafeText(c.text), c.logged);
    }
}

TEST_F(EventLogTest, FileFailureRaisesAndLeavesTheViewAlone) {
    // A folder that does not exist refuses the file for every user, the superuser included.
    TEventLog log(Folder() + "missing/", TestClock);
    log.Log = true;
    std::vector<std::string> seen;
    log.OnLine = [&](const std::string& line) { seen.push_back(line); };
    // The line must reach the file before the view takes it: when the write throws, Lines stays
    // empty and OnLine is not called.
    EXPECT_THROW(log.WriteLog("lost"), ELogFileError);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace halvik
