// Log-in and the commands that only describe or close the session.
#include <algorithm>
#include <vector>

#include "engine/ftp_server.h"
#include "engine/listing_format.h"
#include "engine/replies.h"

namespace halvik {

// Accepts the name unchecked and moves the session to waiting for a password from whatever state
// it was in, so USER from a logged-in client starts the log-in over.
void TFtpServer::CommandUSER(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    client.login_.UserName = TrimFtp(params);
    client.login_.State = ftpcWaitingPassword;
    answer = FormatReply(reply::kPasswordRequired, {client.login_.UserName});
}

void TFtpServer::CommandPASS(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    client.login_.PassWord = TrimFtp(params);
    bool authenticated = false;
    const TFtpString userName = client.login_.UserName;
    const TFtpString password = client.login_.PassWord;
    owner_->OnAuthenticate(client, userName, password, authenticated);
    if (authenticated) {
        client.login_.State = ftpcReady;
        SetDirectory(client, client.login_.HomePath);
        answer = FormatReply(reply::kLoggedIn, {client.login_.UserName});
    } else {
        client.login_.State = ftpcWaitingUserCode;
        ++client.commands_.FailedLogIns;  // the dispatcher answers it late (AnswerFailedLogIn)
        answer = reply::kLoginIncorrect;
    }
}

void TFtpServer::CommandQUIT(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer) {
    answer = reply::kGoodbye;
    // Posted rather than closed here: the goodbye is only in answer so far and is sent after this
    // handler returns.
    PostMessage(WM_FTPSRV_CLOSE_REQUEST, client);
}

void TFtpServer::CommandNOOP(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& answer) {
    answer = reply::kNoop;
}

void TFtpServer::CommandSYST(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& answer) {
    answer = reply::kSystem;
}

void TFtpServer::CommandTYPE(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    // Only the comparison uses the trimmed upper-case copy; the reply repeats the parameter as
    // passed in, so "TYPE i" selects binary and answers "200 Type set to i."
    const std::string type = UpperAscii(TrimFtp(params));
    if (type != "A" && type != "I") {
        answer = FormatReply(reply::kTypeNotUnderstood, {params});
        return;
    }
    answer = FormatReply(reply::kTypeSet, {params});
    client.transfer_.Binary = type == "I";
}

void TFtpServer::CommandSTRU(TFtpCtrlSocket&, TFtpString&, TFtpString& params, TFtpString& answer) {
    answer = FormatReply(reply::kStruIgnored, {params});
}

void TFtpServer::CommandMODE(TFtpCtrlSocket&, TFtpString&, TFtpString& params, TFtpString& answer) {
    if (params.empty()) {
        answer = reply::kModeMissing;
    } else if (params == "S" || params == "s") {
        answer = reply::kModeOk;
    } else {
        answer = reply::kModeUnsupported;
    }
}

// The line assembly substitutes this for a line that does not fit its buffer.
void TFtpServer::CommandOVER(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer) {
    // Keeps the tail of the long line from being taken as further commands before the posted close
    // is handled.
    client.DiscardInput();
    answer = reply::kCommandTooLong;
    PostMessage(WM_FTPSRV_CLOSE_REQUEST, client);
}

// The extensions this server speaks, and the facts of MLST with those in use marked.
void TFtpServer::CommandFEAT(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer) {
    answer = FormatReply(reply::kFeatures, {Tls ? reply::kTlsFeatures : std::string_view(),
                                            FactNames(client.transfer_.MlstFacts, true)});
}

// Names pass as the bytes they are either way, so UTF8 ON and OFF change nothing but the
// answer; OPTS MLST chooses the facts that MLST and MLSD show.
void TFtpServer::CommandOPTS(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    // The parameter is itself a keyword plus a value, so it is split like a command line: "MLST
    // Size;" yields the keyword MLST and the value "Size;".
    const TParsedCommand option = SplitCommandLine(params.str());
    const std::string value = UpperAscii(TrimFtp(option.Params));
    // A missing value counts as ON, while another one, such as "UTF8 MAYBE", falls through to the
    // 501 answer.
    if (option.Keyword == "UTF8" && (value == "ON" || value == "OFF" || value.empty())) {
        answer = FormatReply(reply::kOptsUtf8, {value == "OFF" ? "off" : "on"});
    } else if (option.Keyword == "MLST") {
        client.transfer_.MlstFacts = ParseFactNames(TrimFtp(option.Params));
        // Built from what was parsed, not from the request, so the client sees which facts are now
        // in force.
        answer = FormatReply(reply::kOptsMlst, {FactNames(client.transfer_.MlstFacts, false)});
    } else {
        answer = FormatReply(reply::kOptsUnknown, {params});
    }
}

void TFtpServer::CommandALLO(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& answer) {
    answer = reply::kAlloIgnored;
}

// The keywords of the command table in alphabetical order, those of TLS only when the session
// could use them (without TLS they are unknown). The lines go ahead of the closing answer, which
// alone passes through the reply's length limit.
void TFtpServer::CommandHELP(TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString& answer) {
    const bool tls = Tls != nullptr || client.Protection().Certificate != nullptr;
    std::vector<std::string_view> keywords;
    for (const TFtpCommandTableItem& item : commands_) {
        const bool needsTls = item.Proc == &TFtpServer::CommandAUTH ||
                              item.Proc == &TFtpServer::CommandPBSZ ||
                              item.Proc == &TFtpServer::CommandPROT;
        // OVER stands for a line too long to read; no client types it.
        if ((tls || !needsTls) && item.Proc != &TFtpServer::CommandOVER) {
            keywords.push_back(item.KeyWord);
        }
    }
    std::sort(keywords.begin(), keywords.end());
    constexpr std::size_t kPerLine = 8;
    client.SendLine(reply::kHelpHeader);
    for (std::size_t first = 0; first < keywords.size(); first += kPerLine) {
        std::string line;
        for (std::size_t i = first; i < std::min(first + kPerLine, keywords.size()); ++i) {
            line += ' ';
            line += keywords[i];
        }
        client.SendLine(line);
    }
    answer = reply::kHelpEnd;
}

void TFtpServer::CommandSTAT(TFtpCtrlSocket& client, TFtpString&, TFtpString& params,
                             TFtpString& answer) {
    if (!TrimFtp(params).empty()) {
        answer = reply::kStatPath;
        return;
    }
    const TSessionTransfer& t = client.transfer_;
    client.SendLine(reply::kStatHeader);
    client.SendLine(" Connected to " + client.connection_.PeerAddress);
    client.SendLine(" Logged in as " + client.login_.UserName);
    client.SendLine(std::string(" TYPE: ") + (t.Binary ? "BINARY" : "ASCII"));
    client.SendLine(client.TlsEstablished() ? " Control connection protected with TLS"
                                            : " Control connection in the clear");
    client.SendLine(t.DataConnected()
                        ? " Data connection open: " + std::to_string(t.BytesSent) +
                              " bytes sent, " + std::to_string(t.BytesReceived()) + " received"
                        : std::string(" No data connection"));
    answer = reply::kStatEnd;
}

}  // namespace halvik
