#include "console/setup_ftp_rules.h"

#include "config/ini_keys.h"
#include "config/tls_settings.h"
#include "console/upload_rules.h"
#include "engine/passive_settings.h"
#include "platform/file_system.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace halvik {

TFtpDialogState LoadFtpDialogState(TFtpDialogState shown, const TIniFile& config,
                                   bool autostart_registered,
                                   const std::function<bool(const std::string&)>& file_exists) {
    using namespace config_ini;
    TFtpSettings& s = shown.settings;
    shown.start_at_login = false;
    s.log = false;
    s.port = Read(config, kPort);
    s.max_user = Read(config, kMaxUserInFtpDialog);
    for (auto [key, box] :
         {std::pair{kDisableNoop, &s.disable_noop},
          std::pair{kDisableExitMessage, &s.disable_exit_message},
          std::pair{kTrayIcon, &s.tray_icon}, std::pair{kLog, &s.log},
          std::pair{kAddDate, &s.add_date}, std::pair{kTls, &s.tls},
          std::pair{kRequireTls, &s.require_tls}, std::pair{kNotifyUploads, &s.notify_uploads}}) {
        if (Read(config, key)) {
            *box = true;
        }
    }
    s.encryption = Read(config, kEncryptionInFtpDialog) != 0 ? 1 : 0;
    for (auto [key, field] :
         {std::pair{kEnterMessage, &s.enter_message}, std::pair{kExitMessage, &s.exit_message}}) {
        const std::string name = Read(config, key);
        if (file_exists(name)) {
            *field = name;
        }
    }
    if (autostart_registered) {
        shown.start_at_login = true;
    }
    // The NAT and FTPS fields show what is stored, as the port field does.
    s.passive_ports = Read(config, kPassivePorts);
    s.passive_address = Read(config, kPassiveAddress);
    s.tls_certificate = Read(config, kTlsCertificate);
    s.tls_key = Read(config, kTlsKey);
    s.implicit_tls_port = Read(config, kImplicitTlsPort);
    for (const auto& [key, field] :
         {std::pair{kDownloadLimit, &s.download_limit}, std::pair{kUploadLimit, &s.upload_limit}}) {
        const int kib = Read(config, key);
        *field = kib > 0 ? std::to_string(kib) : std::string();
    }
    for (const auto& [key, field] :
         {std::pair{kUploadMode.name, &s.upload_mode},
          std::pair{kUploadAction.name, &s.upload_action},
          std::pair{kUploadWebhook.name, &s.upload_webhook},
          std::pair{kUploadActionsAtOnce.name, &s.upload_actions_at_once},
          std::pair{kUploadActionTimeOut.name, &s.upload_action_time_out},
          std::pair{kMinFreeSpace.name, &s.min_free_space},
          std::pair{kHashMaxSize.name, &s.hash_max_size}}) {
        *field = config.ReadString(kSetup, key, "");
    }
    return shown;
}

std::optional<std::string> UploadSettingsError(const TFtpSettings& settings) {
    for (auto error :
         {UploadModeError(settings.upload_mode, false), UploadActionError(settings.upload_action),
          UploadWebhookError(settings.upload_webhook),
          UploadLimitError("Actions at once", settings.upload_actions_at_once, 1),
          UploadLimitError("Action time-out", settings.upload_action_time_out, 1),
          UploadLimitError("Min. free space", settings.min_free_space, 0),
          UploadLimitError("Hash size limit", settings.hash_max_size, 0)}) {
        if (error) {
            return error;
        }
    }
    return std::nullopt;
}

std::optional<std::string> NatSettingsError(const TFtpSettings& settings) {
    try {
        // The parsed range is dropped; only the exception matters, and its text becomes the end of
        // the message.
        ParsePortRange(settings.passive_ports);
    } catch (const std::invalid_argument& e) {
        return std::string("Passive ports: ") + e.what();
    }
    const std::string& address = settings.passive_address;
    if (address.empty()) {
        return std::nullopt;
    }
    const bool usable = address.find_first_not_of(
                            "0123456789.-abcdefghijklmnopqrstuvwxyz"
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos &&
                        address.front() != '.' && address.front() != '-';
    if (!usable) {
        return "Passive address: '" + address + "' is neither an IPv4 address nor a host name";
    }
    return std::nullopt;
}

std::optional<std::string> BandwidthSettingsError(const TFtpSettings& settings) {
    for (const auto& [caption, field] : {std::pair{"Download limit", &settings.download_limit},
                                         std::pair{"Upload limit", &settings.upload_limit}}) {
        try {
            // Called for its exception alone; the caption in front tells the operator which of the
            // two fields is at fault.
            BandwidthField(*field);
        } catch (const std::exception& e) {
            return std::string(caption) + ": " + e.what();
        }
    }
    return std::nullopt;
}

std::optional<std::string> ExtensionSettingsError(const TFtpSettings& settings) {
    if (auto error = NatSettingsError(settings)) {
        return error;
    }
    if (auto error = TlsSettingsError(settings.tls_certificate, settings.tls_key,
                                      settings.implicit_tls_port)) {
        return error;
    }
    if (auto error = BandwidthSettingsError(settings)) {
        return error;
    }
    return UploadSettingsError(settings);
}

bool MessageFileExists(const TIniFile& config, const std::string& name) {
    if (name.empty()) {
        return false;
    }
    std::string host = name;
    // A colon in second place marks the drive form: "C:\hello.txt" goes through the drive map,
    // "/srv/hello.txt" is used unchanged. A drive name that the map cannot translate counts as not
    // existing.
    if (name.size() >= 2 && name[1] == ':') {
        TFileSystem files;
        files.SetDrives(ReadDriveMap(config));
        const auto mapped = files.HostPath(name);
        if (!mapped) {
            return false;
        }
        host = *mapped;
    }
    std::error_code ec;
    // The error_code overload reports an unreadable or absent path as false instead of throwing. A
    // directory is false as well.
    return std::filesystem::is_regular_file(host, ec);
}

}  // namespace halvik
