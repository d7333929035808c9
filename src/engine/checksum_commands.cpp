// HASH (draft-bryan-ftpext-hash) and the older XCRC, XMD5, XSHA1 and XSHA256: the file is judged
// and opened on the loop, hashed on a worker thread, and the reply is sent on the loop when the
// worker is done. The session reads no further command line meanwhile.
#include <charconv>

#include "engine/ftp_server.h"
#include "engine/path_rules.h"
#include "engine/replies.h"

namespace halvik {

namespace {

bool IsDecimal(std::string_view word) {
    return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::int64_t> DecimalValue(std::string_view word) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// XCRC "name with spaces" 0 5, or XCRC name 0 5: a range is two decimal numbers after the name,
// the bytes from the first up to (not including) the second, as ProFTPD takes them. A name that
// itself ends in two numbers must be quoted.
TChecksumArgument ParseChecksumArgument(std::string_view params) {
    const std::string text = TrimFtp(params);
    std::string_view rest = text;
    TChecksumArgument argument;
    if (!rest.empty() && rest.front() == '"') {
        const std::size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) {
            argument.Path = text;
            return argument;
        }
        argument.Path = std::string(rest.substr(1, close - 1));
        rest = rest.substr(close + 1);
    } else {
        const std::size_t lastBlank = rest.rfind(' ');
        const std::size_t middle =
            lastBlank == std::string_view::npos ? lastBlank : rest.rfind(' ', lastBlank - 1);
        if (middle == std::string_view::npos || middle == 0 ||
            !IsDecimal(rest.substr(middle + 1, lastBlank - middle - 1)) ||
            !IsDecimal(rest.substr(lastBlank + 1))) {
            argument.Path = text;
            return argument;
        }
        argument.Path = TrimFtp(rest.substr(0, middle));
        rest = rest.substr(middle);
    }
    const std::string words = TrimFtp(rest);
    if (words.empty()) {
        return argument;
    }
    const std::size_t blank = words.find(' ');
    const auto start = DecimalValue(std::string_view(words).substr(0, blank));
    const auto end = blank == std::string::npos
                         ? std::nullopt
                         : DecimalValue(TrimFtp(std::string_view(words).substr(blank + 1)));
    if (!start || !end) {
        argument.Malformed = true;
        return argument;
    }
    argument.Range = TByteRange{*start, *end};
    return argument;
}

void TFtpServer::CommandHASH(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    TChecksumArgument argument;
    argument.Path = TrimFtp(params);
    StartChecksum(client, argument, client.options_.HashAlgorithm, TChecksumStyle::Hash, answer);
}

void TFtpServer::CommandXCRC(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    StartChecksum(client, ParseChecksumArgument(params), THashAlgorithm::Crc32,
                  TChecksumStyle::Digest, answer);
}

void TFtpServer::CommandXMD5(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    StartChecksum(client, ParseChecksumArgument(params), THashAlgorithm::Md5,
                  TChecksumStyle::Digest, answer);
}

void TFtpServer::CommandXSHA1(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                              TFtpString& answer) {
    StartChecksum(client, ParseChecksumArgument(params), THashAlgorithm::Sha1,
                  TChecksumStyle::Digest, answer);
}

void TFtpServer::CommandXSHA256(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                                TFtpString& answer) {
    StartChecksum(client, ParseChecksumArgument(params), THashAlgorithm::Sha256,
                  TChecksumStyle::Digest, answer);
}

// Every refusal is answered here, on the loop; only a file that will be hashed defers its reply.
void TFtpServer::StartChecksum(TFtpCtrlSocket& client, const TChecksumArgument& argument,
                               THashAlgorithm algorithm, TChecksumStyle style, TFtpString& answer) {
    if (argument.Path.empty()) {
        answer = reply::kSyntaxError;
        return;
    }
    const TJudgedFile judged = JudgedFile(client, argument.Path, TFactsAccess::Read);
    const std::string& built = judged.built;
    if (!judged.path) {
        answer = FormatReply(reply::kNoSuchFile, {built});
        return;
    }
    if (argument.Malformed) {
        answer = FormatReply(reply::kHashRange, {argument.Path});
        return;
    }
    std::unique_ptr<TStream> file;
    try {
        file = FileSystem.Open(*judged.path, TOpenMode::Read);
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kCommandFailed, {e.what()});
        return;
    }
    const std::int64_t size = file->Size();
    const TByteRange range = argument.Range.value_or(TByteRange{0, size});
    if (range.Start < 0 || range.Start > range.End || range.End > size) {
        answer = FormatReply(reply::kHashRange, {argument.Path});
        return;
    }
    if (HashMaxSize > 0 && range.End - range.Start > HashMaxSize * kMiB) {
        answer = FormatReply(reply::kHashTooLarge, {built, std::to_string(HashMaxSize)});
        return;
    }
    auto job = std::make_shared<THashJob>();
    job->File = std::move(file);
    job->Start = range.Start;
    job->Length = range.End - range.Start;
    job->Algorithm = algorithm;
    const int clientId = client.connection_.ClientID;
    TFtpCtrlSocket* const session = &client;
    // The completion comes from the loop later, never from within Run; a Run that throws leaves
    // the reply to the dispatcher.
    hashWorker_->Run(
        job, [this, clientId, session, range, style, shown = argument.Path](THashJob& done) {
            FinishChecksum(clientId, session, range, style, shown, done);
        });
    client.DeferReply(std::move(job));
}

// On the loop, once the worker is done: the session may have closed meanwhile (its job is then
// cancelled and this does not run) or be on its way out.
void TFtpServer::FinishChecksum(int clientId, const TFtpCtrlSocket* session, TByteRange range,
                                TChecksumStyle style, const std::string& shown,
                                const THashJob& job) {
    TFtpCtrlSocket* const client = FindClient(clientId, session);
    if (client == nullptr || client->State() != ssConnected) {
        return;
    }
    std::string answer;
    if (!job.Error.empty()) {
        answer = FormatReply(reply::kHashFailed, {shown, job.Error});
    } else if (style == TChecksumStyle::Hash) {
        answer = FormatReply(
            reply::kHash, {HashName(job.Algorithm), std::to_string(range.Start),
                           std::to_string(range.End), HexText(job.Digest, THexCase::Lower), shown});
    } else {
        answer = FormatReply(reply::kChecksum, {HexText(job.Digest, THexCase::Upper)});
    }
    SendAnswer(*client, std::move(answer));
    client->EndDeferredReply();
}

}  // namespace halvik
