#include "engine/ftp_server.h"

namespace halvik {

// The one place that describes a command: its keyword, the code its session then holds, who may
// give it, and its handler. Keywords are matched exactly after the incoming one has been
// upper-cased. The base 32 come first, in their order, so a keyword of theirs finds what it
// always found; HELP lists the table.
void TFtpServer::RegisterCommands() {
    constexpr TGate kLogin = TGate::LoggedIn;
    constexpr TGate kAnyone = TGate::Anyone;
    constexpr std::nullopt_t kKeepCode = std::nullopt;
    const TFtpCommandTableItem table[] = {
        {"PORT", ccPORT, kLogin, &TFtpServer::CommandPORT},
        {"STOR", ccSTOR, kLogin, &TFtpServer::CommandSTOR},
        {"RETR", ccRETR, kLogin, &TFtpServer::CommandRETR},
        {"CWD", ccCWD, kLogin, &TFtpServer::CommandCWD},
        {"XPWD", ccXPWD, kLogin, &TFtpServer::CommandXPWD},
        {"PWD", ccPWD, kLogin, &TFtpServer::CommandPWD},
        {"USER", ccUSER, TGate::Credentials, &TFtpServer::CommandUSER},
        {"PASS", ccPASS, TGate::Password, &TFtpServer::CommandPASS},
        {"LIST", ccLIST, kLogin, &TFtpServer::CommandLIST},
        {"NLST", ccNLST, kLogin, &TFtpServer::CommandNLST},
        {"TYPE", ccTYPE, kLogin, &TFtpServer::CommandTYPE},
        {"SYST", ccSYST, kLogin, &TFtpServer::CommandSYST},
        {"QUIT", ccQUIT, kAnyone, &TFtpServer::CommandQUIT},
        {"DELE", ccDELE, kLogin, &TFtpServer::CommandDELE},
        {"SIZE", ccSIZE, kLogin, &TFtpServer::CommandSIZE},
        {"REST", ccREST, kLogin, &TFtpServer::CommandREST},
        {"RNFR", ccRNFR, kLogin, &TFtpServer::CommandRNFR},
        {"RNTO", ccRNTO, kLogin, &TFtpServer::CommandRNTO},
        {"MKD", ccMKD, kLogin, &TFtpServer::CommandMKD},
        {"RMD", ccRMD, kLogin, &TFtpServer::CommandRMD},
        {"ABOR", kKeepCode, kAnyone, &TFtpServer::CommandABOR},
        {"PASV", kKeepCode, kLogin, &TFtpServer::CommandPASV},
        {"NOOP", ccNOOP, kAnyone, &TFtpServer::CommandNOOP},
        {"CDUP", ccCDUP, kLogin, &TFtpServer::CommandCDUP},
        {"APPE", ccAPPE, kLogin, &TFtpServer::CommandAPPE},
        {"STRU", ccSTRU, kAnyone, &TFtpServer::CommandSTRU},
        {"XMKD", ccMKD, kLogin, &TFtpServer::CommandMKD},
        {"XRMD", ccRMD, kLogin, &TFtpServer::CommandRMD},
        {"MDTM", ccMDTM, kLogin, &TFtpServer::CommandMDTM},
        {"MODE", kKeepCode, kLogin, &TFtpServer::CommandMODE},
        {"OVER", kKeepCode, kAnyone, &TFtpServer::CommandOVER},
        {"STOU", ccSTOU, kLogin, &TFtpServer::CommandSTOU},
        // What RFC 1123 asks of every server beyond the base set.
        {"XCWD", ccCWD, kLogin, &TFtpServer::CommandCWD},
        {"XCUP", ccCDUP, kLogin, &TFtpServer::CommandCDUP},
        {"ALLO", kKeepCode, kLogin, &TFtpServer::CommandALLO},
        {"HELP", kKeepCode, kAnyone, &TFtpServer::CommandHELP},
        {"STAT", kKeepCode, kLogin, &TFtpServer::CommandSTAT},
        // Extensions (RFC 2389, 2428, 3659, 4217): a client that never names them sees no change.
        {"FEAT", kKeepCode, kAnyone, &TFtpServer::CommandFEAT},
        {"OPTS", kKeepCode, kAnyone, &TFtpServer::CommandOPTS},
        {"MLSD", ccMLSD, kLogin, &TFtpServer::CommandMLSD},
        {"MLST", ccMLST, kLogin, &TFtpServer::CommandMLST},
        {"EPSV", kKeepCode, kLogin, &TFtpServer::CommandEPSV},
        {"EPRT", ccEPRT, kLogin, &TFtpServer::CommandEPRT},
        // FTPS (RFC 4217): AUTH is unknown unless the server has TLS.
        {"AUTH", kKeepCode, kAnyone, &TFtpServer::CommandAUTH},
        {"PBSZ", kKeepCode, kAnyone, &TFtpServer::CommandPBSZ},
        {"PROT", kKeepCode, kAnyone, &TFtpServer::CommandPROT},
        // Checksums (draft-bryan-ftpext-hash; XCRC and the others as peers answer them), file
        // times (draft-somers-ftp-mfxx), free space and the client's name
        // (draft-peterson-streamlined-ftp-command-extensions). CLNT may come before USER.
        {"HASH", kKeepCode, kLogin, &TFtpServer::CommandHASH},
        {"XCRC", kKeepCode, kLogin, &TFtpServer::CommandXCRC},
        {"XMD5", kKeepCode, kLogin, &TFtpServer::CommandXMD5},
        {"XSHA1", kKeepCode, kLogin, &TFtpServer::CommandXSHA1},
        {"XSHA256", kKeepCode, kLogin, &TFtpServer::CommandXSHA256},
        {"MFMT", kKeepCode, kLogin, &TFtpServer::CommandMFMT},
        {"MFF", kKeepCode, kLogin, &TFtpServer::CommandMFF},
        {"AVBL", kKeepCode, kLogin, &TFtpServer::CommandAVBL},
        {"CLNT", kKeepCode, kAnyone, &TFtpServer::CommandCLNT},
    };
    for (const TFtpCommandTableItem& command : table) {
        AddCommand(command);
    }
}

}  // namespace halvik
