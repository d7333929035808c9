// The current directory: CWD, CDUP, PWD and XPWD.
#include "engine/ftp_server.h"
#include "engine/path_rules.h"
#include "engine/replies.h"

namespace halvik {

void TFtpServer::SetDirectory(TFtpCtrlSocket& client, std::string_view newDir) {
    client.login_.CurrentDirectory = ResolveDirectory(client.login_.CurrentDirectory, newDir);
}

// Shared by CWD and CDUP: the owner may refuse the new directory, which is then undone. The
// old directory comes back as it was, not resolved again: the rules need not take it as typed
// (one reached through "sub/.."), and a failed undo would leave the refused directory current.
void TFtpServer::CommandChangeDir(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                                  TFtpString& answer) {
    const std::string kept = client.login_.CurrentDirectory;
    try {
        SetDirectory(client, TrimFtp(ToBackslashes(params)));
        bool allowed = true;
        owner_->OnChangeDirectory(client, client.login_.CurrentDirectory, allowed);
        if (allowed) {
            answer = FormatReply(reply::kCwdOk, {ToSlashes(client.login_.CurrentDirectory)});
        } else {
            client.login_.CurrentDirectory = kept;
            answer = FormatReply(reply::kCwdFailed, {reply::kNoPermission});
        }
    } catch (const std::exception& e) {
        client.login_.CurrentDirectory = kept;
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
    answer = FormatReply(reply::kPwd, {ToSlashes(client.login_.CurrentDirectory)});
}

void TFtpServer::CommandXPWD(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer) {
    answer = FormatReply(reply::kPwd, {ToSlashes(client.login_.CurrentDirectory)});
}

}  // namespace halvik
