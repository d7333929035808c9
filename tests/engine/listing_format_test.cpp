/*
 * Pins the exact text of FTP listing lines and UTC stamps, and the date arithmetic beneath them.
 * Listing rows go from Entry through FormatListingLine and are compared byte for byte, CR LF
 * included. Stamps take a longer path: calendar parts are encoded to a TDateTime, shifted where a
 * zone is involved, then formatted. The zone tests change the zone through their fixture, so
 * SetZone has to come before the conversion being checked. The file stamp test works on real files
 * in a temporary folder mapped to drive C.
 */
#include "engine/listing_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "time_zone.h"

#include "../platform/temp_folder.h"

namespace halvik {
namespace {

TSearchRec Entry(std::string name, std::int64_t size, unsigned attr, TFileTime time) {
    TSearchRec rec;
    rec.Name = std::move(name);
    rec.Size = size;
    rec.Attr = attr;
    rec.Time = time;
    return rec;
}

// The current year is part of each row instead of coming from the clock, so the choice between
// time and year in the line gives the same result whenever the tests run.
struct LineCase {
    const char* what;
    TSearchRec entry;
    int currentYear;
    std::string line;  // without CR LF; empty: the entry is left out
};

TEST(FormatListingLine, ByteForByte) {
    const TFileTime jan5 = {2024, 1, 5, 13, 45, 0};
    const TFileTime dec31 = {2023, 12, 31, 23, 59, 58};
    // The first character comes from the directory attribute, read-only removes each w, and a
    // program extension adds x to all three groups, even for a directory. Sizes are right-aligned
    // to end at column 40; the 12-digit one ends at 41 and moves the date and name along by one. A
    // year is written with an extra blank in front so that it fills the five places of "13:45" and
    // the name keeps its column. The \xe9 escapes end properly because neither "t" nor "." is a
    // hex digit.
    const std::vector<LineCase> table = {
        {"a file of this year shows the time", Entry("file.txt", 1234, faArchive, jan5), 2024,
         "-rw-rw-rw-   1 ftp      ftp         1234 Jan 05 13:45 file.txt"},
        {"the same file seen in another year shows the year",
         Entry("file.txt", 1234, faArchive, jan5), 2025,
         "-rw-rw-rw-   1 ftp      ftp         1234 Jan 05  2024 file.txt"},
        {"31 December of last year shows the year", Entry("old.txt", 0, faArchive, dec31), 2024,
         "-rw-rw-rw-   1 ftp      ftp            0 Dec 31  2023 old.txt"},
        {"an old year", Entry("a", 7, faArchive, {1999, 1, 5, 0, 0, 0}), 2024,
         "-rw-rw-rw-   1 ftp      ftp            7 Jan 05  1999 a"},
        {"years outside the packed range are shown as they are",
         Entry("b", 7, faArchive, {1975, 6, 15, 8, 30, 0}), 2024,
         "-rw-rw-rw-   1 ftp      ftp            7 Jun 15  1975 b"},
        {"a far-future year", Entry("c", 7, faArchive, {2200, 7, 4, 12, 0, 0}), 2024,
         "-rw-rw-rw-   1 ftp      ftp            7 Jul 04  2200 c"},
        {"midnight and single digits are zero-padded",
         Entry("d", 1, faArchive, {2024, 9, 1, 0, 0, 0}), 2024,
         "-rw-rw-rw-   1 ftp      ftp            1 Sep 01 00:00 d"},
        {"read-only", Entry("ro.txt", 5, faArchive | faReadOnly, jan5), 2024,
         "-r--r--r--   1 ftp      ftp            5 Jan 05 13:45 ro.txt"},
        {"a directory", Entry("docs", 0, faDirectory, jan5), 2024,
         "drw-rw-rw-   1 ftp      ftp            0 Jan 05 13:45 docs"},
        {"a read-only directory", Entry("rodir", 0, faDirectory | faReadOnly, jan5), 2024,
         "dr--r--r--   1 ftp      ftp            0 Jan 05 13:45 rodir"},
        {"a read-only program", Entry("setup.exe", 9, faArchive | faReadOnly, jan5), 2024,
         "-r-xr-xr-x   1 ftp      ftp            9 Jan 05 13:45 setup.exe"},
        {"a directory named like a program", Entry("tools.bat", 0, faDirectory, jan5), 2024,
         "drwxrwxrwx   1 ftp      ftp            0 Jan 05 13:45 tools.bat"},
        {"extensions compare upper-cased", Entry("Run.Com", 3, faArchive, jan5), 2024,
         "-rwxrwxrwx   1 ftp      ftp            3 Jan 05 13:45 Run.Com"},
        {"only the last extension counts", Entry("a.exe.txt", 3, faArchive, jan5), 2024,
         "-rw-rw-rw-   1 ftp      ftp            3 Jan 05 13:45 a.exe.txt"},
        {"a name that only ends in the letters", Entry("runexe", 3, faArchive, jan5), 2024,
         "-rw-rw-rw-   1 ftp      ftp            3 Jan 05 13:45 runexe"},
        {"the system attribute changes nothing", Entry("sys", 3, faSysFile, jan5), 2024,
         "-rw-rw-rw-   1 ftp      ftp            3 Jan 05 13:45 sys"},
        {"\".\" and \"..\" are ordinary directories", Entry("..", 0, faDirectory, jan5), 2024,
         "drw-rw-rw-   1 ftp      ftp            0 Jan 05 13:45 .."},
        {"sizes past 4 GiB", Entry("huge.iso", 5368709120LL, faArchive, jan5), 2024,
         "-rw-rw-rw-   1 ftp      ftp   5368709120 Jan 05 13:45 huge.iso"},
        {"a size wider than the field pushes the rest right",
         Entry("x", 123456789012LL, faArchive, jan5), 2024,
         "-rw-rw-rw-   1 ftp      ftp  123456789012 Jan 05 13:45 x"},
        {"names keep blanks and bytes as found", Entry("my \xe9t\xe9.txt", 1, faArchive, jan5),
         2024, "-rw-rw-rw-   1 ftp      ftp            1 Jan 05 13:45 my \xe9t\xe9.txt"},
        {"hidden files are left out", Entry(".profile", 3, faArchive | faHidden, jan5), 2024, ""},
        {"hidden directories are left out", Entry(".git", 0, faDirectory | faHidden, jan5), 2024,
         ""},
        {"volume labels are left out", Entry("DISK", 0, faVolumeID, jan5), 2024, ""},
    };
    for (const LineCase& c : table) {
        // An entry that is left out must yield an empty string, not a bare CR LF, so the line end
        // is added only to rows that expect text.
        const std::string expected = c.line.empty() ? "" : c.line + "\r\n";
        EXPECT_EQ(FormatListingLine(c.entry, c.currentYear), expected) << c.what;
    }
}

TEST(FormatListingLine, EveryMonthName) {
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int month = 1; month <= 12; ++month) {
        // The entry's year equals the current year, so the time form is used, and day 28 exists in
        // every month, February included.
        const std::string line =
            FormatListingLine(Entry("f", 0, faArchive, {2000, month, 28, 1, 2, 0}), 2000);
        // Offset 41 is where the date starts: 10 characters of mode, 4 of link count, a blank, 9
        // for the owner, 3 for the group, 13 up to the end of the size, and one more blank. This
        // holds while the size fits its column, as 0 does here.
        EXPECT_EQ(line.substr(41), std::string(names[month - 1]) + " 28 01:02 f\r\n") << month;
    }
}

// The 62 are 41 characters before the date, 13 for "Jan 05 13:45 " and 8 for "file.txt"; CR LF
// brings the size to 64.
TEST(FormatListingLine, ExampleLineIs62CharactersBeforeTheLineEnd) {
    const std::string line =
        FormatListingLine(Entry("file.txt", 1234, faArchive, {2024, 1, 5, 13, 45, 0}), 2024);
    EXPECT_EQ(line.size(), 64u);
    EXPECT_EQ(line.substr(62), "\r\n");
}

// The width is a minimum: 7 at width 2 becomes "07", while 123 at width 2 stays "123". Width 0
// still prints the digit, and 65535 is the largest value the 16-bit argument can carry.
TEST(ZeroPad, PadsButNeverShortens) {
    struct Case {
        std::uint16_t value;
        int width;
        const char* text;
    };
    const Case table[] = {
        {0, 4, "0000"}, {7, 2, "07"},        {12, 3, "012"},    {123, 2, "123"},
        {5, 0, "5"},    {65535, 3, "65535"}, {2024, 4, "2024"}, {9, 1, "9"},
    };
    for (const Case& c : table) {
        EXPECT_EQ(ZeroPad(c.value, c.width), c.text) << c.value << " width " << c.width;
    }
}

// Fourteen digits of date and time, a dot and three digits of milliseconds make the 18. Each stamp
// passes through a double first, so the milliseconds must survive that. Near the year 9999
// adjacent doubles lie about 0.04 ms apart, which is fine enough, but decoding has to round:
// truncating could turn .999 into .998.
TEST(FormatUtcStamp, EighteenCharacters) {
    struct Case {
        TDateTimeParts parts;
        const char* stamp;
    };
    const Case table[] = {
        {{2024, 2, 29, 23, 59, 58, 0}, "20240229235958.000"},
        {{2024, 1, 5, 13, 45, 0, 7}, "20240105134500.007"},
        {{1980, 1, 1, 0, 0, 0, 0}, "19800101000000.000"},
        {{1899, 12, 30, 0, 0, 0, 0}, "18991230000000.000"},
        {{1, 1, 1, 0, 0, 0, 0}, "00010101000000.000"},
        {{9999, 12, 31, 23, 59, 59, 999}, "99991231235959.999"},
    };
    for (const Case& c : table) {
        EXPECT_EQ(FormatUtcStamp(EncodeDateTime(c.parts)), c.stamp);
    }
}

// A TDateTime counts days from 30 December 1899, with the time of day as the fraction. For 1 March
// 1900 at 06:00 that is 2 days to 1 January, plus 31 and 28, plus 0.25, giving 61.25; 1900 is not
// a leap year.
TEST(DateTime, KnownValues) {
    EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0, 0}), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime({1970, 1, 1, 0, 0, 0, 0}), 25569.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime({2000, 1, 1, 12, 0, 0, 0}), 36526.5);
    EXPECT_DOUBLE_EQ(EncodeDateTime({1900, 3, 1, 6, 0, 0, 0}), 61.25);
}

