// The event loop's longest stall while log lines arrive, for the window program and for the
// headless host, measured inside the program: a 1 ms timer notes the longest gap between its
// ticks. Usage (bench/window_bench.py runs it):
//   HALVIK_HOME=<dir> window_stall_bench window|headless
// Prints "port <n>", then on "stop" from standard input "stall_ms=<wall> stall_cpu_ms=<cpu>
// lines=<n>" and ends: the longest gap in wall time, and in the loop thread's CPU time (the
// loop's own work, which other programs on a shared machine cannot inflate).
#include <cstdio>
#include <memory>
#include <string>

#include <time.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include "console/main_window.h"
#include "console/program.h"
#include "console/server_host.h"
#include "platform/heap.h"
#include "platform/program_dir.h"

namespace {

// CPU time of the calling thread: the loop's own work, whatever else the machine runs.
qint64 ThreadCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace halvik;
    const bool window = argc == 2 && std::string(argv[1]) == "window";
    KeepHeapResident();
    QApplication app(argc, argv);
    std::unique_ptr<TProgram> program;
    std::unique_ptr<TServerHost> host;
    TServerHost* serving = nullptr;
    if (window) {
        program = std::make_unique<TProgram>(ProgramDir());
        program->Open();
        serving = &program->Host();
    } else {
        host = std::make_unique<TServerHost>(ProgramDir());
        host->StartUp(TServerHost::TTitleLines::Left);
        serving = host.get();
    }
    long long lines = 0;
    QObject::connect(serving, &TServerHost::lineAdded, [&lines](const std::string&) { ++lines; });
    std::printf("port %u\n", serving->Server().ListeningPort());
    std::fflush(stdout);

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    qint64 lastCpu = 0;
    qint64 longestCpu = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = ThreadCpuNanoseconds();
        if (last != 0 && lines > 0) {
            longest = std::max(longest, now - last);
            longestCpu = std::max(longestCpu, cpu - lastCpu);
        }
        last = now;
        lastCpu = cpu;
    });
    probe.start();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        [[maybe_unused]] const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        std::printf("stall_ms=%.2f stall_cpu_ms=%.2f lines=%lld\n",
                    static_cast<double>(longest) / 1e6, static_cast<double>(longestCpu) / 1e6,
                    lines);
        std::fflush(stdout);
        input.setEnabled(false);
        serving->Shutdown();
        QCoreApplication::exit(0);
    });
    return QApplication::exec();
}
