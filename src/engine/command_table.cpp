#include "engine/ftp_server.h"

namespace halvik {

// The one place that maps keywords to handlers, and says which need a log-in first. Keywords
// are matched exactly after the incoming one has been upper-cased; the table is then full.
// The base 32 come first, in their order, so a keyword of theirs finds what it always found.
void TFtpServer::RegisterCommands() {
    constexpr TGate kLogin = TGate::LoggedIn;
    constexpr TGate kAnyone = TGate::Anyone;
    constexpr TGate kCredentials = TGate::Credentials;
    AddCommand("PORT", &TFtpServer::CommandPORT, kLogin);
    AddCommand("STOR", &TFtpServer::CommandSTOR, kLogin);
    AddCommand("RETR", &TFtpServer::CommandRETR, kLogin);
    AddCommand("CWD", &TFtpServer::CommandCWD, kLogin);
    AddCommand("XPWD", &TFtpServer::CommandXPWD, kLogin);
    AddCommand("PWD", &TFtpServer::CommandPWD, kLogin);
    AddCommand("USER", &TFtpServer::CommandUSER, kCredentials);
    AddCommand("PASS", &TFtpServer::CommandPASS, kCredentials);
    AddCommand("LIST", &TFtpServer::CommandLIST, kLogin);
    AddCommand("NLST", &TFtpServer::CommandNLST, kLogin);
    AddCommand("TYPE", &TFtpServer::CommandTYPE, kLogin);
    AddCommand("SYST", &TFtpServer::CommandSYST, kLogin);
    AddCommand("QUIT", &TFtpServer::CommandQUIT, kAnyone);
    AddCommand("DELE", &TFtpServer::CommandDELE, kLogin);
    AddCommand("SIZE", &TFtpServer::CommandSIZE, kLogin);
    AddCommand("REST", &TFtpServer::CommandREST, kLogin);
    AddCommand("RNFR", &TFtpServer::CommandRNFR, kLogin);
    AddCommand("RNTO", &TFtpServer::CommandRNTO, kLogin);
    AddCommand("MKD", &TFtpServer::CommandMKD, kLogin);
    AddCommand("RMD", &TFtpServer::CommandRMD, kLogin);
    AddCommand("ABOR", &TFtpServer::CommandABOR, kAnyone);
    AddCommand("PASV", &TFtpServer::CommandPASV, kLogin);
    AddCommand("NOOP", &TFtpServer::CommandNOOP, kAnyone);
    AddCommand("CDUP", &TFtpServer::CommandCDUP, kLogin);
    AddCommand("APPE", &TFtpServer::CommandAPPE, kLogin);
    AddCommand("STRU", &TFtpServer::CommandSTRU, kAnyone);
    AddCommand("XMKD", &TFtpServer::CommandMKD, kLogin);
    AddCommand("XRMD", &TFtpServer::CommandRMD, kLogin);
    AddCommand("MDTM", &TFtpServer::CommandMDTM, kLogin);
    AddCommand("MODE", &TFtpServer::CommandMODE, kLogin);
    AddCommand("OVER", &TFtpServer::CommandOVER, kAnyone);
    AddCommand("STOU", &TFtpServer::CommandSTOU, kLogin);
    // Extensions (RFC 2389, 2428, 3659, 4217): a client that never names them sees no change.
    AddCommand("FEAT", &TFtpServer::CommandFEAT, kAnyone);
    AddCommand("OPTS", &TFtpServer::CommandOPTS, kAnyone);
    AddCommand("MLSD", &TFtpServer::CommandMLSD, kLogin);
    AddCommand("MLST", &TFtpServer::CommandMLST, kLogin);
    AddCommand("EPSV", &TFtpServer::CommandEPSV, kLogin);
    AddCommand("EPRT", &TFtpServer::CommandEPRT, kLogin);
    // FTPS (RFC 4217): AUTH is unknown unless the server has TLS.
    AddCommand("AUTH", &TFtpServer::CommandAUTH, kAnyone);
    AddCommand("PBSZ", &TFtpServer::CommandPBSZ, kAnyone);
    AddCommand("PROT", &TFtpServer::CommandPROT, kAnyone);
}

}  // namespace halvik
