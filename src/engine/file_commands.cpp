// DELE, SIZE, RNFR, RNTO, MKD, RMD and MDTM.
#include "engine/ftp_server.h"
#include "engine/listing_format.h"
#include "engine/path_rules.h"
#include "engine/replies.h"

namespace halvik {

// The owner's judgement comes before the test for an empty argument, so a refusal wins over a
// syntax reply. A judged path is cut as a command argument is; the owner may give another.
std::optional<std::string> TFtpServer::CheckedPath(TFtpCtrlSocket& client, const TFtpString& params,
                                                   const TPathCheck& check, TFtpString& answer) {
    // Runs outside any try here, so an exception from building the path leaves the handler and is
    // answered by ClientProcessingRequest with kExceptionPrefix and its text.
    std::string path = BuildFilePath(client.login_.CurrentDirectory, params);
    // SIZE and MDTM pass a null Judge: the owner is not asked, and their empty Refused text is
    // never used.
    if (check.Judge != nullptr) {
        TFtpString judged = path;
        bool allowed = false;
        // When JudgedWhole says no, the owner is not called and allowed stays false, so the client
        // gets the ordinary refusal.
        if (JudgedWhole(path)) {
            (owner_->*check.Judge)(client, judged, allowed);
        }
        if (!allowed) {
            answer = check.Refused;
            return std::nullopt;
        }
        // From here on the owner's version counts: the handlers act on it and name it in their
        // replies.
        path = judged.str();
    }
    // The test is on the argument, not on path, so a path the owner supplied does not make up for
    // a missing name.
    if (params.empty()) {
        answer = check.NoArgument;
        return std::nullopt;
    }
    return path;
}

void TFtpServer::CommandDELE(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    static constexpr TPathCheck kCheck{&TFtpServerOwner::OnValidateDele, reply::kDeleRefused,
                                       reply::kSyntaxError};
    const std::optional<std::string> path = CheckedPath(client, params, kCheck, answer);
    // CheckedPath has already put the refusal or syntax reply in answer; returning is enough for
    // the dispatcher to send it.
    if (!path) {
        return;
    }
    // Looking first keeps two failures apart: kNoSuchFile for a name that is not there,
    // kDeleFailed for a file that could not be removed.
    if (FileSystem.FileFound(*path)) {
        answer = FormatReply(FileSystem.DeleteFile(*path) ? reply::kDeleOk : reply::kDeleFailed,
                             {*path});
    } else {
        answer = FormatReply(reply::kNoSuchFile, {*path});
    }
}

void TFtpServer::CommandSIZE(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    static constexpr TPathCheck kCheck{nullptr, {}, reply::kSyntaxError};
    const std::optional<std::string> path = CheckedPath(client, params, kCheck, answer);
    if (!path) {
        return;
    }
    try {
        const std::int64_t size = FileSystem.FindFileSize(*path);
        // A negative size means no such file, while 0 is a valid answer for an empty file. An
        // exception gets kCommandFailed too, with its own text.
        answer = size < 0 ? FormatReply(reply::kCommandFailed, {reply::kFileNotFound})
                          : FormatReply(reply::kSize, {std::to_string(size)});
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kCommandFailed, {e.what()});
    }
}

// Both tests must hold for a folder to be a rename source. RNTO tests its target with FolderFound
// alone, so a folder that fails DirectoryFound still blocks the new name.
bool TFtpServer::FolderShown(std::string_view path) const {
    return FileSystem.FolderFound(path) && FileSystem.DirectoryFound(path);
}

void TFtpServer::CommandRNFR(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    static constexpr TPathCheck kCheck{&TFtpServerOwner::OnValidateRnFr, reply::kRnfrRefused,
                                       reply::kRnfrSyntax};
    const std::optional<std::string> path = CheckedPath(client, params, kCheck, answer);
    if (!path) {
        return;
    }
    if (FileSystem.FileFound(*path) || FolderShown(*path)) {
        // Kept in the session because the rename happens in a later command; what is stored is the
        // path as the owner left it.
        client.commands_.RenameFrom = *path;
        answer = reply::kRnfrOk;
    } else {
        answer = FormatReply(reply::kNoSuchFile, {*path});
    }
}

