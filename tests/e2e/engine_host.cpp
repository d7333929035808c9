// The engine with a permissive in-process owner, for end-to-end tests with real clients:
// every log-in is accepted with home C:\, every transfer and file command is allowed, and C:
// is the folder given on the command line. Events of interest are printed, one per line.
//
// usage: halvik-test-engine ROOT [UPLOAD_MODE]   (prints "port N" once listening); UPLOAD_MODE
// is an UploadMode number every session uploads with, the engine's default without it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <QCoreApplication>

#include "engine/ftp_server.h"
#include "engine/server_owner.h"

namespace {

using namespace halvik;

void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class TPermissiveOwner final : public TFtpServerOwner {
public:
    std::optional<TUploadMode> UploadMode;

    void OnAuthenticate(TFtpCtrlSocket& client, const TFtpString&, const TFtpString&,
                        bool& ok) override {
        client.SetHome("C:\\");
        ok = true;
    }
    void OnValidateGet(TFtpCtrlSocket&, TFtpString&, bool& allowed) override { allowed = true; }
    void OnValidatePut(TFtpCtrlSocket& client, TFtpString&, bool& allowed) override {
        if (UploadMode) {
            client.SetUploadMode(*UploadMode);
        }
        allowed = true;
    }
    void OnValidateDele(TFtpCtrlSocket&, TFtpString&, bool& allowed) override { allowed = true; }
    void OnValidateRmd(TFtpCtrlSocket&, TFtpString&, bool& allowed) override { allowed = true; }
    void OnValidateRnFr(TFtpCtrlSocket&, TFtpString&, bool& allowed) override { allowed = true; }
    void OnValidateRnTo(TFtpCtrlSocket&, TFtpString&, bool& allowed) override { allowed = true; }
    void OnValidateFacts(TFtpCtrlSocket&, TFtpString&, TFactsAccess, bool& allowed) override {
        allowed = true;
    }
    void OnMakeDirectory(TFtpCtrlSocket&, const TFtpString&, bool& allowed) override {
        allowed = true;
    }
    void OnRetrSessionClosed(TFtpCtrlSocket& client, TAsyncSocket&, std::uint16_t error) override {
        Print("retr-closed " + std::to_string(client.Connection().ClientID) + " " +
              std::to_string(error));
    }
    void OnStorSessionClosed(TFtpCtrlSocket& client, TAsyncSocket&, std::uint16_t error) override {
        Print("stor-closed " + std::to_string(client.Connection().ClientID) + " " +
              std::to_string(error));
    }
    void OnClientDisconnect(TFtpCtrlSocket& client) override {
        Print("disconnect " + std::to_string(client.Connection().ClientID));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit shows as a write error, not a kill
    TPermissiveOwner owner;
    if (argc == 3) {
        owner.UploadMode = UploadModeOf(std::atoi(argv[2]));
    }
    if ((argc != 2 && argc != 3) || (argc == 3 && !owner.UploadMode)) {
        std::fprintf(stderr, "usage: %s ROOT [UPLOAD_MODE]\n", argv[0]);
        return 2;
    }
    TFtpServer server;
    server.Addr = "127.0.0.1";
    server.Port = "0";
    server.Banner = "220 engine ready";
    server.FileSystem.SetDrives({{'C', argv[1]}});
    server.SetOwner(&owner);  // made before the server, so it goes after it
    server.Start();
    Print("port " + std::to_string(server.ListeningPort()));
    return QCoreApplication::exec();
}
