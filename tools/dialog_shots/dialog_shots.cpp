// Shows each setup dialog and the About box over a sample program folder and saves a picture of
// each as PNG, for the README. Runs on any Qt platform; offscreen needs no display:
//   QT_QPA_PLATFORM=offscreen build/bin/halvik-dialog-shots docs

#include "config/ini_keys.h"
#include "console/about_box.h"
#include "console/ip_access_dialog.h"
#include "console/rights_check_dialog.h"
#include "console/setup_ftp_dialog.h"
#include "console/setup_user_dialog.h"
#include "console/throttle_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Replaces existing content. If the file cannot be opened, nothing is written and the caller is
// not told.
void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text);
    }
}

// Looks the list up by object name. A missing list or a row past its end leaves the selection as
// it was, so the picture is still taken.
void SelectRow(QWidget* dialog, const char* list, int row) {
    auto* view = dialog->findChild<QListView*>(QString::fromLatin1(list));
    if (view != nullptr && row < view->model()->rowCount()) {
        view->setCurrentIndex(view->model()->index(row, 0));
    }
}

// Pending show and layout events are handled first so that the grab sees the finished dialog. The
// dialog is hidden afterwards and needs another show() before it can be used again.
bool Shoot(QWidget* dialog, const QString& path) {
    QApplication::processEvents();
    const bool saved = dialog->grab().save(path, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", path.toLocal8Bit().constData());
    dialog->hide();
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the argument check because QApplication removes the options it knows from argc
    // and argv: "-platform offscreen docs" leaves argc at 2.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder for the PNG files>\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Deletes the sample folder when it is destroyed; declared before the dialogs, it outlives
    // them.
    QTemporaryDir home;
    const QString dir = home.path() + QLatin1Char('/');
    WriteText(dir + "welcome.txt", "Welcome!\n");
    WriteText(dir + "config.ini",
              "[Setup]\nPort=21\nMaxUser=20\nLog=1\nAddDate=1\nEncryption=1\nTLS=1\n"
              "ImplicitTLSPort=990\nEnterMessage=" +
                  (dir + "welcome.txt").toLocal8Bit() +
                  "\n[Ban List]\nIP0=D,192.168.1.\nIP1=D,10.0.0.15\nIP2=A,10.0.0.1\n"
                  "[Drives]\nC=" +
                  (dir + "c").toLocal8Bit() + "\n");
    for (const char* folder : {"c/FTP/bob/www", "c/FTP/pub", "c/Music"}) {
        QDir().mkpath(dir + folder);
    }
    WriteText(dir + "users.ini",
              "[anonymous]\nPassword=\nHomePath=C:\\FTP\\pub\\\nTime-Out=5\nAccess0=C:\\FTP\\pub\\|"
              "D_______S__\n[bob]\nPassword=secret\nMaxUserIP=2\nUserDisable=0\nVirtualDir=1\n"
              "Time-Out=10\nHomePath=C:\\FTP\\bob\\\nAccess0=C:\\FTP\\bob\\|DU_EMR__S__\n"
              "Access1=C:\\FTP\\pub\\|D_______S__\nLink0=C:\\Music\\|music|D________V_\n"
              "[carol]\nTime-Out=0\n");
    const std::string program_dir = dir.toStdString();

    bool ok = true;
    halvik::TFrmSetupUser user(program_dir);
    user.show();
    SelectRow(&user, "SUserBox", 1);
    SelectRow(&user, "ListDirBox", 2);
    // Shoot stands on the left of && so that it still runs after an earlier failure; the other way
    // round, one failed picture would skip the rest.
    ok = Shoot(&user, out + "/setup-user.png") && ok;

    user.show();
    SelectRow(&user, "SUserBox", 1);
    if (auto* check = user.findChild<halvik::TFrmRightsCheck*>()) {
        // The user is chosen first, then the path is typed and the button clicked. click() emits
        // its signal directly, so directly connected handlers have run before the picture is
        // taken.
        check->OpenFor("bob");
        check->findChild<QLineEdit*>(QStringLiteral("txtPath"))->setText("music/song.mp3");
        check->findChild<QPushButton*>(QStringLiteral("cmdCheck"))->click();
        ok = Shoot(check, out + "/why-refused.png") && ok;
    }
    user.hide();

    halvik::TFrmSetupFTP ftp(
        program_dir, [] {}, "/usr/bin/halvik-ftp-server");
    ftp.show();
    ok = Shoot(&ftp, out + "/setup-ftp.png") && ok;

    halvik::TThrottleDialog throttle({512 * halvik::kBytesPerKib, 0});
    throttle.show();
    ok = Shoot(&throttle, out + "/throttle.png") && ok;

    halvik::TFrmIPAccess ip(program_dir);
    ip.show();
    SelectRow(&ip, "ListBox", 1);
    ok = Shoot(&ip, out + "/ip-access.png") && ok;

    halvik::TfrmAbout about;
    about.ShowAgain();
    ok = Shoot(&about, out + "/about.png") && ok;
    // 1 means at least one picture could not be saved; wrong usage returns 2 above.
    return ok ? 0 : 1;
}
