// halvik-ftpd: the FTP server without the operator window. Settings come from config.ini in
// the program folder (HALVIK_HOME); every log line goes to standard output.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "engine/ftp_server.h"
#include "platform/ini_file.h"
#include "platform/program_dir.h"
#include "platform/str_to_int.h"

namespace {

constexpr char kBanner[] = "220 Halvik FTP Server 0.96 ready...";

void WriteLog(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::printf("[%s] - %s\n", stamp, text.c_str());
    std::fflush(stdout);
}

// Port, client limit and banner from section "Setup". Throws EConvertError for a "MaxUser"
// that is not an integer; the port is applied before that, as the window does.
void ApplySettings(halvik::TFtpServer& server) {
    const halvik::TIniFile ini(halvik::ProgramDir() + "config.ini");
    server.Port = ini.ReadString("Setup", "Port", "");
    server.MaxClients = halvik::StrToInt(ini.ReadString("Setup", "MaxUser", "0"));
    server.Banner = kBanner;
}

// SIGINT and SIGTERM arrive as readable bytes on a descriptor the event loop watches, so the
// shutdown runs as an ordinary event, never inside a signal handler.
int OpenSignalDescriptor() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    return signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
}

}  // namespace

int main(int argc, char** argv) {
    const int signalFd = OpenSignalDescriptor();
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit shows as a write error, not a kill

    halvik::TFtpServer server;
    server.OnStart = [](halvik::TFtpServer& sender) {
        WriteLog("Server Started");
        WriteLog("FTP Port: " + sender.Port);
    };

    try {
        ApplySettings(server);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    try {
        server.Start();
    } catch (const std::exception&) {
        WriteLog("Port already in use. Choose another one.");
        WriteLog("Server not started.");
        return 1;
    }

    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        signalfd_siginfo info{};
        while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        server.DisconnectAll();
        server.Stop();
        QCoreApplication::quit();
    });
    const int rc = QCoreApplication::exec();
    close(signalFd);
    return rc;
}
