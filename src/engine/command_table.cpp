#include "engine/ftp_server.h"

namespace halvik {

// The one place that maps keywords to handlers. Order matters only for the 32-entry limit;
// keywords are matched exactly after the incoming one has been upper-cased. A keyword that is
// not here is answered as not understood.
void TFtpServer::RegisterCommands() {
    constexpr bool kLogin = true;
    constexpr bool kAnyone = false;
    AddCommand("CWD", &TFtpServer::CommandCWD, kLogin);
    AddCommand("XPWD", &TFtpServer::CommandXPWD, kLogin);
    AddCommand("PWD", &TFtpServer::CommandPWD, kLogin);
    AddCommand("USER", &TFtpServer::CommandUSER, kAnyone);
    AddCommand("PASS", &TFtpServer::CommandPASS, kAnyone);
    AddCommand("TYPE", &TFtpServer::CommandTYPE, kLogin);
    AddCommand("SYST", &TFtpServer::CommandSYST, kLogin);
    AddCommand("QUIT", &TFtpServer::CommandQUIT, kAnyone);
    AddCommand("NOOP", &TFtpServer::CommandNOOP, kAnyone);
    AddCommand("CDUP", &TFtpServer::CommandCDUP, kLogin);
    AddCommand("STRU", &TFtpServer::CommandSTRU, kAnyone);
    AddCommand("MODE", &TFtpServer::CommandMODE, kLogin);
    AddCommand("OVER", &TFtpServer::CommandOVER, kAnyone);
}

}  // namespace halvik
