// halvik-ftpd: the FTP server without the operator window. Settings and accounts come from
// config.ini and users.ini in the program folder (HALVIK_HOME); every log line goes to standard
// output in the log view's form. SIGHUP reads the settings again, SIGINT and SIGTERM end it.
// The admin endpoint (AdminSocket) lets halvik-admin and scripts watch and steer it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>

#include "console/admin_endpoint.h"
#include "console/local_operator.h"
#include "console/server_host.h"
#include "platform/heap.h"
#include "platform/ini_file.h"
#include "platform/program_dir.h"
#include "platform/signal_events.h"

int main(int argc, char** argv) {
    using namespace halvik;
    KeepHeapResident();
    // Qt's plain POSIX event loop: the server needs nothing of GLib's, whose loop costs two
    // extra system calls each time a socket starts or stops being watched.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
    TSignalEvents signalEvents({SIGINT, SIGTERM, SIGHUP});
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit shows as a write error, not a kill

    TServerHost host(ProgramDir());
    // Written by length: a line is never cut at a byte of its own.
    QObject::connect(&host, &TServerHost::lineAdded, [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    QObject::connect(&host, &TServerHost::logFailed, [](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
    });

    // Unlike the window, a headless server that cannot listen ends: nobody could start it.
    const TServerHost::TStartUp startUp = host.StartUp(TServerHost::TTitleLines::Left);
    if (!startUp.error.empty()) {
        std::fprintf(stderr, "%s\n", startUp.error.c_str());
        return 1;
    }
    if (!startUp.started) {
        return 1;
    }

    // A server without its endpoint still serves: the operator reads why in the log.
    TLocalOperator localOperator(host);
    TAdminEndpoint endpoint(localOperator,
                            [&host](const std::string& text) { host.WriteLog(text); });
    const TAdminEndpointSetup admin = ReadAdminEndpointSetup(
        TIniFile(host.ConfigPath()), host.Folder(), std::getenv("RUNTIME_DIRECTORY"));
    const std::string adminError =
        admin.Error.empty() ? endpoint.Open(admin.Path, admin.Access) : admin.Error;
    host.WriteLog(adminError.empty() ? "Admin socket: " + admin.Path
                                     : "Admin socket not opened: " + adminError);

    signalEvents.Watch([&host, &endpoint](const std::set<int>& arrived) {
        if (arrived.contains(SIGINT) || arrived.contains(SIGTERM)) {
            endpoint.Close();
            host.Shutdown();
            host.Server().Stop();
            QCoreApplication::quit();
        } else if (arrived.contains(SIGHUP)) {
            host.ReloadSettings();
        }
    });
    return QCoreApplication::exec();
}
