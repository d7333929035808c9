/*
 * Judges two already parsed ini files and collects what it finds as rows in one vector, which is
 * returned at the end. The config pass runs first, then one pass per section of the users file;
 * both write through a TChecker, which stamps its file's name on each row and appends to the
 * shared vector, so the order of calls is the order of the report. The passes stop at no finding,
 * so one run can list several problems of the same entry or account. The account pass also depends
 * on config.ini, through its Encryption value and its drives.
 */
#include "admin/config_check.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "config/entries.h"
#include "config/ini_keys.h"
#include "config/load_failures.h"
#include "config/numbered_list.h"
#include "config/settings.h"
#include "console/host_setup.h"
#include "platform/str_to_int.h"
#include "policy/account_names.h"
#include "policy/address_range.h"

namespace halvik::admin {

namespace {

// How far past a numbered list's first missing or empty key to look for keys no reader sees.
constexpr std::size_t kGapLookahead = 64;

class TChecker {
public:
    // Keeps a reference to the list, so the vector must outlive the checker; the file name is
    // copied.
    TChecker(std::string_view file, std::vector<TLoadProblem>& out) : file_(file), out_(out) {}

    void Add(std::string_view section, std::string_view key, std::string_view value,
             std::string problem) {
        // The braces fill TLoadProblem by position, and all five fields are strings: reordering
        // the struct would still compile and put texts in the wrong columns.
        out_.push_back({file_, std::string(section), std::string(key), std::string(value),
                        std::move(problem)});
    }

    // An integer or flag key that is present but does not convert reads as its default.
    void Number(const TIniFile& ini, std::string_view section, const TKeyRow& row) {
        if (!ini.ValueExists(section, row.name)) {
            return;
        }
        const std::string value = ini.ReadString(section, row.name, "");
        // Both notations must fail before a row is added: "0x1F" fails the first test here only if
        // the plain conversion refuses it, and IsHex then accepts it.
        if (!TryStrToInt(value) && !IsHex(value)) {
            Add(section, row.name, value,
                "not an integer; read as " + std::to_string(row.number_default));
        }
    }

