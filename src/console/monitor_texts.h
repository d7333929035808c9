#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "policy/session_registry.h"

namespace halvik {

// The texts of the session monitor, one field per value label.
struct TMonitorTexts {
    std::string Time = "00:00:00 Min";  // connected time
    std::string Idle = "00:00:00 Min";
    std::string File = "No File";
    std::string Down = "0";            // bytes moved
    std::string DownSize = "0";        // file size
    std::string Sec = "00:00:00 Min";  // transfer time
    std::string Speed = "0 K/S";
    std::string Status = "Idle";
    std::string TotalDown = "0";
    std::string TotalUp = "0";
    std::string Limit = "None";   // the operator's throttle of the session
    std::string Client = "None";  // the program the client named (CLNT)
    std::string Ratio;            // hidden: "Off" for the default ratio, else "On"
    std::string Credit;           // hidden
    int Percent = 0;

    bool operator==(const TMonitorTexts&) const = default;
};

// "hh:mm:ss" of the absolute value of a span of days; hours go on past 24.
std::string FormatDuration(TDateTime span);
// Whole seconds from start to now, 0 when now is not later.
std::int64_t ElapsedSeconds(TDateTime start, TDateTime now);
// Whole percent of moved in size; 0 for an empty file.
int ProgressPercent(std::int64_t moved, std::int64_t size);
// bytes / seconds / 1024 as "<speed> K/S"; "0 K/S" in the first second.
std::string SpeedText(std::int64_t bytes, std::int64_t seconds);

// The operator's throttle as the monitor shows it: "None", or each direction's KiB/s
// ("Download 512 KiB/s, Upload no limit").
std::string ThrottleText(std::int64_t downloadBytesPerSecond, std::int64_t uploadBytesPerSecond);

// The transfer values reset: no file, nothing moved, idle.
TMonitorTexts NoTransferTexts(TMonitorTexts shown);
// A timer tick without a selection: times, speed, progress, status and totals reset; the file
// and byte texts keep what they show.
TMonitorTexts NoSelectionTexts(TMonitorTexts shown);
// The selected entry's values at now. Direction, bytes, time and speed are the session's own;
// loginRatio and loginCredit are the program-wide values of the last log-in (hidden labels).
TMonitorTexts SelectionTexts(const TSessionSnapshot& row, TDateTime now, int loginRatio,
                             int loginCredit, TMonitorTexts shown);

}  // namespace halvik
