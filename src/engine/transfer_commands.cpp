// RETR, STOR, APPE, STOU, REST and ABOR. Each command only answers whether its transfer is
// starting; the data connection code moves the bytes and sends the closing reply.
#include <charconv>

#include "engine/ftp_server.h"
#include "engine/path_rules.h"
#include "engine/replies.h"

namespace halvik {

// Checked before the upload touches any session field, so a running transfer stays intact
// when this one cannot start.
void TFtpServer::PrepareUpload(TFtpCtrlSocket& client) {
    RequireIdleDataSocket(client);
    DropLeftoverStream(client);
    client.transfer_.Failure = TTransferFailure::None;
    client.transfer_.Status = "Transfer Ok";
}

namespace {

// A transfer command that could not open or use its data connection answers 425 (RFC 959); one
// whose parameter names no file it can work out answers with its own syntax reply.
bool IsConnectionFailure(const std::exception& e) {
    return dynamic_cast<const ENoDataConnection*>(&e) != nullptr ||
           dynamic_cast<const ESocketException*>(&e) != nullptr;
}

constexpr TUploadReplies kStorReplies{reply::kStorFailed, reply::kStorNoConnection,
                                      reply::kStorCannotCreate};
constexpr TUploadReplies kStouReplies{reply::kStouFailed, reply::kStouNoConnection,
                                      reply::kStouCannotCreate};

}  // namespace

// An allowed transfer that fails before its 150 was still begun for the owner, which hears of its
// end as of any failed transfer's: the reply is the caller's.
void TFtpServer::EndUnstartedTransfer(TFtpCtrlSocket& client, bool download,
                                      const std::string& reason) {
    MarkTransferFailed(client, TTransferFailure::LocalError, reason);
    DropLeftoverStream(client);
    TAsyncSocket& data = *client.transfer_.DataSocket;
    if (download) {
        owner_->OnRetrSessionClosed(client, data, 0);
    } else {
        owner_->OnStorSessionClosed(client, data, 0);
    }
}

// Resolves the named file and asks the owner; only an allowed transfer records the path the
// owner left as Transfer.Path.
bool TFtpServer::ValidateTransfer(TFtpCtrlSocket& client, std::string_view name,
                                  TFtpValidateOperation validate) {
    client.transfer_.RequestedName = ToBackslashes(name);
    const std::string built =
        BuildFilePath(client.login_.CurrentDirectory, client.transfer_.RequestedName);
    TFtpString path = built;
    bool allowed = false;
    if (JudgedWhole(built)) {
        (owner_->*validate)(client, path, allowed);
    }
    if (allowed) {
        client.transfer_.Path = path.str();
    }
    return allowed;
}

void TFtpServer::CommandRETR(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    try {
        EndRunningActiveTransfer(client);
        DropLeftoverStream(client);
        if (!ValidateTransfer(client, params, &TFtpServerOwner::OnValidateGet)) {
            answer = reply::kRetrRefused;
            return;
        }
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kRetrFailed, {e.what()});
        return;
    }
    // The file opens before the 150, so a client that asks for one it cannot have is told so
    // instead of being handed an empty transfer (and keeping an empty file).
    try {
        OpenFileToSend(client);
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kRetrUnavailable, {e.what()});
        EndUnstartedTransfer(client, true, e.what());
        return;
    }
    try {
        answer = FormatReply(reply::kOpening, {params});
        OpenSendConnection(client);
    } catch (const std::exception& e) {
        answer = FormatReply(IsConnectionFailure(e) ? reply::kRetrNoConnection : reply::kRetrFailed,
                             {e.what()});
        EndUnstartedTransfer(client, true, e.what());
    }
}

// The folder an upload goes to must be there, and its name must not be a folder's: a client told
// so before the 150 keeps what it was sending (RFC 959's 553, the name not allowed).
std::optional<std::string> TFtpServer::UploadTargetProblem(const TFtpCtrlSocket& client) const {
    const std::string& path = client.transfer_.Path;
    if (!FileSystem.FolderFound(ParentFolder(path))) {
        return "'" + ToSlashes(client.transfer_.RequestedName) + "': no such directory";
    }
    if (FileSystem.FolderFound(path)) {
        return "'" + ToSlashes(client.transfer_.RequestedName) + "': is a directory";
    }
    if (!FileSystem.HostPath(path)) {
        return "'" + ToSlashes(client.transfer_.RequestedName) + "': name not allowed";
    }
    return std::nullopt;
}

