// DELE, SIZE, RNFR, RNTO, MKD, RMD and MDTM. The owner's event always comes before the test for
// an empty argument, so a refusal wins over a syntax reply.
#include "engine/ftp_server.h"
#include "engine/listing_format.h"
#include "engine/path_rules.h"
#include "engine/replies.h"

namespace halvik {

void TFtpServer::CommandDELE(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    TFtpString path = BuildFilePath(client.Login.CurrentDirectory, params);
    bool allowed = false;
    owner_->OnValidateDele(client, path, allowed);
    if (!allowed) {
        answer = reply::kDeleRefused;
    } else if (params.empty()) {
        answer = reply::kSyntaxError;
    } else if (FileSystem.FileFound(path)) {
        answer =
            FormatReply(FileSystem.DeleteFile(path) ? reply::kDeleOk : reply::kDeleFailed, {path});
    } else {
        answer = FormatReply(reply::kNoSuchFile, {path});
    }
}

void TFtpServer::CommandSIZE(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    const std::string path = BuildFilePath(client.Login.CurrentDirectory, params);
    if (params.empty()) {
        answer = reply::kSyntaxError;
        return;
    }
    try {
        const std::int64_t size = FileSystem.FindFileSize(path);
        answer = size < 0 ? FormatReply(reply::kCommandFailed, {reply::kFileNotFound})
                          : FormatReply(reply::kSize, {std::to_string(size)});
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kCommandFailed, {e.what()});
    }
}

void TFtpServer::CommandRNFR(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    TFtpString path = BuildFilePath(client.Login.CurrentDirectory, params);
    bool allowed = false;
    owner_->OnValidateRnFr(client, path, allowed);
    if (!allowed) {
        answer = reply::kRnfrRefused;
    } else if (params.empty()) {
        answer = reply::kRnfrSyntax;
    } else if (FileSystem.FileFound(path)) {
        client.Commands.RenameFrom = path.str();
        answer = reply::kRnfrOk;
    } else {
        answer = FormatReply(reply::kNoSuchFile, {path});
    }
}

void TFtpServer::CommandRNTO(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    TFtpString path = BuildFilePath(client.Login.CurrentDirectory, params);
    bool allowed = false;
    owner_->OnValidateRnTo(client, path, allowed);
    if (!allowed) {
        answer = reply::kRntoRefused;
    } else if (params.empty()) {
        answer = reply::kSyntaxError;
    } else if (FileSystem.FileFound(path)) {
        answer = FormatReply(reply::kRntoExists, {path});
    } else if (FileSystem.FileFound(client.Commands.RenameFrom)) {
        client.Commands.RenameTo = path.str();
        answer = FileSystem.RenameFile(client.Commands.RenameFrom, client.Commands.RenameTo)
                     ? FormatReply(reply::kRntoOk,
                                   {client.Commands.RenameFrom, client.Commands.RenameTo})
                     : FormatReply(reply::kRntoFailed, {client.Commands.RenameFrom});
    } else {
        answer = FormatReply(reply::kRntoNoSource, {client.Commands.RenameFrom});
    }
}

void TFtpServer::CommandMKD(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                            TFtpString& answer) {
    std::string path;
    bool allowed = false;
    try {
        path = BuildFilePath(client.Login.CurrentDirectory, params);
        owner_->OnMakeDirectory(client, path, allowed);
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kMkdFailed, {e.what()});
        return;
    }
    if (!allowed) {
        answer = FormatReply(reply::kMkdFailed, {path});
    } else if (params.empty()) {
        answer = reply::kSyntaxError;
    } else if (FileSystem.FileFound(path)) {
        answer = FormatReply(reply::kMkdExists, {path});
    } else {
        answer =
            FormatReply(FileSystem.CreateDir(path) ? reply::kMkdOk : reply::kMkdFailed, {path});
    }
}

void TFtpServer::CommandRMD(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                            TFtpString& answer) {
    TFtpString path = BuildFilePath(client.Login.CurrentDirectory, params);
    bool allowed = false;
    owner_->OnValidateRmd(client, path, allowed);
    if (!allowed) {
        answer = reply::kRmdRefused;
    } else if (params.empty()) {
        answer = reply::kSyntaxError;
    } else if (FileSystem.DirectoryFound(path)) {
        answer =
            FormatReply(FileSystem.RemoveDir(path) ? reply::kRmdOk : reply::kRmdFailed, {path});
    } else {
        answer = FormatReply(reply::kRmdNoSuchDir, {path});
    }
}

void TFtpServer::CommandMDTM(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    const std::string path = BuildFilePath(client.Login.CurrentDirectory, params);
    if (params.empty()) {
        answer = reply::kMdtmSyntax;
    } else if (FileSystem.FileFound(path)) {
        try {
            answer = FormatReply(reply::kMdtm, {FileUtcStamp(FileSystem, path)});
        } catch (const std::exception& e) {
            answer = FormatReply(reply::kCommandFailed, {e.what()});
        }
    } else {
        answer = FormatReply(reply::kNoSuchFile, {path});
    }
}

}  // namespace halvik
