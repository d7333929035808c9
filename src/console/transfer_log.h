#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "policy/transfer_record.h"

namespace halvik {

// The transfer log in the xferlog form (one line per transfer, fields separated by blanks):
//   current-time transfer-time remote-host file-size filename transfer-type special-action-flag
//   direction access-mode username service-name authentication-method authenticated-user-id
//   completion-status
// which wu-ftpd defined, vsftpd and ProFTPD write, and log analysers read.

// "Thu May  2 14:05:09 2024": ctime's form, English names whatever the locale, the day of the
// month padded with a blank; analysers split on runs of blanks.
std::string XferlogTime(const TDateTimeParts& when);
// Whole seconds from start to end; a transfer within one second counts one, as the event log's
// speed does, so an analyser that divides by it never divides by zero.
std::int64_t XferlogSeconds(TDateTime start, TDateTime end);
// A text as one field: the format has no quoting, so a blank would shift every field after it.
// Blanks and control characters become '_', as ProFTPD writes them; an empty text is "_".
std::string XferlogField(std::string_view text);
// The whole line, without its line end. Access mode "a" for the anonymous account, "r" for the
// others (each logs in with its own password); service "ftp"; authentication method 0 (none)
// and user id "*", since no RFC 931 look-up is made.
std::string FormatXferlogLine(const TTransferRecord& record);

// The open transfer log. The file stays open between lines and each line goes out in one
// write(2) with O_APPEND and no fsync: a slow disk holds the event loop for one write at most,
// and lines of other writers to the same file never interleave within a line. A file that is
// rotated away keeps receiving lines until Open is called again (a reload of the settings).
//
// Runs on the event loop only; never re-entered.
class TTransferLog {
public:
    TTransferLog() = default;
    ~TTransferLog();
    TTransferLog(const TTransferLog&) = delete;
    TTransferLog& operator=(const TTransferLog&) = delete;
    // The open file goes along; the one left behind is closed.
    TTransferLog(TTransferLog&& other) noexcept;
    TTransferLog& operator=(TTransferLog&& other) noexcept;

    // Opens path for appending, creating it when absent; an empty path closes the log. Throws
    // std::runtime_error with the path and the system's reason when the file cannot be opened;
    // the log is then left as it was. Open(Path()) opens the same file anew.
    void Open(std::string path);
    // Why Open(path) would fail, found without making or opening the file for good (a check of
    // the settings must not leave a file the server's account may not write): the reason an
    // existing file cannot be written (or is no regular file: a FIFO would hold a start), or
    // its folder for a file yet to be made, in Open's form; empty when it would open (or path is
    // empty).
    static std::string OpenError(const std::string& path);
    void Close();
    bool IsOpen() const { return file_ >= 0; }
    const std::string& Path() const { return path_; }

    // Appends the record's line. Returns the reason when it could not be written whole, empty
    // when it was (or when the log is closed).
    std::string Write(const TTransferRecord& record) const;

private:
    int file_ = -1;
    std::string path_;
};

}  // namespace halvik
