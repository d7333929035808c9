// Takes a screenshot of each tab of the real window with a live session: a client logged in as
// the demo account and downloading. Usage (tools/screenshots runs it):
//   HALVIK_HOME=demo halvik-screenshots OUTPUT-DIR PYTHON FTP-CLIENT-SCRIPT FILE
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QProcess>
#include <QTabWidget>
#include <QThread>

#include "console/main_window.h"
#include "console/program.h"
#include "console/server_host.h"
#include "platform/program_dir.h"

namespace {

constexpr int kWaitMilliseconds = 20000;
constexpr int kTransferShownMilliseconds = 2500;  // long enough for a speed on the monitor
constexpr QSize kShotSize(640, 460);
constexpr int kFailuresToBan = 5;  // at the default threshold and score

// Runs the event loop until done() or the time is up; returns done().
template <typename F>
bool RunUntil(F done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace halvik;
    if (argc != 5) {
        std::fprintf(stderr, "usage: halvik-screenshots OUTPUT-DIR PYTHON FTP-CLIENT FILE\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    TProgram program(ProgramDir());
    program.Open();
    TMainWindow& window = program.Window();
    RunUntil([] { return false; }, 100);  // the stored placement first
    window.resize(kShotSize);
    if (!program.Host().Listening()) {
        std::fprintf(stderr, "the demo server did not start (is port 2121 in use?)\n");
        return 1;
    }

    QProcess client;
    client.start(QString::fromLocal8Bit(argv[2]),
                 {QString::fromLocal8Bit(argv[3]),
                  QString::number(program.Host().Server().ListeningPort())});
    client.write(QByteArray("login demo demo\nsend CLNT FileZilla 3.63.1\nretr-stall ") + argv[4] +
                 "\n");
    QByteArray said;
    const bool downloading = RunUntil(
        [&] {
            said += client.readAllStandardOutput();
            return said.contains("downloading");
        },
        kWaitMilliseconds);
    if (!downloading) {
        std::fprintf(stderr, "the demo client did not start its download: %s\n", said.data());
        return 1;
    }
    auto* users = window.findChild<QListView*>("UserBox");
    users->selectionModel()->select(users->model()->index(0, 0), QItemSelectionModel::Select);
    RunUntil([] { return false; }, kTransferShownMilliseconds);

    auto* tabs = window.findChild<QTabWidget*>("Setup");
    // Bans for the picture of the "Bans" tab, from documentation addresses: the demo's clients
    // come from loopback, which is safe.
    for (const char* guesser : {"203.0.113.7", "2001:db8:1:2::7"}) {
        for (int i = 0; i < kFailuresToBan; ++i) {
            program.Host().Defender().Record(guesser, TOffence::WrongPassword, EpochSeconds());
        }
    }
    const char* names[] = {"screenshot-main.png", "screenshot-user-info.png",
                           "screenshot-bans.png"};
    int failed = 0;
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        RunUntil([] { return false; }, 200);
        const QString file = out + "/" + names[tab];
        if (!window.grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++failed;
        }
    }
    client.kill();
    client.waitForFinished();
    program.Host().Shutdown();
    return failed == 0 ? 0 : 1;
}
