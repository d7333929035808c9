/*
 * Stamps each logged text, appends it to a file named after the day and keeps the latest lines in
 * memory for the view. WriteLog escapes the text, reads the clock once, writes the file when Log
 * is set, and then passes the line to AddLine, which stores it in a ring of kMaxLines and calls
 * OnLine. The file is opened and closed again for each line, so a new day needs no special step:
 * the name simply changes. A file that would grow past MaxFileBytes is first renamed to a numbered
 * part. File failures leave as ELogFileError.
 */
#include "console/event_log.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/append_file.h"

namespace halvik {

namespace {

static_assert(TEventLog::kRotatedFiles >= 1, "a full file needs somewhere to go");

std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// Each older part moves one number up, the oldest kept one being replaced, and the day's file
// becomes part 1. A part that does not exist (yet) is no failure.
bool RotateFile(const std::string& name) {
    // Runs from the highest number down so that no part is overwritten before it has moved. With
    // three parts kept, .2 becomes .3, then .1 becomes .2, and the day's file becomes .1 last.
    // With one part kept, the loop does nothing.
    for (int n = TEventLog::kRotatedFiles - 1; n >= 1; --n) {
        if (::rename(RotatedLogFileName(name, n).c_str(),
                     RotatedLogFileName(name, n + 1).c_str()) != 0 &&
            errno != ENOENT) {
            return false;
        }
    }
    // Here a missing file is a failure, unlike in the loop. The caller takes the reason from
    // errno.
    return ::rename(name.c_str(), RotatedLogFileName(name, 1).c_str()) == 0;
}

[[noreturn]] void ThrowFileError(const char* what, const std::string& name, int error) {
    throw ELogFileError(std::string(what) + " \"" + name + "\". " + std::strerror(error));
}

// "[stamp] - text", in one allocation: every line the server logs is built so.
std::string StampedLine(std::string_view stamp, std::string_view text) {
    std::string line;
    // The 5 counts the fixed characters: "[" is one and "] - " is four.
    line.reserve(stamp.size() + text.size() + 5);
    line.append("[").append(stamp).append("] - ").append(text);
    return line;
}

bool NeedsEscape(std::string_view text, std::size_t i) {
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative, fall below
    // 0x20 and turn UTF-8 letters into escapes.
    const auto byte = static_cast<unsigned char>(text[i]);
    return byte < 0x20 || byte == 0x7F ||
           (byte == '\\' && i + 1 < text.size() && text[i + 1] == 'x');
}

}  // namespace

std::string LogTimeText(const TDateTimeParts& when) {
    return TwoDigits(when.Hour) + ":" + TwoDigits(when.Minute) + ":" + TwoDigits(when.Second);
}

std::string LogDateText(const TDateTimeParts& when) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", when.Year, when.Month, when.Day);
    return text;
}

std::string DailyLogFileName(std::string_view folder, const TDateTimeParts& when) {
    return std::string(folder) + "log-" + LogDateText(when) + ".log";
}

std::string RotatedLogFileName(std::string_view dailyName, int n) {
    return std::string(dailyName) + "." + std::to_string(n);
}

std::string LogSafeText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!NeedsEscape(text, i)) {
            safe.push_back(text[i]);
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        // High half first, then low: a newline, 0x0A, becomes the four characters \x0A.
        safe.append("\\x").push_back(kHex[byte >> 4]);
        safe.push_back(kHex[byte & 0xF]);
    }
    return safe;
}

std::string LogFileLine(std::string_view text, const TDateTimeParts& when) {
    return StampedLine(LogTimeText(when), text);
}

std::string LogViewLine(std::string_view text, const TDateTimeParts& when, bool addDate) {
    if (!addDate) {
        return LogFileLine(text, when);
    }
    return StampedLine(LogDateText(when) + " - " + LogTimeText(when), text);
}

TEventLog::TEventLog(std::string folder, TClock clock)
    : folder_(std::move(folder)), clock_(clock) {}

