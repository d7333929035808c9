/*
 * Checks the functions that turn a session snapshot and a clock value into the texts of the
 * monitor, from single figures such as a duration or a speed up to the whole set from
 * SelectionTexts. No window or running server is needed, since the time is passed in as an
 * argument. The last argument of SelectionTexts is what is shown so far; some tests fill it with
 * leftovers to see which texts are replaced.
 */
#include "console/monitor_texts.h"

#include <gtest/gtest.h>

#include "date_time.h"

namespace halvik {
namespace {

// A TDateTime counts days, so one second is 1/86400 and the spans below can be written as
// multiples of it.
constexpr TDateTime kSecond = 1.0 / 86400;

TDateTime At(int day, int h, int m, int s) {
    return test::DateTimeOf(2024, 5, day, h, m, s);
}

// Durations keep counting hours past a day, and the sign of a span does not show.
TEST(MonitorTextsTest, DurationsShowWholeHoursPastADay) {
    // The expected hours are days times 24: a span of 100 days and one second gives 2400:00:01.
    // The row of minus 90 seconds shows as 00:01:30.
    const struct {
        TDateTime span;
        const char* text;
    } rows[] = {
        {0, "00:00:00"},         {59 * kSecond, "00:00:59"},  {3661 * kSecond, "01:01:01"},
        {25.0 / 24, "25:00:00"}, {-90 * kSecond, "00:01:30"}, {100 + 1 * kSecond, "2400:00:01"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FormatDuration(row.span), row.text) << row.span;
    }
}

TEST(MonitorTextsTest, ProgressAndSpeed) {
    EXPECT_EQ(ProgressPercent(1024, 2048), 50);
    EXPECT_EQ(ProgressPercent(2047, 2048), 99);  // truncated, not rounded
    EXPECT_EQ(ProgressPercent(0, 0), 0);         // an empty file
    EXPECT_EQ(ProgressPercent(5, 0), 0);
    // 1024 bytes in 2 seconds are 512 bytes a second, which is 0.50 K. With 0 seconds there is
    // nothing to divide by, and the text has no decimals.
    EXPECT_EQ(SpeedText(1024, 2), "0.50 K/S");
    EXPECT_EQ(SpeedText(1024, 0), "0 K/S");                           // the first second
    EXPECT_EQ(ElapsedSeconds(At(1, 23, 59, 59), At(2, 0, 0, 1)), 2);  // over midnight
    EXPECT_EQ(ElapsedSeconds(At(2, 0, 0, 1), At(1, 23, 59, 59)), 0);  // clock set back
}

TEST(MonitorTextsTest, ThrottleInKibPerSecondEachWay) {
    struct Row {
        std::int64_t down;
        std::int64_t up;
        const char* text;
    };
    // Limits come in bytes per second and show divided by 1024: 50 << 20 is 52428800, shown as
    // 51200. Zero and -1 both count as no limit, and "None" stands only where neither way has one.
    const Row rows[] = {
        {0, 0, "None"},
        {512 * 1024, 0, "Download 512 KiB/s, Upload no limit"},
        {0, 1024, "Download no limit, Upload 1 KiB/s"},
        {50 << 20, 100 << 10, "Download 51200 KiB/s, Upload 100 KiB/s"},
        {-1, -1, "None"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ThrottleText(row.down, row.up), row.text) << row.down << "/" << row.up;
    }
}

class SelectionTextsTest : public ::testing::Test {
protected:
    TSessionSnapshot Live() const {
        TSessionSnapshot row;
        row.Number = 3;
        row.Live = true;
        row.ConnectTime = At(1, 9, 0, 0);
        row.LastActivity = At(1, 9, 59, 0);
        row.TotalDown = 11;
        row.TotalUp = 22;
        return row;
    }
    TDateTime now_ = At(1, 10, 0, 0);
};

TEST_F(SelectionTextsTest, IdleSession) {
    const TMonitorTexts t = SelectionTexts(Live(), now_, 5, 40, TMonitorTexts());
    EXPECT_EQ(t.Time, "01:00:00 Min");
    // now_ is 10:00:00, an hour after the connect and a minute after the last activity.
    EXPECT_EQ(t.Idle, "00:01:00 Min");
    EXPECT_EQ(t.Status, "Idle");
    EXPECT_EQ(t.File, "No File");
    EXPECT_EQ(t.Down, "0");
    EXPECT_EQ(t.TotalDown, "11");
    EXPECT_EQ(t.TotalUp, "22");
    EXPECT_EQ(t.Ratio, "Off");
    EXPECT_EQ(t.Credit, "40");
}

// The Part's example: 1024 of 2048 bytes two seconds after the download was allowed.
TEST_F(SelectionTextsTest, DownloadShowsItsOwnFigures) {
    TSessionSnapshot row = Live();
    row.Transferring = true;
    row.Direction = TTransferDirection::Download;
    row.File = "A.BIN";
    row.BytesMoved = 1024;
    row.FileSize = 2048;
    row.TransferStart = now_ - 2 * kSecond;
    const TMonitorTexts t = SelectionTexts(row, now_, 3, 0, TMonitorTexts());
    EXPECT_EQ(t.Status, "Download");
    EXPECT_EQ(t.Down, "1024");
    EXPECT_EQ(t.DownSize, "2048");
    EXPECT_EQ(t.Percent, 50);
    EXPECT_EQ(t.Speed, "0.50 K/S");
    EXPECT_EQ(t.Sec, "00:00:02 Min");
    // Live leaves the last activity a minute back, yet a running transfer shows no idle time.
    EXPECT_EQ(t.Idle, "00:00:00 Min");
    EXPECT_EQ(t.File, "A.BIN");
    EXPECT_EQ(t.Ratio, "On");
}

TEST_F(SelectionTextsTest, UploadShowsItsOwnBytes) {
    TSessionSnapshot row = Live();
    row.Transferring = true;
    row.Direction = TTransferDirection::Upload;
    row.File = "UP.BIN";
    row.BytesMoved = 3072;
    row.TransferStart = At(1, 23, 59, 59);
    TMonitorTexts shown;
    shown.Percent = 70;  // left from another session's download
    // From 23:59:59 to 00:00:02 is 3 seconds, and 3072 bytes in that time make 1.00 K/S. The 70
    // passed in must not survive into an upload.
    const TMonitorTexts t = SelectionTexts(row, At(2, 0, 0, 2), 5, 0, shown);
    EXPECT_EQ(t.Status, "Upload");
    EXPECT_EQ(t.Down, "3072");
    EXPECT_EQ(t.Sec, "00:00:03 Min");  // across midnight
    EXPECT_EQ(t.Speed, "1.00 K/S");
    EXPECT_EQ(t.Percent, 0);
}

TEST_F(SelectionTextsTest, GoneSessionAndNoSelection) {
    TMonitorTexts shown = SelectionTexts(Live(), now_, 5, 40, TMonitorTexts());
    shown.File = "KEPT";
    shown.Down = "9";
    TSessionSnapshot gone = Live();
    gone.Live = false;
    const TMonitorTexts g = SelectionTexts(gone, now_, 5, 40, shown);
    EXPECT_EQ(g.Time, "00:00:00 Min");
    EXPECT_EQ(g.TotalDown, "0");
    EXPECT_EQ(g.File, "No File");
    EXPECT_EQ(g.Down, "0");

    const TMonitorTexts n = NoSelectionTexts(shown);
    EXPECT_EQ(n.File, "KEPT");  // file and bytes keep what they show
    EXPECT_EQ(n.Down, "9");
    EXPECT_EQ(n.Time, "00:00:00 Min");
    EXPECT_EQ(n.Ratio, "");
    EXPECT_EQ(n.TotalUp, "0");
}

}  // namespace
}  // namespace halvik