void TFtpServer::CommandSTOR(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    try {
        PrepareUpload(client);
        if (!ValidateTransfer(client, params, &TFtpServerOwner::OnValidatePut)) {
            answer = reply::kPermissionDenied;
            return;
        }
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kStorFailed, {e.what()});
        return;
    }
    StartUpload(client, params, kStorReplies, answer);
}

// The steps of STOR and STOU once the owner has allowed the upload: its target checked, then
// the data connection opened, each failure answered before any 150.
void TFtpServer::StartUpload(TFtpCtrlSocket& client, std::string_view shownName,
                             const TUploadReplies& replies, TFtpString& answer) {
    if (const std::optional<std::string> problem = UploadTargetProblem(client)) {
        answer = FormatReply(replies.CannotCreate, {*problem});
        EndUnstartedTransfer(client, false, *problem);
        return;
    }
    if (const auto limit = UploadLimitProblem(client, client.transfer_.RestartOffset, 0, 0)) {
        answer = FormatReply(UploadFailureReply(limit->failure), {limit->reason});
        EndUnstartedTransfer(client, false, limit->reason);
        return;
    }
    try {
        OpenReceiveConnection(client);
        answer = FormatReply(reply::kOpening, {shownName});
    } catch (const std::exception& e) {
        answer =
            FormatReply(IsConnectionFailure(e) ? replies.NoConnection : replies.Failed, {e.what()});
        EndUnstartedTransfer(client, false, e.what());
    }
}

void TFtpServer::CommandAPPE(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    try {
        PrepareUpload(client);
        if (!ValidateTransfer(client, params, &TFtpServerOwner::OnValidatePut)) {
            answer = reply::kAppeRefused;
            return;
        }
        if (const std::optional<std::string> problem = UploadTargetProblem(client)) {
            answer = reply::kAppeFailed;
            EndUnstartedTransfer(client, false, *problem);
            return;
        }
        OpenReceiveConnection(client);
        const std::int64_t partial = PartialSize(client, client.transfer_.Path);
        client.transfer_.RestartOffset = std::max<std::int64_t>(
            partial >= 0 ? partial : FileSystem.FindFileSize(client.transfer_.Path), 0);
        answer = FormatReply(reply::kAppeOpening,
                             {params, std::to_string(client.transfer_.RestartOffset)});
    } catch (const std::exception&) {
        answer = reply::kAppeFailed;
    }
}

void TFtpServer::CommandSTOU(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer) {
    try {
        RequireIdleDataSocket(client);
        TFtpString offered;
        owner_->OnGetUniqueFileName(client, offered);
        std::string unique;
        if (!offered.empty() &&
            !FileSystem.FileFound(BuildFilePath(client.login_.CurrentDirectory, offered))) {
            unique = offered.str();
        } else {
            unique = FileSystem.UniqueName(client.login_.CurrentDirectory);
        }
        PrepareUpload(client);
        if (!ValidateTransfer(client, unique, &TFtpServerOwner::OnValidatePut)) {
            answer = reply::kPermissionDenied;
            return;
        }
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kStouFailed, {e.what()});
        return;
    }
    StartUpload(client, client.transfer_.RequestedName, kStouReplies, answer);
}

void TFtpServer::CommandREST(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    const std::string_view text = params;
    std::int64_t offset = 0;
    const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), offset);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        client.transfer_.RestartOffset = 0;
        answer = FormatReply(reply::kRestSyntax,
                             {"'" + params.str() + "' is not a valid integer value"});
        return;
    }
    // REST 0 is how clients take back an offset they gave (RFC 3659 allows it).
    if (offset < 0) {
        client.transfer_.RestartOffset = 0;
        answer = reply::kRestBad;
        return;
    }
    client.transfer_.RestartOffset = offset;
    answer = FormatReply(reply::kRestOk, {std::to_string(offset)});
}

void TFtpServer::CommandABOR(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer) {
    if (client.transfer_.DataSocket->State() == ssConnected) {
        MarkTransferFailed(client, TTransferFailure::Cut, "ABORT requested by client");
        client.transfer_.DataSocket->Close();  // the transfer's own closing reply goes out first
    }
    answer = reply::kAborOk;
}

}  // namespace halvik