void TEventLog::WriteLog(std::string_view text) {
    // The common line needs no escape, and then no copy of its own.
    std::string escaped;
    // The first byte that needs an escape has the whole text rewritten, so the loop must stop
    // there; going on would escape the new backslashes again. The view then points into escaped,
    // which therefore lives outside the loop.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (NeedsEscape(text, i)) {
            escaped = LogSafeText(text);
            text = escaped;
            break;
        }
    }
    // One reading serves the file's name and both stamps, so they agree even at midnight.
    const TDateTimeParts when = DecodeDateTime(clock_());
    if (Log) {
        // Throws when the file cannot be written; the line then reaches neither the ring nor
        // OnLine.
        AppendToFile(text, when);
    }
    AddLine(LogViewLine(text, when, AddDate));
}

void TEventLog::AddUnstamped(std::string_view line) {
    // Goes to the ring and OnLine only: no stamp, no escaping, no file.
    AddLine(std::string(line));
}

void TEventLog::AppendToFile(std::string_view text, const TDateTimeParts& when) const {
    const std::string name = DailyLogFileName(folder_, when);
    const std::string line = LogFileLine(text, when) + "\r\n";
    const int file = OpenRoomFor(name, line.size());
    if (file < 0) {
        throw ELogFileError("Cannot open file \"" + name + "\". " + AppendOpenFailure(name, errno));
    }
    // The write's error is kept as a value because close may change errno. The file is closed
    // before either error is thrown, so no descriptor is left open.
    const int writeErrno = AppendWhole(file, line);
    const bool closed = ::close(file) == 0;
    if (writeErrno != 0) {
        ThrowFileError("Cannot write file", name, writeErrno);
    }
    if (!closed) {
        ThrowFileError("Cannot write file", name, errno);
    }
}

int TEventLog::OpenRoomFor(const std::string& name, std::size_t bytes) const {
    const int file = OpenForAppending(name);
    struct stat status {};
    if (file < 0 || ::fstat(file, &status) != 0) {
        // Either the open failed and the caller handles the negative value, or only the size is
        // unknown and the line is appended without a size check.
        return file;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // An exact fit still goes in: with a limit of 1000 and 950 bytes present, a line of 50 stays
    // and one of 51 rotates. An empty file takes a line of any length, since rotating would not
    // make more room.
    if (size == 0 || size + bytes <= MaxFileBytes) {
        return file;
    }
    ::close(file);
    // A descriptor follows its file through a rename, so the old one would write into part 1; the
    // name is opened anew afterwards.
    if (!RotateFile(name)) {
        ThrowFileError("Cannot rotate file", name, errno);
    }
    return OpenForAppending(name);
}

void TEventLog::AddLine(std::string line) {
    std::string* added = nullptr;
    if (lines_.size() < kMaxLines) {
        added = &lines_.emplace_back(std::move(line));
    } else {
        // Copied into the room the slot already has: moved in, every line of a full ring would
        // free one buffer and keep a new one, which then lives on until the line a thousand
        // lines later replaces it.
        added = &lines_[oldest_];
        added->assign(line);
        // oldest_ stays 0 until the ring is full, then names the slot to overwrite next. With room
        // for four, the fifth line replaces slot 0 and oldest_ becomes 1.
        oldest_ = (oldest_ + 1) % kMaxLines;
    }
    if (OnLine) {
        // Passes the stored line, since the parameter may have been moved from.
        OnLine(*added);
    }
}

void TEventLog::Clear() {
    lines_.clear();
    // The ring fills from slot 0 again; an old index would make Lines start beyond the end.
    oldest_ = 0;
}

std::vector<std::string> TEventLog::Lines() const {
    // Oldest first: slots holding 5 2 3 4 with oldest_ at 1 give 2 3 4, then 5. Before the ring is
    // full the second piece is empty.
    std::vector<std::string> ordered(lines_.begin() + static_cast<std::ptrdiff_t>(oldest_),
                                     lines_.end());
    ordered.insert(ordered.end(), lines_.begin(),
                   lines_.begin() + static_cast<std::ptrdiff_t>(oldest_));
    return ordered;
}

}  // namespace halvik
