/*
 * Makes the host and the window over it, opens them in start-up order and lets the window's close
 * end the event loop.
 */
#include "console/program.h"

#include <QApplication>

#include "console/main_window.h"
#include "console/server_host.h"

namespace halvik {

TProgram::TProgram(std::string folder, TDialogs dialogs, TClock clock)
    : host_(std::make_unique<TServerHost>(std::move(folder), clock)),
      window_(std::make_unique<TMainWindow>(*host_, std::move(dialogs))) {
    // The window may live hidden in the tray; only its close ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(window_.get(), &TMainWindow::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
}

TProgram::~TProgram() {
    // The window holds a reference to the host, so it goes first.
    window_.reset();
    host_.reset();
}

void TProgram::Open() {
    const TServerHost::TStartUp startUp = host_->StartUp(TServerHost::TTitleLines::Written);
    // The start's outcome is handed over before the window is first shown.
    window_->ShowStartUp(startUp.started, startUp.error);
    if (!window_->StartsInTray()) {
        window_->show();
    }
}

}  // namespace halvik
