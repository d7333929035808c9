// What a client sets or asks of an object without moving its bytes: MFMT and MFF's modify fact
// (draft-somers-ftp-mfxx) and AVBL (draft-peterson-streamlined-ftp-command-extensions).
#include <ctime>

#include "engine/ftp_server.h"
#include "engine/path_rules.h"
#include "engine/replies.h"

namespace halvik {

// YYYYMMDDHHMMSS in UTC, with RFC 3659's optional fraction of a second (dropped: file times on
// the host are kept to the second here); nothing for any other text or a date that does not
// exist.
std::optional<std::int64_t> ParseFactTime(std::string_view text) {
    constexpr std::size_t kDigits = 14;
    if (const std::size_t dot = text.find('.'); dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (dot != kDigits || fraction.empty() ||
            fraction.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        text = text.substr(0, dot);
    }
    if (text.size() != kDigits || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto number = [text](std::size_t at, std::size_t count) {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    std::tm parts{};
    parts.tm_year = number(0, 4) - 1900;
    parts.tm_mon = number(4, 2) - 1;
    parts.tm_mday = number(6, 2);
    parts.tm_hour = number(8, 2);
    parts.tm_min = number(10, 2);
    parts.tm_sec = number(12, 2);
    const std::tm given = parts;
    const std::time_t utc = timegm(&parts);
    // timegm carries a day 31 of April into May: such a date is refused, not moved.
    if (parts.tm_year != given.tm_year || parts.tm_mon != given.tm_mon ||
        parts.tm_mday != given.tm_mday || parts.tm_hour != given.tm_hour ||
        parts.tm_min != given.tm_min || parts.tm_sec != given.tm_sec) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(utc);
}

std::string FormatFactTime(std::int64_t utcSeconds) {
    const auto when = static_cast<std::time_t>(utcSeconds);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
    return text;
}

TFtpServer::TJudgedFile TFtpServer::JudgedFile(TFtpCtrlSocket& client, std::string_view name,
                                               TFactsAccess access) {
    TJudgedFile judged{BuildFilePath(client.login_.CurrentDirectory, name), std::nullopt};
    TFtpString path = judged.built;
    bool allowed = false;
    if (JudgedWhole(judged.built)) {
        owner_->OnValidateFacts(client, path, access, allowed);
    }
    const std::optional<TSearchRec> entry =
        allowed ? FileSystem.Entry(path.str()) : std::optional<TSearchRec>();
    if (entry && (entry->Attr & (faDirectory | faVolumeID)) == 0) {
        judged.path = path.str();
    }
    return judged;
}

// The modification time of the one file path names, for an account that may upload over it;
// true when it was set. answer holds the refusal otherwise.
bool TFtpServer::SetFileTime(TFtpCtrlSocket& client, const std::string& name, std::int64_t utc,
                             TFtpString& answer) {
    const TJudgedFile judged = JudgedFile(client, name, TFactsAccess::Write);
    const std::string& built = judged.built;
    if (!judged.path) {
        answer = FormatReply(reply::kNoSuchFile, {built});
        return false;
    }
    if (!FileSystem.SetModifiedTime(*judged.path, utc)) {
        answer = FormatReply(reply::kFileTimeFailed, {built});
        return false;
    }
    return true;
}

void TFtpServer::CommandMFMT(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    const std::string text = TrimFtp(params);
    const std::size_t blank = text.find(' ');
    const std::optional<std::int64_t> utc =
        blank == std::string::npos ? std::nullopt : ParseFactTime(text.substr(0, blank));
    const std::string name =
        blank == std::string::npos ? std::string() : TrimFtp(text.substr(blank));
    if (!utc || name.empty()) {
        answer = reply::kMfmtSyntax;
        return;
    }
    if (SetFileTime(client, name, *utc, answer)) {
        answer = FormatReply(reply::kMfmt, {FormatFactTime(*utc), name});
    }
}

// "MFF modify=20240102030405; name": the facts up to the first blank, each fact=value;. Only
// modify can be set; any other fact refuses the whole command before anything changes.
void TFtpServer::CommandMFF(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                            TFtpString& answer) {
    const std::string text = TrimFtp(params);
    const std::size_t blank = text.find(' ');
    const std::string facts = text.substr(0, blank);
    const std::string name =
        blank == std::string::npos ? std::string() : TrimFtp(text.substr(blank));
    if (name.empty() || facts.empty() || facts.back() != ';') {
        answer = reply::kMffSyntax;
        return;
    }
    std::optional<std::int64_t> utc;
    std::size_t at = 0;
    while (at < facts.size()) {
        const std::size_t end = facts.find(';', at);
        const std::string_view fact = std::string_view(facts).substr(at, end - at);
        at = end + 1;
        const std::size_t equals = fact.find('=');
        if (equals == std::string_view::npos) {
            answer = reply::kMffSyntax;
            return;
        }
        if (!EqualNoCase(fact.substr(0, equals), "modify")) {
            answer = FormatReply(reply::kMffFact, {fact.substr(0, equals)});
            return;
        }
        utc = ParseFactTime(fact.substr(equals + 1));
        if (!utc) {
            answer = reply::kMffSyntax;
            return;
        }
    }
    if (SetFileTime(client, name, *utc, answer)) {
        answer = FormatReply(reply::kMff, {FormatFactTime(*utc), name});
    }
}

// The bytes free to uploads on the file system of the folder (the current one without an
// argument), for a folder the account may enter.
void TFtpServer::CommandAVBL(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    const std::string name = TrimFtp(params);
    const std::string built = name.empty() ? client.login_.CurrentDirectory
                                           : ResolveDirectory(client.login_.CurrentDirectory, name);
    TFtpString folder = built;
    bool allowed = false;
    if (JudgedWhole(built)) {
        owner_->OnValidateFacts(client, folder, TFactsAccess::Folder, allowed);
    }
    if (!allowed || !FileSystem.FolderFound(folder.str())) {
        answer = FormatReply(reply::kNoSuchFile, {built});
        return;
    }
    const std::optional<std::int64_t> free = FileSystem.AvailableBytes(folder.str());
    answer = free ? FormatReply(reply::kAvbl, {std::to_string(*free)})
                  : FormatReply(reply::kAvblUnknown, {built});
}

}  // namespace halvik
