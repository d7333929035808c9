#include "console/event_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace halvik {

namespace {

std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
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

std::string LogFileLine(std::string_view text, const TDateTimeParts& when) {
    return "[" + LogTimeText(when) + "] - " + std::string(text);
}

std::string LogViewLine(std::string_view text, const TDateTimeParts& when, bool addDate) {
    if (!addDate) {
        return LogFileLine(text, when);
    }
    return "[" + LogDateText(when) + " - " + LogTimeText(when) + "] - " + std::string(text);
}

TEventLog::TEventLog(std::string folder, TClock clock)
    : folder_(std::move(folder)), clock_(clock) {}

void TEventLog::WriteLog(std::string_view text) {
    const TDateTimeParts when = DecodeDateTime(clock_());
    if (Log) {
        AppendToFile(text, when);
    }
    AddLine(LogViewLine(text, when, AddDate));
}

void TEventLog::AddUnstamped(std::string_view line) {
    AddLine(std::string(line));
}

void TEventLog::AppendToFile(std::string_view text, const TDateTimeParts& when) const {
    const std::string name = DailyLogFileName(folder_, when);
    std::FILE* file = std::fopen(name.c_str(), "ab");
    if (file == nullptr) {
        throw ELogFileError("Cannot open file \"" + name + "\". " + std::strerror(errno));
    }
    const std::string line = LogFileLine(text, when) + "\r\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        throw ELogFileError("Cannot write file \"" + name + "\". " +
                            std::strerror(written ? errno : writeErrno));
    }
}

void TEventLog::AddLine(std::string line) {
    if (lines_.size() >= kMaxLines) {
        lines_.pop_front();
    }
    lines_.push_back(std::move(line));
    if (OnLine) {
        OnLine(lines_.back());
    }
}

}  // namespace halvik
