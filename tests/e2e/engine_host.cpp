// The engine with a permissive in-process owner, for end-to-end tests with real clients:
// every log-in is accepted with home C:\, every transfer and file command is allowed, and C:
// is the folder given on the command line. Events of interest are printed, one per line.
//
// usage: halvik-test-engine ROOT   (prints "port N" once listening)
#include <csignal>
#include <cstdio>

#include <QCoreApplication>

#include "engine/ftp_server.h"

namespace {

void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit shows as a write error, not a kill
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
        return 2;
    }
    using namespace halvik;
    TFtpServer server;
    server.Addr = "127.0.0.1";
    server.Port = "0";
    server.Banner = "220 engine ready";
    server.FileSystem.SetDrives({{'C', argv[1]}});
    server.OnAuthenticate = [](TFtpServer&, TFtpCtrlSocket& client, const TFtpString&,
                               const TFtpString&, bool& ok) {
        client.SetHome("C:\\");
        ok = true;
    };
    auto allow = [](TFtpServer&, TFtpCtrlSocket&, TFtpString&, bool& allowed) { allowed = true; };
    server.OnValidateGet = allow;
    server.OnValidatePut = allow;
    server.OnValidateDele = allow;
    server.OnValidateRmd = allow;
    server.OnValidateRnFr = allow;
    server.OnValidateRnTo = allow;
    server.OnMakeDirectory = [](TFtpServer&, TFtpCtrlSocket&, const TFtpString&, bool& allowed) {
        allowed = true;
    };
    server.OnRetrSessionClosed = [](TFtpServer&, TFtpCtrlSocket& client, TAsyncSocket&,
                                    std::uint16_t error) {
        Print("retr-closed " + std::to_string(client.Connection.ClientID) + " " +
              std::to_string(error));
    };
    server.OnStorSessionClosed = [](TFtpServer&, TFtpCtrlSocket& client, TAsyncSocket&,
                                    std::uint16_t error) {
        Print("stor-closed " + std::to_string(client.Connection.ClientID) + " " +
              std::to_string(error));
    };
    server.OnClientDisconnect = [](TFtpServer&, TFtpCtrlSocket& client, std::uint16_t) {
        Print("disconnect " + std::to_string(client.Connection.ClientID));
    };
    server.Start();
    Print("port " + std::to_string(server.ListeningPort()));
    return QCoreApplication::exec();
}
