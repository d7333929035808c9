/*
 * Turns a session snapshot into the strings and the percentage that the monitor's labels show,
 * without state of its own. The functions that fill a TMonitorTexts take the texts now shown by
 * value and return a changed copy, so a field they leave alone keeps its value on screen.
 * SelectionTexts is the main path: it formats the session's figures with the helpers above it and
 * falls back on the two reset functions when the session is gone or idle. Time spans come in as
 * fractions of a day and are cut to whole seconds in one place.
 */
#include "console/monitor_texts.h"

#include <cmath>
#include <cstdio>

#include "config/ini_keys.h"
#include "policy/rules.h"

namespace halvik {

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr int kDefaultRatio = 5;  // "Ratio" when the account has none: the ratio is off

// Rounds to milliseconds before cutting to seconds, because a span of days is inexact: five
// seconds may arrive as 4.9999999 and would otherwise show as 4. A span of 5.7 s still gives 5.
std::int64_t WholeSeconds(TDateTime span) {
    if (!std::isfinite(span)) {
        return 0;
    }
    return std::llround(std::fabs(span) * kSecondsPerDay * 1000.0) / 1000;
}

std::string Duration(TDateTime span) {
    return FormatDuration(span) + " Min";
}

}  // namespace

// Hours are not wrapped into days: 90061 seconds give "25:01:01".
std::string FormatDuration(TDateTime span) {
    const std::int64_t seconds = WholeSeconds(span);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

// WholeSeconds drops the sign, so without this test a clock set back would count as time passed.
std::int64_t ElapsedSeconds(TDateTime start, TDateTime now) {
    return now > start ? WholeSeconds(now - start) : 0;
}

int ProgressPercent(std::int64_t moved, std::int64_t size) {
    if (size <= 0 || moved <= 0) {
        return 0;
    }
    // Cut, not rounded: 999 of 1000 gives 99. The result is not capped, so more moved than the
    // size gives over 100.
    return static_cast<int>(static_cast<double>(moved) / static_cast<double>(size) * 100.0);
}

std::string SpeedText(std::int64_t bytes, std::int64_t seconds) {
    if (seconds <= 0) {
        return "0 K/S";
    }
    return FormatSpeed(static_cast<double>(bytes) / static_cast<double>(seconds) /
                       static_cast<double>(kBytesPerKib)) +
           " K/S";
}

TMonitorTexts NoTransferTexts(TMonitorTexts shown) {
    const TMonitorTexts reset;
    shown.Down = reset.Down;
    shown.DownSize = reset.DownSize;
    shown.Sec = reset.Sec;
    shown.Percent = reset.Percent;
    shown.Speed = reset.Speed;
    shown.Status = reset.Status;
    shown.File = reset.File;
    return shown;
}

TMonitorTexts NoSelectionTexts(TMonitorTexts shown) {
    const TMonitorTexts reset;
    shown.Time = reset.Time;
    shown.Idle = reset.Idle;
    shown.Sec = reset.Sec;
    shown.Percent = reset.Percent;
    shown.Speed = reset.Speed;
    shown.Status = reset.Status;
    shown.Ratio.clear();
    shown.Credit.clear();
    shown.TotalDown = reset.TotalDown;
    shown.TotalUp = reset.TotalUp;
    shown.Limit = reset.Limit;
    shown.Client = reset.Client;
    return shown;
}

std::string ThrottleText(std::int64_t downloadBytesPerSecond, std::int64_t uploadBytesPerSecond) {
    if (downloadBytesPerSecond <= 0 && uploadBytesPerSecond <= 0) {
        return "None";
    }
    const auto one = [](std::int64_t bytesPerSecond) {
        // Whole KiB only: 1536 shows as 1, and a limit under one KiB as "0 KiB/s", which still
        // differs from "no limit".
        return bytesPerSecond > 0 ? std::to_string(bytesPerSecond / kBytesPerKib) + " KiB/s"
                                  : std::string("no limit");
    };
    return "Download " + one(downloadBytesPerSecond) + ", Upload " + one(uploadBytesPerSecond);
}

TMonitorTexts SelectionTexts(const TSessionSnapshot& row, TDateTime now, int loginRatio,
                             int loginCredit, TMonitorTexts shown) {
    // The session has ended but is still selected. Unlike NoSelectionTexts alone, this resets the
    // file and byte texts too and keeps Ratio and Credit as shown.
    if (!row.Live) {
        const TMonitorTexts idle = NoSelectionTexts(shown);
        shown = NoTransferTexts(shown);
        shown.Time = idle.Time;
        shown.Idle = idle.Idle;
        shown.TotalDown = idle.TotalDown;
        shown.TotalUp = idle.TotalUp;
        shown.Limit = idle.Limit;
        shown.Client = idle.Client;
        return shown;
    }
    shown.Time = Duration(now - row.ConnectTime);
    shown.Ratio = loginRatio == kDefaultRatio ? "Off" : "On";
    shown.Credit = std::to_string(loginCredit);
    shown.File = row.File.empty() ? "No File" : row.File;
    shown.Down = std::to_string(row.BytesMoved);
    shown.DownSize = std::to_string(row.FileSize);
    shown.TotalDown = std::to_string(row.TotalDown);
    shown.TotalUp = std::to_string(row.TotalUp);
    shown.Limit = ThrottleText(row.ThrottleDown, row.ThrottleUp);
    shown.Client = row.ClientName.empty() ? TMonitorTexts().Client : row.ClientName;
    shown.Idle = row.Transferring ? TMonitorTexts().Idle : Duration(now - row.LastActivity);
    // Without a transfer the file and byte texts set above are reset again; the totals, limit and
    // client stay.
    if (!row.Transferring) {
        return NoTransferTexts(shown);
    }
    if (row.Direction == TTransferDirection::None) {
        return shown;
    }
    const std::int64_t elapsed = ElapsedSeconds(row.TransferStart, now);
    // Back to days, as Duration expects. Time and speed use the same elapsed value, so the two
    // labels agree.
    shown.Sec = Duration(static_cast<double>(elapsed) / kSecondsPerDay);
    shown.Speed = SpeedText(row.BytesMoved, elapsed);
    if (row.Direction == TTransferDirection::Download) {
        shown.Status = "Download";
        shown.Percent = ProgressPercent(row.BytesMoved, row.FileSize);
    } else {
        shown.Status = "Upload";
        shown.Percent = 0;  // the file grows with the upload: no share of a known size
    }
    return shown;
}

}  // namespace halvik
