// The current directory: CWD, CDUP, PWD and XPWD.
#include "engine/ftp_server.h"
#include "engine/path_rules.h"
#include "engine/replies.h"

namespace halvik {

void TFtpServer::SetDirectory(TFtpCtrlSocket& client, std::string_view newDir) {
    client.Login.CurrentDirectory = ResolveDirectory(client.Login.CurrentDirectory, newDir);
}

// Shared by CWD and CDUP: the owner may refuse the new directory, which is then undone.
void TFtpServer::CommandChangeDir(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                                  TFtpString& answer) {
    const std::string kept = client.Login.CurrentDirectory;
    try {
        SetDirectory(client, TrimFtp(ToBackslashes(params)));
        bool allowed = true;
        owner_->OnChangeDirectory(client, client.Login.CurrentDirectory, allowed);
        if (allowed) {
            answer = FormatReply(reply::kCwdOk, {ToSlashes(client.Login.CurrentDirectory)});
        } else {
            SetDirectory(client, kept);
            answer = FormatReply(reply::kCwdFailed, {reply::kNoPermission});
        }
    } catch (const std::exception& e) {
        SetDirectory(client, kept);
        answer = FormatReply(reply::kCwdFailed, {e.what()});
    }
}

void TFtpServer::CommandCWD(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                            TFtpString& answer) {
    CommandChangeDir(client, keyword, params, answer);
}

void TFtpServer::CommandCDUP(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                             TFtpString& answer) {
    params = "..";
    CommandChangeDir(client, keyword, params, answer);
}

void TFtpServer::CommandPWD(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer) {
    answer = FormatReply(reply::kPwd, {ToSlashes(client.Login.CurrentDirectory)});
}

void TFtpServer::CommandXPWD(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer) {
    answer = FormatReply(reply::kPwd, {ToSlashes(client.Login.CurrentDirectory)});
}

}  // namespace halvik
