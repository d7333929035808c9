/*
 * Writes finished transfers as xferlog lines. The free functions build the text of a line from a
 * record, and TTransferLog owns the descriptor it is appended to. file_ and path_ change together,
 * and a file_ of -1 means closed, in which state Write does nothing and reports no error.
 * OpenError foretells the result of Open by looking at the file or its folder, without opening
 * either.
 */
#include "console/transfer_log.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/append_file.h"
#include "policy/rules.h"

namespace halvik {

namespace {

// Indexed by the result of WeekDay, so Sunday must stay at 0.
constexpr const char* kWeekDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Day 0 of TDateTime, 30 December 1899, was a Saturday.
constexpr long long kWeekDayOfDayZero = 6;
constexpr int kDaysPerWeek = 7;

constexpr char kFieldFiller = '_';
constexpr unsigned char kDelete = 0x7F;

// Only the date is copied, so the time of day cannot shift the count. 2 May 2024 is day 45414;
// 45414 + 6 = 45420, which leaves 4 when divided by 7: "Thu".
int WeekDay(const TDateTimeParts& when) {
    TDateTimeParts date;
    date.Year = when.Year;
    date.Month = when.Month;
    date.Day = when.Day;
    const auto days = static_cast<long long>(std::floor(EncodeDateTime(date)));
    // The remainder of a negative number is negative in C++, hence the second round: day -8 gives
    // -2, then 5, a Friday.
    return static_cast<int>(((days + kWeekDayOfDayZero) % kDaysPerWeek + kDaysPerWeek) %
                            kDaysPerWeek);
}

std::string SystemReason(int error) {
    return std::strerror(error);
}

}  // namespace

std::string XferlogTime(const TDateTimeParts& when) {
    // Keeps the index within kMonths: a month of 0 is written as "Jan", one of 13 as "Dec".
    const int month = std::clamp(when.Month, 1, 12);
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kWeekDays[WeekDay(when)],
                  kMonths[month - 1], when.Day, when.Hour, when.Minute, when.Second, when.Year);
    return text;
}

std::int64_t XferlogSeconds(TDateTime start, TDateTime end) {
    return std::max<std::int64_t>(1, SecondsBetween(start, end));
}

std::string XferlogField(std::string_view text) {
    if (text.empty()) {
        return std::string(1, kFieldFiller);
    }
    std::string field(text);
    for (char& c : field) {
        // As a signed char, a byte above 0x7F would be negative and pass for a control character;
        // unsigned, UTF-8 names stay whole. "my file" becomes "my_file".
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == kDelete) {
            c = kFieldFiller;
        }
    }
    return field;
}

std::string FormatXferlogLine(const TTransferRecord& record) {
    // The special-action flag: the server never compresses or packs what it sends.
    constexpr std::string_view kNoAction = "_";
    constexpr std::string_view kService = "ftp";
    constexpr std::string_view kNoAuthentication = "0";
    constexpr std::string_view kNoUserId = "*";

    // Readers tell the fields apart by position alone, so none may be left out or moved. The line
    // bears the time the transfer ended. Peer, path and user name are free text and so go through
    // XferlogField.
    std::string line = XferlogTime(DecodeDateTime(record.End));
    line += ' ' + std::to_string(XferlogSeconds(record.Start, record.End));
    line += ' ' + XferlogField(record.Peer);
    line += ' ' + std::to_string(record.Bytes);
    line += ' ' + XferlogField(record.Path);
    line += record.Binary ? " b" : " a";
    line += ' ' + std::string(kNoAction);
    line += record.Download ? " o" : " i";
    line += record.Anonymous ? " a" : " r";
    line += ' ' + XferlogField(record.UserName);
    line += ' ' + std::string(kService);
    line += ' ' + std::string(kNoAuthentication);
    line += ' ' + std::string(kNoUserId);
    // Here "i" means incomplete; as the direction above it means incoming.
    line += record.Complete ? " c" : " i";
    return line;
}

TTransferLog::~TTransferLog() {
    Close();
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
TTransferLog::TTransferLog(TTransferLog&& other) noexcept
    : file_(std::exchange(other.file_, -1)), path_(std::exchange(other.path_, {})) {}

TTransferLog& TTransferLog::operator=(TTransferLog&& other) noexcept {
    if (this != &other) {
        Close();
        file_ = std::exchange(other.file_, -1);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

// The path is taken by value because Open(Path()) is allowed: Close clears path_, and a reference
// to it would be empty by the time it is stored.
void TTransferLog::Open(std::string path) {
    if (path.empty()) {
        Close();
        return;
    }
    // The new file is opened before the old one is closed, so a failure leaves the current log in
    // use.
    const int file = OpenForAppending(path);
    if (file < 0) {
        throw std::runtime_error("cannot open \"" + path + "\". " + AppendOpenFailure(path, errno));
    }
    Close();
    file_ = file;
    path_ = std::move(path);
}

std::string TTransferLog::OpenError(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    const auto refusal = [&path](int error) {
        return "cannot open \"" + path + "\". " + SystemReason(error);
    };
    // Judged as Open judges it: the object itself, a link never followed.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return refusal(EISDIR);
        }
        if (!AppendableMode(info.st_mode)) {
            return "cannot open \"" + path + "\". " + AppendOpenFailure(path, ENXIO);
        }
        return ::access(path.c_str(), W_OK) == 0 ? std::string() : refusal(errno);
    }
    if (errno != ENOENT) {
        return refusal(errno);
    }
    // Only an absent file gets this far, so its folder decides: "x.log" gives ".", "/x.log" gives
    // "/", "/var/log/x.log" gives "/var/log".
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0) {
        return refusal(ENOENT);
    }
    if (!S_ISDIR(folderInfo.st_mode)) {
        return refusal(ENOTDIR);
    }
    // Making a file takes both write and search permission on its folder.
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : refusal(errno);
}

void TTransferLog::Close() {
    if (file_ >= 0) {
        ::close(file_);
    }
    // Resetting makes a second Close harmless, as when the destructor follows an explicit one.
    file_ = -1;
    path_.clear();
}

std::string TTransferLog::Write(const TTransferRecord& record) const {
    if (file_ < 0) {
        return {};
    }
    // The line end goes in the same append as the text, so no other writer's line can come between
    // them.
    const int error = AppendWhole(file_, FormatXferlogLine(record) + "\n");
    return error == 0 ? std::string() : "cannot write \"" + path_ + "\". " + SystemReason(error);
}

}  // namespace halvik
