#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace halvik {

// Raised when the daily log file cannot be created, opened or written; the line then reaches
// neither the file nor the view, and the caller of WriteLog sees the failure.
class ELogFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "hh:mm:ss", 24-hour, the operator's long time form.
std::string LogTimeText(const TDateTimeParts& when);
// "yyyy-mm-dd".
std::string LogDateText(const TDateTimeParts& when);
// "log-yyyy-mm-dd.log" in folder; folder ends with '/' (as ProgramDir() gives it).
std::string DailyLogFileName(std::string_view folder, const TDateTimeParts& when);
// The n-th older part of a day's file that grew past its size limit: name + "." + n.
std::string RotatedLogFileName(std::string_view dailyName, int n);
// "[time] - text": the form of the file, and of the view without the date.
std::string LogFileLine(std::string_view text, const TDateTimeParts& when);
// The text as every sink of the log carries it (the view, standard output, the daily file):
// each control byte (below 0x20, and 0x7F) as "\xNN" with two upper-case hex digits, and a
// backslash just before an 'x' as "\x5C", so that every "\x" of a line begins an escape and a
// line reads back to exactly the text it was made from; every other byte as it is, so the
// backslashes of Windows paths stay. User names and paths are the client's choice: escaped,
// they can neither end a line early (NUL, CR, LF), nor split one in the journal, nor steer the
// terminal that shows it.
std::string LogSafeText(std::string_view text);
// The view's form: with addDate, "[date - time] - text".
std::string LogViewLine(std::string_view text, const TDateTimeParts& when, bool addDate);

// The event log without its window: time-stamped lines in a buffer of at most kMaxLines, each
// also appended to the day's file while Log is on. The file step comes first and takes the date
// anew for every line, so a line after midnight opens the next day's file; the file is opened,
// appended and closed per line, so nothing is ever held back. A new file is readable by its owner
// only, as the INI files are: log lines name users and addresses. A day's file that the next
// line would take past MaxFileBytes is rotated first (see RotatedLogFileName): the newest lines
// are the ones an operator looks for, and a client that floods the log can then fill at most
// (kRotatedFiles + 1) * MaxFileBytes of disk a day.
//
// Runs on the event loop only; no locks.
class TEventLog {
public:
    static constexpr std::size_t kMaxLines = 1000;
    static constexpr std::uint64_t kMaxFileBytes = 64ull << 20;
    static constexpr int kRotatedFiles = 3;  // older parts kept of a day's file

    // folder holds the daily files and ends with '/'.
    TEventLog(std::string folder, TClock clock = Now);

    bool Log = false;      // also append each line to the daily file
    bool AddDate = false;  // the view's lines carry the date
    std::uint64_t MaxFileBytes = kMaxFileBytes;

    // Called with each view line after it entered the buffer (the window shows it, the headless
    // program prints it).
    std::function<void(const std::string& viewLine)> OnLine;

    // Stamps text, escaped as LogSafeText does, and records it. Throws ELogFileError when the file
    // step fails; the buffer is then unchanged.
    void WriteLog(std::string_view text);
    // A line exactly as given, not stamped and never written to the file (the title lines).
    void AddUnstamped(std::string_view line);
    // Empties the buffer; the files keep everything.
    void Clear();

    // The buffer's lines, oldest first.
    std::vector<std::string> Lines() const;
    const std::string& Folder() const { return folder_; }

private:
    void AppendToFile(std::string_view text, const TDateTimeParts& when) const;
    // Opens the day's file for appending, rotated first when adding bytes would take it past
    // MaxFileBytes; the open descriptor, or -1 with errno set. Throws ELogFileError when the
    // full file cannot be rotated.
    int OpenRoomFor(const std::string& name, std::size_t bytes) const;
    void AddLine(std::string line);

    std::string folder_;
    TClock clock_;
    // A ring: once full, a new line takes the oldest one's place (no allocation of the buffer's
    // own per line, as a queue's blocks would be).
    std::vector<std::string> lines_;
    std::size_t oldest_ = 0;
};

}  // namespace halvik
