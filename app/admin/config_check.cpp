#include "admin/config_check.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "config/entries.h"
#include "config/ini_keys.h"
#include "config/numbered_list.h"
#include "config/tls_settings.h"
#include "engine/passive_settings.h"
#include "engine/upload_placement.h"
#include "platform/str_to_int.h"

namespace halvik::admin {

namespace {

// How far past a numbered list's first missing or empty key to look for keys no reader sees.
constexpr std::size_t kGapLookahead = 64;

class TChecker {
public:
    TChecker(std::string_view file, std::vector<TLoadProblem>& out) : file_(file), out_(out) {}

    void Add(std::string_view section, std::string_view key, std::string_view value,
             std::string problem) {
        out_.push_back({file_, std::string(section), std::string(key), std::string(value),
                        std::move(problem)});
    }

    // An integer or flag key that is present but does not convert reads as its default.
    void Number(const TIniFile& ini, std::string_view section, const TKeyRow& row) {
        if (!ini.ValueExists(section, row.name)) {
            return;
        }
        const std::string value = ini.ReadString(section, row.name, "");
        if (!TryStrToInt(value) && !IsHex(value)) {
            Add(section, row.name, value,
                "not an integer; read as " + std::to_string(row.number_default));
        }
    }

    // The entries after a list's first missing or empty key, which no reader sees.
    void Gap(const TIniFile& ini, std::string_view section, std::string_view prefix) {
        const std::size_t end = FirstFreeIndex(ini, section, prefix);
        for (std::size_t i = end + 1; i <= end + kGapLookahead; ++i) {
            const std::string key = NumberedKey(prefix, i);
            const std::string value = ini.ReadString(section, key, "");
            if (!value.empty()) {
                Add(section, key, value,
                    "never read: " + NumberedKey(prefix, end) + " before it is missing or empty");
            }
        }
    }

private:
    // "0x1F" reads as 31 as well (the store's rule 8).
    static bool IsHex(std::string_view value) {
        if (value.size() <= 2 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
            return false;
        }
        return TryStrToInt("$" + std::string(value.substr(2))).has_value();
    }