    // The entries after a list's first missing or empty key, which no reader sees.
    void Gap(const TIniFile& ini, std::string_view section, std::string_view prefix) {
        // With entries at indexes 0, 1 and 3, end is 2: the search starts at 3, since 2 itself is
        // the gap, and reports 3 as hidden behind 2. It stops at index 66, so a key further out is
        // not reported.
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

    // Lines no reader sees; a file of random bytes would list every line, so a few stand for
    // the rest.
    void Unread(const TIniFile& ini) {
        constexpr std::size_t kShown = 3;
        const std::vector<std::size_t> lines = ini.UnreadLines();
        for (std::size_t i = 0; i < lines.size() && i < kShown; ++i) {
            // Only the third row can carry the count of the rest: five unread lines give three
            // rows, the last ending in "(and 2 more such lines)", while exactly three give no such
            // ending.
            Add("", "line " + std::to_string(lines[i]), "",
                "never read: not a [section] header, key=value entry, comment or blank line" +
                    std::string(i + 1 == kShown && lines.size() > kShown
                                    ? " (and " + std::to_string(lines.size() - kShown) +
                                          " more such lines)"
                                    : ""));
        }
    }

private:
    // "0x1F" reads as 31 as well (the store's rule 8).
    static bool IsHex(std::string_view value) {
        // At least one character must follow the prefix, so "0x" alone is refused. The size test
        // comes first because it also guards the two index reads.
        if (value.size() <= 2 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
            return false;
        }
        // TryStrToInt takes hexadecimal with a leading "$", so "0x1F" is handed on as "$1F".
        return TryStrToInt("$" + std::string(value.substr(2))).has_value();
    }

    std::string file_;
    std::vector<TLoadProblem>& out_;
};

bool IsFolder(const TFileSystem& files, std::string_view drivePath) {
    // A path without a host mapping counts as no folder. The error_code overload makes a failing
    // lookup answer false too, instead of throwing out of the whole check.
    const auto host = files.HostPath(drivePath);
    std::error_code ec;
    return host && std::filesystem::is_directory(*host, ec);
}

// The folder's components "." and "..": a session's paths never hold them, so an entry whose
// folder does covers nothing the operator meant.
bool HoldsDotComponent(std::string_view folder) {
    std::size_t begin = 0;
    // Compares whole components, so "a..b" passes. "C:\a\.." is cut at 0, 3 and 5 into "C:", "a"
    // and "..", and the last one matches. The loop ends because a final component sets begin to
    // size + 1.
    while (begin <= folder.size()) {
        std::size_t end = folder.find('\\', begin);
        if (end == std::string_view::npos) {
            end = folder.size();
        }
        const std::string_view part = folder.substr(begin, end - begin);
        if (part == "." || part == "..") {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

void CheckConfig(const TIniFile& config, const std::string& folder,
                 std::vector<TLoadProblem>& out) {
    using namespace config_ini;
    TChecker check(kFileName, out);
    if (const TSettingsFile state = SettingsFileState(config); state != TSettingsFile::Settings) {
        // "config.ini: empty" without the file's name, which the row carries.
        const std::string problem = SettingsFileProblem(state);
        // Skips the 10 characters of "config.ini" and the ": " after it, which leaves "empty" in
        // the example. This relies on SettingsFileProblem starting its text that way; a text
        // shorter than 12 characters would make substr throw.
        check.Add("", "", "",
                  problem.substr(kFileName.size() + 2) +
                      ": no settings; the server does not start, a reload keeps the previous ones");
    }
    check.Unread(config);
    for (const TKeyRow& row : kTable) {
        // Numbered rows name a list's prefix rather than a single key, and text has nothing to
        // convert, so both are left out here.
        if (!row.numbered && row.type != TKeyType::Text) {
            check.Number(config, row.section, row);
        }
    }
    // The listener's own reading of the port: a number up to 65535 or a service name.
    const std::string port = Read(config, kPort);
    if (const auto problem = PortProblem(port)) {
        check.Add(kSetup, kPort.name, port, *problem + ": the server cannot start");
    }
    // Every other value of "Setup" through the server's own loaders, which stop a start or a
    // reload at the first that does not load; here each is loaded on its own.
    TLoadFailures failures(TLoadFailures::TMode::GatherAll);
    ReadHostSetup(config, folder, TSetupEffects::CheckOnly, failures);
    for (const TLoadFailure& failure : failures.All()) {
        // A failure brings only its key and reason, so the value as written is read from the file
        // again for the row.
        check.Add(kSetup, failure.key, config.ReadString(kSetup, failure.key, ""),
                  failure.reason + ": the server does not start or read its settings again");
    }
    const std::vector<std::string> bans = ReadNumberedList(config, kBanList, kBanPrefix);
    // The list is read up to its first gap, so position i in the vector is also the number in the
    // key, and the row can name the exact entry.
    for (std::size_t i = 0; i < bans.size(); ++i) {
        const TBanEntry ban = ParseBanEntry(bans[i]);
        const std::string key = NumberedKey(kBanPrefix, i);
        // The size test must stay before the read of index 1: an entry of just "D" has no second
        // character.
        if ((ban.kind != kBanDeny && ban.kind != kBanAllow) || bans[i].size() < 2 ||
            bans[i][1] != ',') {
            check.Add(kBanList, key, bans[i], "not \"D,<address>\" or \"A,<address>\"");
        } else if (ban.address.empty()) {
            check.Add(kBanList, key, bans[i], "no address: refuses nobody");
        } else if (ban.match == TBanMatch::Range) {
            // Called only for its exception; the parsed range is dropped. Other exception types
            // than invalid_argument leave CheckConfig.
            try {
                ParseAddressRange(ban.address);
            } catch (const std::invalid_argument& e) {
                check.Add(kBanList, key, bans[i],
                          std::string(e.what()) + ": a range that refuses nobody");
            }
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
        // An empty root is passed over without a row; only a root that names something is looked
        // up on the host.
        if (!root.empty() && !std::filesystem::is_directory(root, ec)) {
            check.Add(kDrives, key, root, "not an existing folder: drive " + key + ": is empty");
        }
    }
}

// Adds the rows of one account in a fixed order: name, number keys, password, home folder, access
// entries, links, then the gaps of both lists. No step returns early, so an account with an
// impossible name still has its other values checked.
void CheckAccount(const TIniFile& users, const std::string& account, int encryption,
                  const TPasswordCipher& cipher, const TFileSystem& files, TChecker& check) {
    using namespace users_ini;
    if (const auto problem = AccountNameProblem(account)) {
        check.Add(account, "", "", "cannot be an account name: " + *problem);
    }
    for (const TKeyRow& row : kTable) {
        if (!row.numbered && row.type != TKeyType::Text) {
            check.Number(users, account, row);
        }
    }
    const std::string password = Read(users, account, kPassword);
    // The trial decipherment makes sense only for text stored enciphered: with Encryption 0, an
    // empty password or an anonymous account it is skipped. The result is dropped, as only a throw
    // counts.
    if (encryption != 0 && !password.empty() && !IsAnonymousAccount(account)) {
        try {
            cipher.DecipherString(password);
        } catch (const std::exception&) {
            // The row carries a fixed text in place of the stored password, so the report does not
            // repeat it.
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
    // An entry's folder as the rules read it: under a drive of "Drives", without "." or "..".
    const auto folderProblem = [&files](std::string_view folder) -> std::string {
        // An empty return means no problem, which both callers test for. Unlike the home folder,
        // an entry's folder is not tested with is_directory here; a host mapping is enough.
        if (HoldsDotComponent(folder)) {
            return "its folder holds \".\" or \"..\", which no path a session judges does";
        }
        if (!files.HostPath(folder)) {
            return "its folder is on no drive of section \"" + std::string(config_ini::kDrives) +
                   "\" of " + std::string(config_ini::kFileName);
        }
        return {};
    };
    const std::vector<std::string> access = ReadNumberedList(users, account, kAccessPrefix);
    for (std::size_t i = 0; i < access.size(); ++i) {
        const auto entry = ParseAccessEntry(access[i]);
        if (!entry) {
            check.Add(account, NumberedKey(kAccessPrefix, i), access[i],
                      "not <folder>|<11 rights characters>: covers nothing");
        } else if (const std::string problem = folderProblem(entry->directory); !problem.empty()) {
            check.Add(account, NumberedKey(kAccessPrefix, i), access[i],
                      problem + ": covers nothing");
        }
    }
    const std::vector<std::string> links = ReadNumberedList(users, account, kLinkPrefix);
    for (std::size_t i = 0; i < links.size(); ++i) {
        const auto link = ParseLinkEntry(links[i]);
        if (!link) {
            check.Add(account, NumberedKey(kLinkPrefix, i), links[i],
                      "not <folder>|<name>|<11 rights characters>: no link");
        } else if (const std::string problem = folderProblem(link->target); !problem.empty()) {
            check.Add(account, NumberedKey(kLinkPrefix, i), links[i], problem + ": no link");
        }
    }
    check.Gap(users, account, kAccessPrefix);
    check.Gap(users, account, kLinkPrefix);
}

}  // namespace

std::vector<TLoadProblem> CheckProgramFiles(const TIniFile& config, const TIniFile& users,
                                            const std::string& folder,
                                            const TPasswordCipher& cipher,
                                            const TFileSystem& files) {
    std::vector<TLoadProblem> problems;
    CheckConfig(config, folder, problems);
    TChecker check(users_ini::kFileName, problems);
    if (!users.IsText()) {
        check.Add("", "", "", "not a text file (it holds a NUL byte): no account reads as written");
    }
    check.Unread(users);
    // One setting of config.ini governs the passwords of all accounts, so it is read once, before
    // the loop.
    const int encryption = Read(config, config_ini::kEncryption);
    for (const std::string& account : users.ReadSections()) {
        CheckAccount(users, account, encryption, cipher, files, check);
    }
    return problems;
}

}  // namespace halvik::admin
