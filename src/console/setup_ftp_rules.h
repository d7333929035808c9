#pragma once

#include "config/settings.h"
#include "platform/ini_file.h"

#include <functional>
#include <string>
#include <string_view>

namespace halvik {

// What the FTP setup dialog's controls show.
struct TFtpDialogState {
    TFtpSettings settings;
    bool start_at_login = false;
};

// Showing the dialog: port and client limit from "Setup" (default empty); "Launch ..." and
// "Automatic Save Log." unchecked first; then each flag that is true checks its box (a false one
// leaves the box as the last showing left it); "Encryption" (default 0) chooses "Build in" when
// not 0; each message file only when it names an existing file (otherwise the field keeps its
// text); the autostart entry checks "Launch ...".
TFtpDialogState LoadFtpDialogState(TFtpDialogState shown, const TIniFile& config,
                                   bool autostart_registered,
                                   const std::function<bool(const std::string&)>& file_exists);

// Whether a welcome or goodbye file name names an existing file, as the log-in reads it: a
// drive-form name through the drive map of config.ini, any other as a host path.
bool MessageFileExists(const TIniFile& config, const std::string& name);

}  // namespace halvik