    std::string file_;
    std::vector<TLoadProblem>& out_;
};

bool IsFolder(const TFileSystem& files, std::string_view drivePath) {
    const auto host = files.HostPath(drivePath);
    std::error_code ec;
    return host && std::filesystem::is_directory(*host, ec);
}

void CheckConfig(const TIniFile& config, std::vector<TLoadProblem>& out) {
    using namespace config_ini;
    TChecker check(kFileName, out);
    for (const TKeyRow& row : kTable) {
        if (!row.numbered && row.type != TKeyType::Text) {
            check.Number(config, row.section, row);
        }
    }
    if (config.ValueExists(kSetup, kPort.name) && Read(config, kPort).empty()) {
        check.Add(kSetup, kPort.name, "", "empty: the server cannot start");
    }
    if (config.ValueExists(kSetup, kMaxUser.name)) {
        const std::string value = Read(config, kMaxUser);
        if (!TryStrToInt(value)) {
            check.Add(kSetup, kMaxUser.name, value,
                      "'" + value + "' is not a valid integer value: the server cannot start");
        }
    }
    try {
        ParsePortRange(Read(config, kPassivePorts));
    } catch (const std::exception& e) {
        check.Add(kSetup, kPassivePorts.name, Read(config, kPassivePorts), e.what());
    }
    if (!UploadModeOf(Read(config, kUploadMode))) {
        check.Add(kSetup, kUploadMode.name, config.ReadString(kSetup, kUploadMode.name, ""),
                  "not 0, 1 or 2: the server cannot start");
    }
    if (!SplitProgramLine(Read(config, kUploadAction))) {
        check.Add(kSetup, kUploadAction.name, Read(config, kUploadAction),
                  "a quote is left open or a backslash ends it: the server cannot start");
    }
    for (const TIntKey& limit : {kUploadActionsAtOnce, kUploadActionTimeOut}) {
        if (Read(config, limit) < 1) {
            check.Add(kSetup, limit.name, config.ReadString(kSetup, limit.name, ""),
                      "below 1: the server cannot start");
        }
    }
    const std::string port = Read(config, kImplicitTlsPort);
    if (const auto error =
            TlsSettingsError(Read(config, kTlsCertificate), Read(config, kTlsKey), port)) {
        check.Add(kSetup, "TLS", "", *error);
    }
    const std::vector<std::string> bans = ReadNumberedList(config, kBanList, kBanPrefix);
    for (std::size_t i = 0; i < bans.size(); ++i) {
        const TBanEntry ban = ParseBanEntry(bans[i]);
        const std::string key = NumberedKey(kBanPrefix, i);
        if ((ban.kind != kBanDeny && ban.kind != kBanAllow) || bans[i].size() < 2 ||
            bans[i][1] != ',') {
            check.Add(kBanList, key, bans[i], "not \"D,<address>\" or \"A,<address>\"");
        } else if (ban.address.empty()) {
            check.Add(kBanList, key, bans[i], "no address: refuses nobody");
        }
    }
    check.Gap(config, kBanList, kBanPrefix);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string key(1, letter);
        if (!config.ValueExists(kDrives, key)) {
            continue;
        }
        const std::string root = config.ReadString(kDrives, key, "");
        std::error_code ec;
        if (!root.empty() && !std::filesystem::is_directory(root, ec)) {
            check.Add(kDrives, key, root, "not an existing folder: drive " + key + ": is empty");
        }
    }
}

void CheckAccount(const TIniFile& users, const std::string& account, int encryption,
                  const TPasswordCipher& cipher, const TFileSystem& files, TChecker& check) {
    using namespace users_ini;
    for (const TKeyRow& row : kTable) {
        if (!row.numbered && row.type != TKeyType::Text) {
            check.Number(users, account, row);
        }
    }
    const std::string password = Read(users, account, kPassword);
    if (encryption != 0 && !password.empty() && !IsAnonymousAccount(account)) {
        try {
            cipher.DecipherString(password);
        } catch (const std::exception&) {
            check.Add(account, kPassword.name, "(not shown)",
                      "not a stored password text while Encryption is on: no password matches");
        }
    }
    const std::string home = Read(users, account, kHomePath);
    if (home.empty()) {
        check.Add(account, kHomePath.name, home, "empty: the account cannot log in");
    } else if (!IsFolder(files, home)) {
        check.Add(account, kHomePath.name, home,
                  "not an existing folder: the account cannot log in");
    }
    const std::vector<std::string> access = ReadNumberedList(users, account, kAccessPrefix);
    for (std::size_t i = 0; i < access.size(); ++i) {
        if (!ParseAccessEntry(access[i])) {
            check.Add(account, NumberedKey(kAccessPrefix, i), access[i],
                      "not <folder>|<11 rights characters>: covers nothing");
        }
    }
    const std::vector<std::string> links = ReadNumberedList(users, account, kLinkPrefix);
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (!ParseLinkEntry(links[i])) {
            check.Add(account, NumberedKey(kLinkPrefix, i), links[i],
                      "not <folder>|<name>|<11 rights characters>: no link");
        }
    }
    check.Gap(users, account, kAccessPrefix);
    check.Gap(users, account, kLinkPrefix);
    if (users.ValueExists(account, kUploadMode.name) && Read(users, account, kUploadMode) != -1 &&
        !UploadModeOf(Read(users, account, kUploadMode))) {
        check.Add(account, kUploadMode.name, users.ReadString(account, kUploadMode.name, ""),
                  "not 0, 1 or 2: the server's is used");
    }
    if (!SplitProgramLine(Read(users, account, kUploadAction))) {
        check.Add(account, kUploadAction.name, Read(users, account, kUploadAction),
                  "a quote is left open or a backslash ends it: not run");
    }
}

}  // namespace

std::vector<TLoadProblem> CheckProgramFiles(const TIniFile& config, const TIniFile& users,
                                            const TPasswordCipher& cipher,
                                            const TFileSystem& files) {
    std::vector<TLoadProblem> problems;
    CheckConfig(config, problems);
    TChecker check(users_ini::kFileName, problems);
    const int encryption = Read(config, config_ini::kEncryption);
    for (const std::string& account : users.ReadSections()) {
        CheckAccount(users, account, encryption, cipher, files, check);
    }
    return problems;
}

}  // namespace halvik::admin
