#pragma once

#include <memory>
#include <string>

#include "console/dialogs.h"
#include "platform/clock.h"

namespace halvik {

class TServerHost;
class TMainWindow;

// The window program without its main(): the host and the window, made and started in the
// order of the program's start-up.
class TProgram {
public:
    // folder holds config.ini and users.ini and ends with '/'.
    TProgram(std::string folder, TDialogs dialogs = {}, TClock clock = Now);
    ~TProgram();

    // Title lines, the start (its error in a message box), then the window shown unless it
    // starts in the tray; the cipher is keyed and the timer runs. The closing of the window
    // ends the event loop.
    void Open();

    TServerHost& Host() { return *host_; }
    TMainWindow& Window() { return *window_; }

private:
    std::unique_ptr<TServerHost> host_;
    std::unique_ptr<TMainWindow> window_;
};

}  // namespace halvik
