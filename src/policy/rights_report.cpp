/*
 * Runs the judgements of ten file commands for one account and one typed path, and puts the
 * outcome of each into words. ExplainRights first sets up the drives and the log-in folder, then
 * builds a list of judge functions that share the rights, the home and the current folder through
 * references. A judge builds its path and asks the policy; Reason turns the ground of the decision
 * into text. The judges run one by one afterwards, and a log-in refusal found earlier overrides
 * their verdicts while keeping their reasons.
 */
#include "policy/rights_report.h"

#include <exception>
#include <functional>
#include <optional>

#include "config/entries.h"
#include "config/ini_keys.h"
#include "engine/ctrl_socket.h"
#include "engine/ftp_text.h"
#include "engine/path_rules.h"
#include "platform/file_system.h"
#include "policy/disk_folders.h"
#include "policy/rules.h"

namespace halvik {

namespace {

std::string SetOrNot(TRight right, bool set) {
    return std::string(RightCaption(right)) + (set ? " set" : " not set");
}

// The index in the list is also the number in the key, so index 1 is reported under the key ending
// in 1. An entry that does not parse is shown as its raw text.
std::string AccessText(const TAccountRights& rights, std::size_t index) {
    const auto entry = ParseAccessEntry(rights.access[index]);
    return (entry ? entry->directory : rights.access[index]) + " (" +
           std::string(users_ini::kAccessPrefix) + std::to_string(index) + ")";
}

std::string LinkText(const TAccountRights& rights, std::size_t index) {
    const auto link = ParseLinkEntry(rights.links[index]);
    const std::string key = std::string(users_ini::kLinkPrefix) + std::to_string(index);
    return link ? "link \"" + link->name + "\" (" + key + ", " + link->target + ")" : key;
}

// The words for what decided d; folderOnly: a change of folder or a listing, where a link
// decides by holding the folder and an entry by its "No Access".
std::string Reason(const TAccountRights& rights, const TDecision& d, bool folderOnly) {
    const TGround& g = d.ground;
    std::string text;
    if (g.passedLink) {
        const auto link = ParseLinkEntry(rights.links[*g.passedLink]);
        // A link that holds the folder is passed over for one of two causes: it lacks the right,
        // or it has the right but not SubDirs and the folder lies deeper than its own. When the
        // right is there, SubDirs must be what was missing, so that is the one named.
        const bool hasRight = link && link->rights.Has(g.right);
        text = LinkText(rights, *g.passedLink) + " holds it; " +
               SetOrNot(hasRight ? TRight::SubDirs : g.right, false) + "; ";
    }
    switch (g.kind) {
        case TGroundKind::Link:
            if (folderOnly) {
                return text + LinkText(rights, g.index) + " holds the folder";
            }
            return text + LinkText(rights, g.index) + " matched; " + SetOrNot(g.right, true);
        case TGroundKind::LinkClimbsOut:
            return text + "the path climbs out of " + LinkText(rights, g.index);
        case TGroundKind::Access: {
            const auto entry = ParseAccessEntry(rights.access[g.index]);
            // The same words serve a grant and a refusal, as the right is looked up again here.
            // For a change of folder or a listing the ground's right is NoAccess, so "not set"
            // then goes with a grant.
            return text + AccessText(rights, g.index) + " matched; " +
                   SetOrNot(g.right, entry && entry->rights.Has(g.right));
        }
        case TGroundKind::Hidden:
            return text + "hidden by " + AccessText(rights, g.index) + "; " +
                   SetOrNot(TRight::NoAccess, true);
        case TGroundKind::NoEntry:
            return text + "outside every access entry";
        case TGroundKind::NoEntries:
            return text + "no access entry (" + std::string(users_ini::kAccessPrefix) +
                   "0 missing or empty)";
        case TGroundKind::Home:
            return "\"~\" leads home";
        case TGroundKind::NotNormal:
            return "\".\" or \"..\" would reach another object than the one judged";
        case TGroundKind::Exists:
            return "the folder exists already";
        case TGroundKind::NoFolder:
            return folderOnly ? "the folder does not exist"
                              : "the folder holding it does not exist";
        case TGroundKind::Guarded:
            return text + AccessText(rights, g.index) +
                   " lies in the folder: renamed, the folder would leave it behind";
        case TGroundKind::OtherPlace:
            return text + "a folder does not move into or out of a link";
        case TGroundKind::IntoItself:
            return "a folder does not move into itself";
        case TGroundKind::HoldsHome:
            return "an account's home folder lies in the folder";
        case TGroundKind::LinkLeadsOut:
            return text + "a link on disk leads it where the rights do not reach";
    }
    return text;
}

// Why the account cannot log in whatever the client does; empty when it can.
std::string LoginRefusal(const TIniFile& users, std::string_view account, const TFileSystem& fs) {
    const std::string file(users_ini::kFileName);
    // The first cause found is the one reported: a disabled account is said to be disabled even
    // when its home is missing as well.
    if (Read(users, account, users_ini::kUserDisable)) {
        return std::string(users_ini::kUserDisable.name) + " is set in " + file;
    }
    const std::string home = Read(users, account, users_ini::kHomePath);
    if (home.empty()) {
        return std::string(users_ini::kHomePath.name) + " is empty in " + file;
    }
    if (!fs.FolderFound(home)) {
        return std::string(users_ini::kHomePath.name) + " " + home + " is not an existing folder";
    }
    return {};
}

}  // namespace

TRightsReport ExplainRights(const TIniFile& users, const TIniFile& config, std::string_view account,
                            std::string_view typed) {
    TFileSystem fs;
    // The drive map has to be in place before the first FolderFound, which LoginRefusal below
    // already calls.
    fs.SetDrives(ReadDriveMap(config));
    const TDiskFolders identity(fs);
    const TFolderProbe exists = [&fs](std::string_view folder) { return fs.FolderFound(folder); };

    TRightsReport report;
    report.account = std::string(account);
    report.home = Read(users, account, users_ini::kHomePath);
    report.loginRefusal = LoginRefusal(users, account, fs);
    const TAccountRights rights = ReadAccountRights(users, account);
    const std::vector<std::string> homes = AccountHomes(users);
    const bool virtualView = Read(users, account, users_ini::kVirtualDir);
    const std::string& home = report.home;
    // Where the log-in leaves the session: the engine's own first folder, changed to the home.
    std::string current = TSessionLogin{}.CurrentDirectory;
    std::optional<std::string> loginError;
    try {
        // A home that cannot be resolved does not stop the report: current stays at the engine's
        // first folder and the commands are judged from there. The error becomes the log-in
        // refusal if LoginRefusal found no cause of its own.
        current = ResolveDirectory(current, home);
    } catch (const std::exception& e) {
        loginError = e.what();
    }
    if (loginError && report.loginRefusal.empty()) {
        report.loginRefusal =
            std::string(users_ini::kHomePath.name) + " " + home + ": " + *loginError;
    }
    const std::string name = ToBackslashes(typed);

    // Each command: the engine builds the path (a refusal of its own is a reason too), the
    // policy judges it.
    using TJudge = std::function<TCommandVerdict()>;
    const auto verdict = [&](const TDecision& d, bool folderOnly) {
        return TCommandVerdict{{}, d.allowed, Reason(rights, d, folderOnly), d.path};
    };
    const auto file = [&](const std::function<TDecision(const std::string&)>& judge) {
        // judge is copied, because the returned function runs long after this parameter is gone;
        // name, current and verdict are locals of ExplainRights and outlive the loop, so
        // references do for them. The same holds for right in download.
        return [&, judge]() -> TCommandVerdict {
            if (TrimFtp(name).empty()) {
                return {{}, false, "a name is needed", {}};
            }
            const TFtpString path = BuildFilePath(current, name);
            return verdict(judge(path.str()), false);
        };
    };
    const auto download = [&](TRight right) {
        return file([&, right](const std::string& path) {
            return JudgeFileRequest(rights, home, path, right, identity);
        });
    };
    // The verdicts come out in the order of this list, which the header promises to be that of
    // kJudgedCommands. A command added or moved has to change in both places.
    const std::vector<std::pair<std::string_view, TJudge>> judges = {
        {"CWD",
         [&]() -> TCommandVerdict {
             std::string folder = ResolveDirectory(current, TrimFtp(name));
             if (LeadsHome(folder)) {
                 TDecision home_d;
                 home_d.allowed = true;
                 home_d.path = ResolveDirectory(folder, home);
                 home_d.ground.kind = TGroundKind::Home;
                 return verdict(home_d, true);
             }
             if (virtualView) {
                 // The comparison with home respects letter case here, whereas JudgeListing
                 // ignores it.
                 if (const auto rebased = RebasedIntoHome(folder, home, false)) {
                     folder = ResolveDirectory(folder, *rebased);
                 }
             }
             return verdict(JudgeChangeDirectory(rights, home, folder, exists, identity), true);
         }},
        {"LIST",
         [&] {
             return verdict(JudgeListing(rights, home, ResolveDirectory(current, TrimFtp(name)),
                                         virtualView, identity),
                            true);
         }},
        {"RETR", download(TRight::Download)},
        {"STOR", download(TRight::Upload)},
        {"APPE", download(TRight::Upload)},
        {"DELE", download(TRight::Delete)},
        // A folder is renamed under its own right; anything else under the file's.
        {"RNFR", file([&](const std::string& path) {
             // Both kinds of object are covered: the folder judgement is made first, and its path,
             // filled in for a refusal too, tells whether a folder is there. If none is, the
             // result is thrown away and the path is judged as a file.
             TDecision folder = JudgeFolderRename(rights, home, path, identity);
             if (folder.allowed && HomeInside(homes, folder.path, identity)) {
                 folder.allowed = false;
                 folder.ground = {TGroundKind::HoldsHome, 0, TRight::RenameDirs, std::nullopt};
             }
             return exists(folder.path) ? folder : JudgeRename(rights, home, path, identity);
         })},
        {"RNTO",
         file([&](const std::string& path) { return JudgeRename(rights, home, path, identity); })},
        {"MKD", file([&](const std::string& path) {
             return JudgeMakeDirectory(rights, path, exists, identity);
         })},
        {"RMD", file([&](const std::string& path) {
             return JudgeRemoveDirectory(rights, home, path, exists, identity);
         })},
    };
    for (const auto& [command, judge] : judges) {
        TCommandVerdict v;
        // ResolveDirectory and BuildFilePath can throw on a path the engine refuses. Catching it
        // inside the loop turns that into the verdict of one command and lets the rest run.
        try {
            v = judge();
        } catch (const std::exception& e) {
            v = {{}, false, std::string("the server refuses the path: ") + e.what(), {}};
        }
        // The command is filled in last, since the assignments above replace the whole verdict and
        // leave it empty.
        v.command = std::string(command);
        if (!report.loginRefusal.empty()) {
            // v.allowed is read for the wording before it is cleared below; swapping the two would
            // make every verdict say that the rights refuse.
            v.reason = "the account cannot log in: " + report.loginRefusal +
                       (v.allowed ? "; its rights would allow: " : "; its rights would refuse: ") +
                       v.reason;
            v.allowed = false;
        }
        report.verdicts.push_back(std::move(v));
    }
    return report;
}

}  // namespace halvik
