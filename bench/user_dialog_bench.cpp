// Times the user setup dialog on a users.ini of many accounts: showing it (which lists every
// account), selecting one account in the list, and saving it. Offscreen unless told otherwise.
//   build/bin/user_dialog_bench [accounts=10000] [rounds=20]

#include "console/setup_user_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

void WriteUsers(const std::string& path, int accounts) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < accounts; ++i) {
        const std::string name = "user" + std::to_string(i);
        out << "[" << name << "]\nPassword=pw" << i << "\nMaxUserIP=2\nUserDisable=0\n"
            << "VirtualDir=1\nTime-Out=10\nHomePath=C:\\FTP\\" << name << "\\\n"
            << "Access0=C:\\FTP\\" << name << "\\|DU_EMR__S__\n"
            << "Access1=C:\\FTP\\pub\\|D_______S__\n"
            << "Access2=C:\\FTP\\pub\\incoming\\|DU______S__\n"
            << "Link0=C:\\Music\\|music|D________V_\n";
    }
}

// Takes a copy, so sorting leaves the caller's samples in round order. For an even count this is
// the upper of the two middle values: 20 samples give index 10, the 11th smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication picks its platform plugin while it is constructed, so the default has to be in
    // the environment before that. A value already set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int accounts = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    QTemporaryDir home;
    const std::string dir = home.path().toStdString() + "/";
    WriteUsers(dir + "users.ini", accounts);
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the dialog is built.
    std::ofstream(dir + "config.ini") << "[Setup]\nEncryption=0\n";

    halvik::TFrmSetupUser dialog(dir);
    auto* list = dialog.findChild<QListView*>(QStringLiteral("SUserBox"));
    auto* save = dialog.findChild<QPushButton*>(QStringLiteral("cmdApply"));
    std::vector<double> show_ms;
    std::vector<double> select_ms;
    std::vector<double> save_ms;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        timer.start();
        dialog.show();
        QApplication::processEvents();  // the list is laid out and painted
        show_ms.push_back(timer.nsecsElapsed() / 1e6);

        // An account in the middle of the list, clicked as the operator clicks it.
        const QModelIndex index = list->model()->index(accounts / 2 + round, 0);
        // Scrolling and its repaint happen before the timer starts: the row must be inside the
        // viewport for the click to hit it, and their cost is not part of selecting. The row moves
        // on by one each round (5000, 5001, ... for 10000 accounts), so no round clicks the
        // account selected before.
        list->scrollTo(index);
        QApplication::processEvents();
        timer.start();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
        QApplication::processEvents();
        select_ms.push_back(timer.nsecsElapsed() / 1e6);

        // mouseClick delivers press and release directly, so whatever the button's click runs
        // synchronously has finished when it returns.
        timer.start();
        QTest::mouseClick(save, Qt::LeftButton);
        save_ms.push_back(timer.nsecsElapsed() / 1e6);
        // Hidden outside the timings, so that the next round's show starts from a hidden dialog
        // again.
        dialog.hide();
    }
    std::printf("accounts %d, users.ini %.1f MiB, median of %d rounds:\n", accounts,
                QFileInfo(QString::fromStdString(dir + "users.ini")).size() / 1048576.0, rounds);
    std::printf("  show (list every account)  %7.2f ms\n", Median(show_ms));
    std::printf("  select one account         %7.2f ms\n", Median(select_ms));
    std::printf("  save it (one replacement)  %7.2f ms\n", Median(save_ms));
    return 0;
}