TEST(DateTime, EncodeDecodeRoundTrips) {
    // The rows sit on edges: both sides of day zero, where the value changes sign, the first and
    // last supported years, and century years that are leap (1600, 2000) or not (1900, 2100).
    const TDateTimeParts table[] = {
        {1899, 12, 30, 0, 0, 0, 0},      {1899, 12, 29, 23, 59, 59, 999},
        {1800, 1, 1, 6, 30, 0, 0},       {1, 1, 1, 0, 0, 0, 0},
        {1600, 2, 29, 12, 0, 0, 0},      {1900, 2, 28, 23, 0, 0, 0},
        {1900, 3, 1, 0, 0, 0, 1},        {2000, 2, 29, 13, 45, 17, 250},
        {2023, 12, 31, 23, 59, 59, 999}, {2024, 1, 1, 0, 0, 0, 0},
        {2038, 1, 19, 3, 14, 8, 0},      {2100, 3, 1, 0, 0, 0, 0},
        {2107, 12, 31, 23, 59, 58, 0},   {9999, 12, 31, 23, 59, 59, 999},
    };
    for (const TDateTimeParts& p : table) {
        const TDateTimeParts back = DecodeDateTime(EncodeDateTime(p));
        EXPECT_EQ(
            std::vector<int>({back.Year, back.Month, back.Day, back.Hour, back.Minute, back.Second,
                              back.Millisecond}),
            std::vector<int>({p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond}))
            << p.Year << "-" << p.Month << "-" << p.Day;
    }
}