void TFtpServer::CommandRNTO(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    static constexpr TPathCheck kCheck{&TFtpServerOwner::OnValidateRnTo, reply::kRntoRefused,
                                       reply::kSyntaxError};
    const std::optional<std::string> path = CheckedPath(client, params, kCheck, answer);
    if (!path) {
        return;
    }
    const std::string& from = client.commands_.RenameFrom;
    // The target is tested before the source, so an existing target wins over a missing source:
    // RNFR a.txt followed by RNTO a.txt answers kRntoExists.
    if (FileSystem.FileFound(*path) || FileSystem.FolderFound(*path)) {
        // The source is looked up again because it may have gone since RNFR accepted it.
        answer = FormatReply(reply::kRntoExists, {*path});
    } else if (FileSystem.FileFound(from) || FolderShown(from)) {
        // Set before the attempt, so RenameTo holds the new name even when the rename fails.
        client.commands_.RenameTo = *path;
        answer = FileSystem.RenameFile(from, client.commands_.RenameTo)
                     ? FormatReply(reply::kRntoOk, {from, client.commands_.RenameTo})
                     : FormatReply(reply::kRntoFailed, {from});
    } else {
        answer = FormatReply(reply::kRntoNoSource, {from});
    }
}

// MKD asks the owner with the path as built (it cannot put another in its place), refuses with
// the path, and answers a path it cannot build as its own failure.
void TFtpServer::CommandMKD(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                            TFtpString& answer) {
    std::string path;
    bool allowed = false;
    // The owner's call is inside the try as well, so an exception it throws is answered with
    // kMkdFailed rather than by the dispatcher.
    try {
        path = BuildFilePath(client.login_.CurrentDirectory, params);
        if (JudgedWhole(path)) {
            owner_->OnMakeDirectory(client, path, allowed);
        }
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kMkdFailed, {e.what()});
        return;
    }
    // Same order as in CheckedPath: a refusal comes before the syntax reply for an empty argument.
    if (!allowed) {
        answer = FormatReply(reply::kMkdFailed, {path});
    } else if (params.empty()) {
        answer = reply::kSyntaxError;
    } else if (FileSystem.FileFound(path)) {
        answer = FormatReply(reply::kMkdExists, {path});
    } else if (FileSystem.CreateDir(path)) {
        answer = FormatReply(reply::kMkdOk, {QuotedPath(path)});
    } else {
        answer = FormatReply(reply::kMkdFailed, {path});
    }
}

void TFtpServer::CommandRMD(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                            TFtpString& answer) {
    static constexpr TPathCheck kCheck{&TFtpServerOwner::OnValidateRmd, reply::kRmdRefused,
                                       reply::kSyntaxError};
    // Stripped before CheckedPath, so that for "docs/" the path is built from "docs", and the
    // empty-argument test sees the stripped text too.
    const TFtpString folder = WithoutTrailingSeparators(params.str());
    const std::optional<std::string> path = CheckedPath(client, folder, kCheck, answer);
    if (!path) {
        return;
    }
    if (FileSystem.DirectoryFound(*path)) {
        answer =
            FormatReply(FileSystem.RemoveDir(*path) ? reply::kRmdOk : reply::kRmdFailed, {*path});
    } else {
        answer = FormatReply(reply::kRmdNoSuchDir, {*path});
    }
}

void TFtpServer::CommandMDTM(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    static constexpr TPathCheck kCheck{nullptr, {}, reply::kMdtmSyntax};
    const std::optional<std::string> path = CheckedPath(client, params, kCheck, answer);
    if (!path) {
        return;
    }
    if (FileSystem.FileFound(*path)) {
        // The file can vanish or become unreadable after FileFound, so a failure to read its time
        // is still answered here, as kCommandFailed.
        try {
            answer = FormatReply(reply::kMdtm, {FileUtcStamp(FileSystem, *path)});
        } catch (const std::exception& e) {
            answer = FormatReply(reply::kCommandFailed, {e.what()});
        }
    } else {
        answer = FormatReply(reply::kNoSuchFile, {*path});
    }
}

}  // namespace halvik
