#pragma once

#include "platform/ini_file.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvik {

// The writers of config.ini. Each writes its keys in the stated order (which decides where new
// keys land) and, where it writes more than one, puts them into the file in one atomic
// replacement: a refused write raises EIniFileError and leaves the file as it was.

// Whether config.ini reads as settings. A file that does not (missing, unreadable, empty or only
// blanks, holding a NUL byte, or without a "Setup" section) gives every setting its default:
// TLS off, Encryption 1, no Port. A reload takes none of that; a start takes it only from a
// file that is missing or has no "Setup" yet (a first run, before the FTP setup is saved).
enum class TSettingsFile { Settings, Missing, Unreadable, Empty, NotText, NoSetup };
TSettingsFile SettingsFileState(const TIniFile& config);
// "config.ini: no [Setup] section", for the log; empty for TSettingsFile::Settings.
std::string SettingsFileProblem(TSettingsFile state);

// The FTP setup dialog's fields as the operator left them.
struct TFtpSettings {
    std::string port;
    std::string max_user;
    bool disable_noop = false;
    bool disable_exit_message = false;
    bool tray_icon = false;
    bool log = false;
    bool add_date = false;
    int encryption = 0;  // 0 "None", 1 "Build in"
    std::string enter_message;
    std::string exit_message;
    // Extensions: NAT.
    std::string passive_ports;
    std::string passive_address;
    // Extensions: FTPS.
    bool tls = false;
    std::string tls_certificate;
    std::string tls_key;
    std::string implicit_tls_port;
    bool require_tls = false;
    // Extensions: bandwidth caps for all sessions together, KiB/s; empty or 0: none.
    std::string download_limit;
    std::string upload_limit;
    // Extensions: uploads, each the key's text as stored (empty: absent, the server's default).
    std::string upload_mode;
    std::string upload_action;
    std::string upload_webhook;
    std::string upload_actions_at_once;
    std::string upload_action_time_out;
    std::string min_free_space;
    std::string hash_max_size;
    bool notify_uploads = false;
};

// A file field's text as stored: when it starts with a double quote, its first and last
// characters are dropped.
std::string StripFieldQuotes(std::string_view field);

// A bandwidth field (KiB/s) as typed: empty is no limit (0), and so is any number below 1.
// Throws EConvertError when the text is not a number.
int BandwidthField(const std::string& field);

// Writes the ten "Setup" keys: Port, MaxUser, DisableNOOP, DisableExitMessage, TrayIcon, Log,
// AddDate, Encryption, EnterMessage, ExitMessage; the two file fields through StripFieldQuotes.
// Then PassivePorts and PassiveAddress, then TLS, TLSCertificate, TLSKey, ImplicitTLSPort and
// RequireTLS, then DownloadLimit and UploadLimit, then UploadMode, UploadAction, UploadWebhook,
// UploadActionsAtOnce, UploadActionTimeOut, MinFreeSpace, HashMaxSize and NotifyUploads: each
// written when set
// (a text not empty, a flag true, a limit above 0) and deleted otherwise, so a file that never had
// them does not gain them; the upload keys are written as their texts, so a file saved with them
// untouched keeps them byte for byte.
// All in one atomic replacement; a limit that is not a number (see BandwidthSettingsError) throws
// EConvertError before anything is written.
void SaveFtpSettings(TIniFile& config, const TFtpSettings& settings);

struct TWindowPlacement {
    int top = 0;
    int left = 0;
    int width = 0;
    int height = 0;
    int minim = 0;
};

// Writes Top, Left, Width, Height and Minim of "Window".
void SaveWindowPlacement(TIniFile& config, const TWindowPlacement& placement);
// The stored placement; each edge missing or not a number is the designed one, Minim 0.
TWindowPlacement ReadWindowPlacement(const TIniFile& config, const TWindowPlacement& designed);

// The BanEntry texts IP0, IP1, ... up to the first missing or empty one.
std::vector<std::string> ReadBanList(const TIniFile& config);
// Deletes IP0, IP1, ... up to the first missing or empty key, then writes the entries as IP0,
// IP1, ... in order (an empty list leaves the section without entries).
void SaveBanList(TIniFile& config, const std::vector<std::string>& entries);
// Writes "D," + the address under the first IP key that is missing or empty; returns its index.
std::size_t AppendBan(TIniFile& config, std::string_view peer_address);

// The key text of the password cipher.
std::string ReadCipherKey(const TIniFile& config);

}  // namespace halvik