TEST(DateTime, DecodeRefusesValuesOutsideTheCalendar) {
    // The calendar runs from -693593 (1 January 0001) to 2958465 (31 December 9999), so the two
    // finite values lie just beyond either end. NaN needs its own row because it compares false
    // with both bounds and would slip past a check that only asks "below" or "above".
    for (const double value : {-700000.0, 3000000.0, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(DecodeDateTime(value), std::invalid_argument) << value;
    }
}

using ZoneTest = test::TimeZoneTest;

TEST_F(ZoneTest, LocalToUtcAddsTheBiasInForceNow) {
    struct Case {
        const char* zone;
        int biasMinutes;
    };
    // POSIX zone strings count hours west of Greenwich as positive, so EST5 adds 300 minutes and
    // IST-5:30 subtracts 330. None of these zones has summer time, which keeps the bias the same
    // on whatever day the test runs.
    const Case table[] = {{"UTC0", 0}, {"EST5", 300}, {"IST-5:30", -330}, {"XYZ-2", -120}};
    for (const Case& c : table) {
        SetZone(c.zone);
        const TDateTime local = EncodeDateTime({2024, 7, 1, 10, 0, 0, 0});
        // 1440 is the number of minutes in a day. For EST5, 10:00 becomes 15:00. Comparing stamps
        // instead of doubles ignores differences in the last bits, since 330 / 1440 has no exact
        // binary form.
        EXPECT_EQ(FormatUtcStamp(LocalToUtc(local)), FormatUtcStamp(local + c.biasMinutes / 1440.0))
            << c.zone;
    }
}

// MDTM gives the second the file was written in, as MLSD's modify fact does: odd seconds
// included, and in a zone with summer time the offset of the file's own date, not today's.
TEST_F(ZoneTest, FileUtcStampIsTheFilesOwnSecond) {
    struct Case {
        const char* zone;
        std::time_t utc;    // the file's time
        const char* stamp;  // what MDTM says
    };
    // The first row is 22:30:07 on 15 July in EST, hence 03:30:07 the next day in UTC. The two
    // EST5EDT rows need different offsets, 5 and 4 hours, so using today's offset for both would
    // fail one of them in any season.
    const Case table[] = {
        {"EST5", 1626406207, "20210716033007.000"},      // an odd second, the next day in UTC
        {"EST5", 1626406206, "20210716033006.000"},      // an even one
        {"EST5EDT", 1610713807, "20210115123007.000"},   // winter, EST
        {"EST5EDT", 1626352207, "20210715123007.000"},   // summer, EDT
        {"UTC0", 0, "19700101000000.000"},               // the epoch
        {"IST-5:30", 4102444799, "20991231235959.000"},  // far ahead
    };
    for (const Case& c : table) {
        SetZone(c.zone);
        testing::TempFolder folder;
        TFileSystem fs;
        fs.SetDrives({{'C', folder.Path().string()}});
        testing::WriteFileText(folder.File("f.txt"), "x");
        // The entries are access time and modification time, with zero nanoseconds. They are set
        // after the file is written, because writing would replace the modification time.
        const timespec times[2] = {{c.utc, 0}, {c.utc, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.File("f.txt").c_str(), times, 0), 0);
        EXPECT_EQ(FileUtcStamp(fs, "C:\\f.txt"), c.stamp) << c.zone << " " << c.utc;
        // The drive letter and the name are found whatever their case, although the file on disk
        // is called f.txt.
        EXPECT_EQ(FileUtcStamp(fs, "c:\\F.TXT"), c.stamp) << c.zone << " " << c.utc;
    }
    testing::TempFolder folder;
    TFileSystem fs;
    fs.SetDrives({{'C', folder.Path().string()}});
    // A missing file is reported by an exception, not by an empty stamp, and so is the drive root,
    // which names no file.
    EXPECT_THROW(FileUtcStamp(fs, "C:\\missing.txt"), std::invalid_argument);
    EXPECT_THROW(FileUtcStamp(fs, "C:\\"), std::invalid_argument);
}

}  // namespace
}  // namespace halvik
