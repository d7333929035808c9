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
    client.transfer_.Aborted = false;
    client.transfer_.Status = "Transfer Ok";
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
        answer = FormatReply(reply::kOpening, {params});
        OpenSendConnection(client);
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kRetrFailed, {e.what()});
    }
}

void TFtpServer::CommandSTOR(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    try {
        PrepareUpload(client);
        if (!ValidateTransfer(client, params, &TFtpServerOwner::OnValidatePut)) {
            answer = reply::kPermissionDenied;
            return;
        }
        OpenReceiveConnection(client);
        answer = FormatReply(reply::kOpening, {params});
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kStorFailed, {e.what()});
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
        OpenReceiveConnection(client);
        client.transfer_.RestartOffset =
            std::max<std::int64_t>(FileSystem.FindFileSize(client.transfer_.Path), 0);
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
        OpenReceiveConnection(client);
        answer = FormatReply(reply::kOpening, {client.transfer_.RequestedName});
    } catch (const std::exception& e) {
        answer = FormatReply(reply::kStouFailed, {e.what()});
    }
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
    if (offset <= 0) {
        client.transfer_.RestartOffset = 0;
        answer = reply::kRestBad;
        return;
    }
    client.transfer_.RestartOffset = offset;
    answer = FormatReply(reply::kRestOk, {std::to_string(offset)});
}

void TFtpServer::CommandABOR(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer) {
    if (client.transfer_.DataSocket->State() == ssConnected) {
        client.transfer_.Status = "ABORT requested by client";
        client.transfer_.Aborted = true;
        client.transfer_.DataSocket->Close();  // the transfer's own closing reply goes out first
    }
    answer = reply::kAborOk;
}

}  // namespace halvik
