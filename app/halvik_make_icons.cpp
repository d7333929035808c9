// Writes the state icons as PNG files for installation: <dir>/<size>x<size>/apps/<name>.png.
#include <cstdio>

#include <QDir>
#include <QGuiApplication>

#include "console/app_icons.h"

// Draws three server states at eight sizes each and stops with exit code 1 at the first failed
// save, leaving earlier files in place.
int main(int argc, char** argv) {
    using namespace halvik;
    if (argc != 2) {
        std::fprintf(stderr, "usage: halvik-make-icons OUTPUT-DIR\n");
        return 2;
    }
    // Set before the application object exists, because Qt picks its platform plugin while
    // constructing it; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    struct Picture {
        TStateIcon state;
        const char* name;
    } pictures[] = {
        {TStateIcon::Active, "halvik-ftp-server"},
        {TStateIcon::Idle, "halvik-ftp-server-idle"},
        {TStateIcon::Stopped, "halvik-ftp-server-stopped"},
    };
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // One arg(size) fills both %2 marks: root "out" and size 48 give "out/48x48/apps".
        const QString dir = QString("%1/%2x%2/apps").arg(root).arg(size);
        // The result goes unchecked here; a folder that could not be made shows as a failed save
        // below.
        QDir().mkpath(dir);
        for (const Picture& picture : pictures) {
            if (!DrawStateIcon(picture.state, size).save(dir + "/" + picture.name + ".png")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(dir));
                return 1;
            }
        }
    }
    return 0;
}
