// halvik-ftp-server: the operator window. Settings and accounts come from config.ini and
// users.ini in the program folder (HALVIK_HOME). SIGINT and SIGTERM end it as a confirmed close
// of the window does: the bans saved, every client disconnected, exit status 0.
#include <csignal>

#include <QApplication>

#include "console/dialog_set.h"
#include "console/main_window.h"
#include "console/program.h"
#include "console/single_instance.h"
#include "platform/heap.h"
#include "platform/program_dir.h"
#include "platform/signal_events.h"

int main(int argc, char** argv) {
    using namespace halvik;
    KeepHeapResident();
    TSignalEvents signalEvents({SIGINT, SIGTERM});
    QApplication app(argc, argv);
    QApplication::setApplicationName("Halvik FTP Server");
    QApplication::setDesktopFileName("halvik-ftp-server");
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit shows as a write error, not a kill

    TSingleInstance instance(ProgramDir());
    if (instance.ActivateRunningInstance()) {
        return 0;  // the running copy shows its window
    }
    instance.Listen();

    // The update check's answer goes to the window, which exists only once the program does.
    TMainWindow* window = nullptr;
    TProgram program(
        ProgramDir(),
        MakeDialogs(ProgramDir(), QCoreApplication::applicationFilePath().toStdString(),
                    [&window](const QString& text) {
                        if (window != nullptr) {
                            window->SetUpdateStatus(text);
                        }
                    }));
    window = &program.Window();
    QObject::connect(&instance, &TSingleInstance::showRequested, &program.Window(),
                     &TMainWindow::BringToFront);
    signalEvents.Watch([&program](const std::set<int>&) { program.Window().EndProgram(); });
    program.Open();
    return QApplication::exec();
}
