// The current directory: CWD, CDUP, PWD and XPWD.
#include "engine/ftp_server.h"
#include "engine/path_rules.h"
#include "engine/replies.h"

namespace halvik {

void TFtpServer::SetDirectory(TFtpCtrlSocket& client, std::string_view newDir) {
    client.CurrentDirectory = ResolveDirectory(client.CurrentDirectory, newDir);
}

// Shared by CWD and CDUP: the owner may refuse the new directory, which is then undone.
void TFtpServer::CommandChangeDir(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                                  TFtpString& answer) {
    const std::string kept = client.CurrentDirectory;
    try {
        SetDirectory(client, TrimFtp(ToBackslashes(params)));
        bool allowed = true;
        TriggerChangeDirectory(client, client.CurrentDirectory, allowed);
        if (allowed) {
            answer = FormatReply(reply::kCwdOk, {ToSlashes(client.CurrentDirectory)});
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
    client.CurrentCommand = ccCWD;
    CommandChangeDir(client, keyword, params, answer);
}

void TFtpServer::CommandCDUP(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                             TFtpString& answer) {
    client.CurrentCommand = ccCDUP;
    params = "..";
    CommandChangeDir(client, keyword, params, answer);
}

void TFtpServer::CommandPWD(TFtpCtrlSocket& client, TFtpString&, TFtpString&,
                            TFtpString& answer) {
    client.CurrentCommand = ccPWD;
    answer = FormatReply(reply::kPwd, {ToSlashes(client.CurrentDirectory)});
}

void TFtpServer::CommandXPWD(TFtpCtrlSocket& client, TFtpString&, TFtpString&,
                             TFtpString& answer) {
    client.CurrentCommand = ccXPWD;
    answer = FormatReply(reply::kPwd, {ToSlashes(client.CurrentDirectory)});
}

}  // namespace halvik
