// halvik-ftpd: the FTP server without the operator window. Settings and accounts come from
// config.ini and users.ini in the program folder (HALVIK_HOME); every log line goes to standard
// output in the log view's form.
#include <sys/signalfd.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "config/ini_keys.h"
#include "config/settings.h"
#include "console/event_log.h"
#include "engine/ftp_server.h"
#include "platform/heap.h"
#include "platform/ini_file.h"
#include "platform/program_dir.h"
#include "platform/str_to_int.h"
#include "policy/account_policy.h"

namespace {

using namespace halvik;

// As the window applies "Setup": encryption, the two log switches and the port first, then the
// client limit with the strict conversion (EConvertError leaves limit and banner as they were).
void ApplySettings(const TIniFile& config, TFtpServer& server, TEventLog& log,
                   TAccountPolicy& policy) {
    policy.Encryption = Read(config, config_ini::kEncryption) != 0;
    log.AddDate = Read(config, config_ini::kAddDate);
    log.Log = Read(config, config_ini::kLog);
    server.Port = Read(config, config_ini::kPort);
    server.MaxClients = StrToInt(Read(config, config_ini::kMaxUser));
    server.Banner = std::string(kServerBanner);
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

// A log line that could not be written to the daily file still reaches the operator.
void WriteLogOrReport(TEventLog& log, const std::string& text) {
    try {
        log.WriteLog(text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    KeepHeapResident();
    // Qt's plain POSIX event loop: the server needs nothing of GLib's, whose loop costs two
    // extra system calls each time a socket starts or stops being watched.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
    const int signalFd = OpenSignalDescriptor();
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit shows as a write error, not a kill

    TEventLog log(ProgramDir());
    log.OnLine = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    TFtpServer server;
    TAccountPolicy policy(server, log);
    server.OnStart = [&log](TFtpServer& sender) {
        WriteLogOrReport(log, "Server Started");
        WriteLogOrReport(log, "FTP Port: " + sender.Port);
    };

    try {
        const TIniFile config(ProgramDir() + std::string(config_ini::kFileName));
        server.FileSystem.SetDrives(ReadDriveMap(config));
        policy.Cipher.InitKey(ReadCipherKey(config));
        ApplySettings(config, server, log, policy);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    try {
        server.Start();
    } catch (const std::exception&) {
        WriteLogOrReport(log, "Port already in use. Choose another one.");
        WriteLogOrReport(log, "Server not started.");
        return 1;
    }

    QTimer timer;
    timer.setInterval(1000);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        try {
            policy.Tick();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    });
    timer.start();

    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        signalfd_siginfo info{};
        while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        timer.stop();
        server.DisconnectAll();
        server.Stop();
        QCoreApplication::quit();
    });
    const int rc = QCoreApplication::exec();
    close(signalFd);
    return rc;
}
