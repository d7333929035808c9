#pragma once

#include "config/settings.h"
#include "platform/ini_file.h"

#include <functional>
#include <optional>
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
// text); the autostart entry checks "Launch ...". The NAT and FTPS fields show what is stored;
// TLS, RequireTLS and NotifyUploads follow the flags' rule. The upload fields hold their keys'
// texts as stored.
TFtpDialogState LoadFtpDialogState(TFtpDialogState shown, const TIniFile& config,
                                   bool autostart_registered,
                                   const std::function<bool(const std::string&)>& file_exists);

// What is wrong with the NAT settings as typed, for the operator; nothing when both are usable.
// PassivePorts must read as a range (ParsePortRange); PassiveAddress, when not empty, must be
// one word of the characters an IPv4 address or a host name is made of. Whether the name
// resolves is learnt at each start, where the network of that moment decides.
std::optional<std::string> NatSettingsError(const TFtpSettings& settings);

// What is wrong with the bandwidth fields as typed (each empty or a number of KiB/s).
std::optional<std::string> BandwidthSettingsError(const TFtpSettings& settings);

// What is wrong with the upload fields as typed, by the checks the server's start applies: the
// mode one UploadModeOf names, the action a program line SplitProgramLine splits, the webhook a
// WebhookUrl, the two action limits 1 or more, free space and the hash cap 0 or more; each may
// be empty (the server's default).
std::optional<std::string> UploadSettingsError(const TFtpSettings& settings);

// The first fault of the extension fields, NAT first, then FTPS (TlsSettingsError, the rule the
// server's start applies), checked whatever "Offer TLS" shows so that turning TLS on later finds
// usable keys, then bandwidth, then uploads; nothing when all are usable.
std::optional<std::string> ExtensionSettingsError(const TFtpSettings& settings);

// Whether a welcome or goodbye file name names an existing file, as the log-in reads it: a
// drive-form name through the drive map of config.ini, any other as a host path.
bool MessageFileExists(const TIniFile& config, const std::string& name);

}  // namespace halvik
