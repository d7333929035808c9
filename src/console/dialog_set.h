#pragma once

#include <functional>
#include <string>

#include <QString>

#include "console/dialogs.h"

namespace halvik {

// The window's dialogs as the program has them: each made on first use with the main window as
// its parent (and gone with it), then shown again and again, so a dialog keeps what the
// operator chose in it between showings (the IP dialog's hidden kind choice, say).
// folder: config.ini and users.ini, ending in '/'; programFile: what the autostart entry runs;
// showStatus: the text of the update check's status panel.
TDialogs MakeDialogs(std::string folder, std::string programFile,
                     std::function<void(const QString&)> showStatus);

}  // namespace halvik
