/*
 * Translates between config.ini and the values the program uses: the state of the file, the fields
 * of the FTP setup, the window placement, the ban list and the cipher key. Single keys go through
 * the key descriptors of config_ini, which carry section, name and default, while bans go through
 * the numbered list functions. SaveFtpSettings and SaveBanList make their changes inside
 * config.Update, so that the file is replaced once for the whole set. AppendBan holds the file
 * instead, because what it writes depends on what it has just read.
 */
#include "config/settings.h"

#include "config/entries.h"
#include "config/ini_keys.h"
#include "config/numbered_list.h"
#include "platform/str_to_int.h"

#include <algorithm>
#include <utility>

namespace halvik {

// The tests run from the general to the particular, and the first that fits decides. The section
// is looked up last, since its absence says something new only about a file that was read and
// holds text: a file of blanks is Empty, not NoSetup.
TSettingsFile SettingsFileState(const TIniFile& config) {
    switch (config.State()) {
        case TIniFile::TFileState::Missing:
            return TSettingsFile::Missing;
        case TIniFile::TFileState::Unreadable:
            return TSettingsFile::Unreadable;
        case TIniFile::TFileState::Read:
            break;
    }
    if (config.HoldsNoText()) {
        return TSettingsFile::Empty;
    }
    if (!config.IsText()) {
        return TSettingsFile::NotText;
    }
    return config.SectionExists(config_ini::kSetup) ? TSettingsFile::Settings
                                                    : TSettingsFile::NoSetup;
}

std::string SettingsFileProblem(TSettingsFile state) {
    const std::string file(config_ini::kFileName);
    switch (state) {
        case TSettingsFile::Settings:
            return {};
        case TSettingsFile::Missing:
            return file + ": no such file";
        case TSettingsFile::Unreadable:
            return file + ": cannot be read";
        case TSettingsFile::Empty:
            return file + ": empty";
        case TSettingsFile::NotText:
            return file + ": not a text file (it holds a NUL byte)";
        case TSettingsFile::NoSetup:
            return file + ": no [" + std::string(config_ini::kSetup) + "] section";
    }
    // Reached only by a value that is none of the enumerators; it counts as no problem.
    return {};
}

// A field of "bye.txt" in quotes has 9 characters, so 7 are taken from position 1 and bye.txt is
// stored. Text without a leading quote comes back unchanged.
std::string StripFieldQuotes(std::string_view field) {
    if (field.empty() || field.front() != '"') {
        return std::string(field);
    }
    // A lone quote has no separate last character to drop, and size minus 2 would wrap around to a
    // huge number.
    if (field.size() < 2) {
        return {};
    }
    return std::string(field.substr(1, field.size() - 2));
}

// Empty text is caught before StrToInt, which would not take it as a number. "512" gives 512,
// while "-5" is raised to 0, so a caller has one value to test for no limit.
int BandwidthField(const std::string& field) {
    return field.empty() ? 0 : std::max(StrToInt(field), 0);
}

void SaveFtpSettings(TIniFile& config, const TFtpSettings& settings) {
    // Converted first: a bad limit leaves the file as it was.
    const int downloadLimit = BandwidthField(settings.download_limit);
    const int uploadLimit = BandwidthField(settings.upload_limit);
    using namespace config_ini;
    config.Update([&] {
        Write(config, kPort, settings.port);
        Write(config, kMaxUser, settings.max_user);
        Write(config, kDisableNoop, settings.disable_noop);
        Write(config, kDisableExitMessage, settings.disable_exit_message);
        Write(config, kTrayIcon, settings.tray_icon);
        Write(config, kLog, settings.log);
        Write(config, kAddDate, settings.add_date);
        Write(config, kEncryption, settings.encryption);
        Write(config, kEnterMessage, StripFieldQuotes(settings.enter_message));
        Write(config, kExitMessage, StripFieldQuotes(settings.exit_message));
        // The extensions' keys are in the file only while set, so a file saved without them
        // stays as the file has always been written.
        const auto text = [&config](const TTextKey& key, const std::string& value) {
            if (value.empty()) {
                config.DeleteKey(key.section, key.name);
            } else {
                Write(config, key, value);
            }
        };
        // A flag is stored as true or not at all: clearing it removes the key rather than writing
        // a false.
        const auto flag = [&config](const TFlagKey& key, bool value) {
            if (value) {
                Write(config, key, true);
            } else {
                config.DeleteKey(key.section, key.name);
            }
        };
        text(kPassivePorts, settings.passive_ports);
        text(kPassiveAddress, settings.passive_address);
        flag(kTls, settings.tls);
        text(kTlsCertificate, settings.tls_certificate);
        text(kTlsKey, settings.tls_key);
        text(kImplicitTlsPort, settings.implicit_tls_port);
        flag(kRequireTls, settings.require_tls);
        // The zero from BandwidthField becomes a missing key here, so "", "0" and "-5" all end in
        // the same file.
        for (const auto& [key, kib] :
             {std::pair{kDownloadLimit, downloadLimit}, std::pair{kUploadLimit, uploadLimit}}) {
            if (kib > 0) {
                Write(config, key, kib);
            } else {
                config.DeleteKey(key.section, key.name);
            }
        }
        // The pairs hold pointers, so the texts are not copied into the list; settings outlives
        // the loop. The values are written without being converted or checked.
        for (const auto& [key, value] :
             {std::pair{kUploadMode.name, &settings.upload_mode},
              std::pair{kUploadAction.name, &settings.upload_action},
              std::pair{kUploadWebhook.name, &settings.upload_webhook},
              std::pair{kUploadActionsAtOnce.name, &settings.upload_actions_at_once},
              std::pair{kUploadActionTimeOut.name, &settings.upload_action_time_out},
              std::pair{kMinFreeSpace.name, &settings.min_free_space},
              std::pair{kHashMaxSize.name, &settings.hash_max_size}}) {
            if (value->empty()) {
                config.DeleteKey(kSetup, key);
            } else {
                config.WriteString(kSetup, key, *value);
            }
        }
        flag(kNotifyUploads, settings.notify_uploads);
    });
}

void SaveWindowPlacement(TIniFile& config, const TWindowPlacement& placement) {
    using namespace config_ini;
    Write(config, kTop, placement.top);
    Write(config, kLeft, placement.left);
    Write(config, kWidth, placement.width);
    Write(config, kHeight, placement.height);
    Write(config, kMinim, placement.minim);
}

TWindowPlacement ReadWindowPlacement(const TIniFile& config, const TWindowPlacement& designed) {
    using namespace config_ini;
    // The four edges replace the key's own default with the designed value: with no Top in the
    // file and a designed top of 100, the result is 100. Minim keeps the default of its
    // descriptor.
    return {Read(config, kTop.WithDefault(designed.top)),
            Read(config, kLeft.WithDefault(designed.left)),
            Read(config, kWidth.WithDefault(designed.width)),
            Read(config, kHeight.WithDefault(designed.height)), Read(config, kMinim)};
}

std::vector<std::string> ReadBanList(const TIniFile& config) {
    return ReadNumberedList(config, config_ini::kBanList, config_ini::kBanPrefix);
}

void SaveBanList(TIniFile& config, const std::vector<std::string>& entries) {
    // The old entries have to go first. Writing 3 entries over 5 would otherwise leave IP3 and IP4
    // behind, and readers would still take them as bans.
    config.Update([&] {
        DeleteNumberedList(config, config_ini::kBanList, config_ini::kBanPrefix);
        WriteNumberedList(config, config_ini::kBanList, config_ini::kBanPrefix, entries);
    });
}

std::size_t AppendBan(TIniFile& config, std::string_view peer_address) {
    // The free key found must still be free when written: another writer may be appending too.
    const TIniFile::THold hold = config.Hold();
    // With IP0 and IP1 present the index is 2. With IP0 and IP2 present it is 1, and filling that
    // gap makes IP2 visible to the readers again.
    const std::size_t n = FirstFreeIndex(config, config_ini::kBanList, config_ini::kBanPrefix);
    config.WriteString(config_ini::kBanList, NumberedKey(config_ini::kBanPrefix, n),
                       MakeBanEntry(kBanDeny, peer_address));
    return n;
}

std::string ReadCipherKey(const TIniFile& config) {
    return Read(config, config_ini::kCipherKey);
}

}  // namespace halvik
