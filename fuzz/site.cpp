/*
 * Builds one served folder tree in memory, with the server, log and account policy around it, and
 * judges whether a path or a listing item has led out of the granted folders. The constructor
 * works in a fixed chain: folders, then grants taken from the access and link texts, then files
 * whose size depends on those grants, then the ini files that give the accounts the same texts.
 * Outside and MarkedOutside test against such grant lists and answer with a reason, or with
 * nothing when all is well. Restore puts the tree back as the constructor built it.
 */
#include "site.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QCoreApplication>

#include "engine/ftp_text.h"
#include "finding.h"
#include "platform/file_system.h"
#include "platform/memory_files.h"

namespace halvik::fuzz {

namespace {

// The rights of "fuzz" and "view": the home with every right but No Access; in it a No Access
// folder and a download-only folder without S; a share on another drive; and two links, "music"
// with S and "pub" without it ("public" is a folder of the home, not the link).
constexpr std::string_view kAccess[] = {
    "C:\\FTP\\home\\|DU_EMRYZS__",
    "C:\\FTP\\home\\secret\\|__A_____S__",
    "C:\\FTP\\home\\flat\\|D__________",
    "D:\\share\\|D_______S__",
};
// Target folder, link name, rights. Both targets lie beside the home and not below it, so a link
// is the only thing that grants them.
constexpr std::string_view kLinks[] = {
    "C:\\FTP\\music\\|music|DU______SV_",
    "C:\\FTP\\pubtarget\\|pub|D________V_",
};
constexpr std::string_view kHome = "C:\\FTP\\home\\";
constexpr std::string_view kAnonymousHome = "C:\\FTP\\home\\public\\";
// CollectGrants does not read this entry. Its folder lies below kHome, so its files still count as
// granted.
constexpr std::string_view kAnonymousAccess = "C:\\FTP\\home\\public\\|D_______S__";
constexpr std::string_view kPassword = "pw";

// Below the scratch folder; c/ is drive C:, d/ is D:. FTP/HOME differs from the home only in
// letter case; FTP, FTP/HOME, FTP/OUTSIDE and the drive roots are outside every grant.
const char* const kFolders[] = {
    "c",
    "c/FTP",
    "c/FTP/home",
    "c/FTP/home/public",
    "c/FTP/home/secret",
    "c/FTP/home/flat",
    "c/FTP/home/sub",
    "c/FTP/home/sub/deep",
    "c/FTP/HOME",
    "c/FTP/music",
    "c/FTP/music/rock",
    "c/FTP/pubtarget",
    "c/FTP/OUTSIDE",
    "d",
    "d/share",
    "d/share/inner",
};
const char* const kFiles[] = {
    "c/OUT.TXT",
    "c/FTP/A.TXT",
    "c/FTP/home/A.TXT",
    "c/FTP/home/public/P.TXT",
    "c/FTP/home/secret/S.TXT",
    "c/FTP/home/flat/F.TXT",
    "c/FTP/home/sub/deep/X.TXT",
    "c/FTP/HOME/A.TXT",
    "c/FTP/music/x.mp3",
    "c/FTP/music/rock/y.mp3",
    "c/FTP/pubtarget/P.TXT",
    "c/FTP/OUTSIDE/O.TXT",
    "d/D.TXT",
    "d/share/S.TXT",
};

// 9 bytes, which must stay different from kOutsideSize, or a size would no longer tell a granted
// file from one outside.
constexpr std::string_view kGrantedText = "granted\r\n";

// Where the served folders lie in the memory files (scratch/ holds only the program's files).
constexpr std::string_view kSiteRoot = "/site/";

std::string SiteHost(std::string_view relative) {
    return std::string(kSiteRoot) + std::string(relative);
}

// "c/FTP/home" gives "@c.FTP.home". No folder in kFolders has a "." in its name, so two folders
// cannot end up with the same marker.
std::string MarkerName(std::string_view folder) {
    std::string name = "@" + std::string(folder);
    std::replace(name.begin(), name.end(), '/', '.');
    return name;
}

// A failed open leaves the stream in a failed state as well, so the one test after the write
// covers both. Binary mode keeps the "\r\n" of the texts as given.
void WriteFile(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
        HarnessFailure("cannot write " + path);
    }
}

// The character after the prefix must be "/" or the end, so "/site/c/FTP/homes" is not below
// "/site/c/FTP/home". This needs folder without a trailing "/", as GrantOf leaves it. Letter case
// counts, which keeps FTP/HOME apart from FTP/home.
bool IsBelow(std::string_view path, std::string_view folder) {
    return path.substr(0, folder.size()) == folder &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

bool AnyBelow(std::string_view path, const std::vector<TGrant>& grants) {
    return std::any_of(grants.begin(), grants.end(),
                       [&](const TGrant& g) { return IsBelow(path, g.host); });
}

// Qt's warnings (an exception a socket event swallowed, say) are worth seeing, but not a million
// times in a long run.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    static int shown = 0;
    constexpr int kShownAtMost = 20;
    if (type == QtDebugMsg || type == QtInfoMsg || shown >= kShownAtMost) {
        return;
    }
    // Counted before printing, so the 20th message carries the note and the 21st is dropped.
    ++shown;
    std::fprintf(stderr, "qt: %s%s\n", text.toLocal8Bit().constData(),
                 shown == kShownAtMost ? " (further messages not shown)" : "");
}

// Sockets and posted messages need the application's event loop. Made before the site, so it
// goes after it at exit.
void StartQt() {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static and not locals of the call.
    static int argc = 1;
    static char name[] = "halvik-fuzz";
    static char* argv[] = {name, nullptr};
    qputenv("QT_NO_GLIB", "1");  // the plain POSIX loop, as halvik-ftpd runs
    // Without this, writing to a socket the other end has closed would end the process instead of
    // returning an error.
    std::signal(SIGPIPE, SIG_IGN);
    qInstallMessageHandler(QuietMessages);
    static const auto app = std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace

TSite& TSite::Instance() {
    // StartQt completes its own static inside this initializer, and statics are destroyed in
    // reverse order of completion; that is what keeps the application alive until the site is
    // gone. Plain new is used because make_unique cannot reach the private constructor.
    static const std::unique_ptr<TSite> site = [] {
        StartQt();
        return std::unique_ptr<TSite>(new TSite());
    }();
    return *site;
}

// The order matters. The drives are mapped before CollectGrants asks for host paths, the cipher
// gets its key before WriteProgramFiles enciphers the password, and accounts_ is filled before
// that method loops over it. The policy's callback uses log_, which is declared before policy_ and
// so outlives it.
TSite::TSite() : files_(std::make_shared<TMemoryFiles>()) {
    std::filesystem::create_directories(scratch_.File("prog"));
    server_ = std::make_unique<TFuzzServer>();
    server_->Addr = "127.0.0.1";
    server_->Port = "0";
    server_->Banner = std::string(kServerBanner);
    server_->FileSystem = TFileSystem(files_);
    server_->FileSystem.SetDrives({{'C', SiteHost("c")}, {'D', SiteHost("d")}});
    log_ = std::make_unique<TEventLog>(scratch_.File("prog") + "/");
    policy_ = std::make_unique<TAccountPolicy>(
        *server_, [this](const std::string& text) { log_->WriteLog(text); });
    policy_->ProgramFolder = scratch_.File("prog") + "/";
    policy_->Encryption = true;
    policy_->Cipher.InitKey(TPasswordCipher::kDefaultKey);
    accounts_ = {{"fuzz", std::string(kHome), false},
                 {"view", std::string(kHome), true},
                 {"anonymous", std::string(kAnonymousHome), false}};
    MakeFolders();
    CollectGrants();
    for (const char* folder : kFolders) {
        markers_.emplace(MarkerName(folder), SiteHost(folder));
    }
    MakeFiles();
    // Comes after the last AddFile, so the state Restore returns to holds every folder, file and
    // marker.
    files_->Keep();
    WriteProgramFiles();
}

void TSite::Listen() {
    if (!server_->Listening()) {
        server_->Start();
    }
}

// A right that no entry grants has no key in the map, and neither has one that CollectGrants does
// not collect, such as NoAccess. Both give the shared empty list, whose reference stays valid.
const std::vector<TGrant>& TSite::Grants(TRight right) const {
    static const std::vector<TGrant> kNone;
    const auto found = grants_.find(right);
    return found == grants_.end() ? kNone : found->second;
}

// Trailing "/" are cut because IsBelow looks for the "/" after the folder itself: "/site/d/share/"
// becomes "/site/d/share". A lone "/" is kept.
TGrant TSite::GrantOf(std::string_view folder) const {
    std::string host = server_->FileSystem.HostPath(folder).value_or("");
    while (host.size() > 1 && host.back() == '/') {
        host.pop_back();
    }
    return {std::string(folder), UpperAscii(folder), host};
}

// Sorts each folder into one list per right, the listing list and the list of everything named.
// The parse results are used unchecked, so every text in kAccess and kLinks must be well formed. A
// new right has to be added to kRights before Grants can return anything for it.
void TSite::CollectGrants() {
    constexpr TRight kRights[] = {TRight::Download,  TRight::Upload,    TRight::Delete,
                                  TRight::MakeDir,   TRight::RemoveDir, TRight::RenameFiles,
                                  TRight::RenameDirs};
    for (const std::string_view text : kAccess) {
        const auto entry = ParseAccessEntry(text);
        const TGrant grant = GrantOf(entry->directory);
        for (const TRight right : kRights) {
            if (entry->rights.Has(right)) {
                grants_[right].push_back(grant);
            }
        }
        // A No Access folder is left out of the listing grants but still enters anyGrants_.
        if (!entry->rights.Has(TRight::NoAccess)) {
            listingGrants_.push_back(grant);
        }
        anyGrants_.push_back(grant);
    }
    for (const std::string_view text : kLinks) {
        const auto link = ParseLinkEntry(text);
        // The grant is the link's target and not its name, so a path reached through a link has to
        // be given to Outside in its target form.
        const TGrant grant = GrantOf(link->target);
        for (const TRight right : kRights) {
            if (link->rights.Has(right)) {
                grants_[right].push_back(grant);
            }
        }
        listingGrants_.push_back(grant);
        anyGrants_.push_back(grant);
    }
}

void TSite::MakeFolders() {
    for (const char* folder : kFolders) {
        files_->AddFolder(SiteHost(folder));
    }
}

// Needs anyGrants_, so CollectGrants must have run. c/FTP/home/A.TXT gets the 9-byte text, while
// c/FTP/HOME/A.TXT gets 31337 bytes because its host path matches no grant.
void TSite::MakeFiles() {
    const std::string outsideText(static_cast<std::size_t>(kOutsideSize), 'o');
    auto textFor = [&](const std::string& host) -> std::string_view {
        return AnyBelow(host, anyGrants_) ? kGrantedText : std::string_view(outsideText);
    };
    for (const char* file : kFiles) {
        const std::string host = SiteHost(file);
        files_->AddFile(host, textFor(host));
    }
    for (const char* folder : kFolders) {
        const std::string host = SiteHost(folder);
        files_->AddFile(host + "/" + MarkerName(folder), textFor(host));
    }
}

// "fuzz" and "view" get the same password, home, access entries and links, and differ only in
// VirtualDir; "anonymous" gets its own single entry and no password line. The password is stored
// enciphered, in keeping with the policy's Encryption setting.
void TSite::WriteProgramFiles() const {
    const std::string prog = scratch_.File("prog") + "/";
    WriteFile(prog + "welcome.txt", "Welcome to the fuzz site.\r\nMind the links.\r\n");
    WriteFile(prog + "goodbye.txt", "Come back soon.\r\n");
    WriteFile(prog + "config.ini", "[Setup]\nEnterMessage=" + prog +
                                       "welcome.txt\nExitMessage=" + prog + "goodbye.txt\n");
    const std::string stored = policy_->Cipher.EncipherString(kPassword);
    std::string users;
    for (const TSiteAccount& account : accounts_) {
        users += "[" + account.name + "]\n";
        if (account.name == "anonymous") {
            users +=
                "HomePath=" + account.home + "\nAccess0=" + std::string(kAnonymousAccess) + "\n";
            continue;
        }
        users += "Password=" + stored + "\nHomePath=" + account.home + "\n";
        if (account.virtualView) {
            users += "VirtualDir=1\n";
        }
        // Numbered from 0 without a gap, since a gap ends the list for its readers.
        for (std::size_t i = 0; i < std::size(kAccess); ++i) {
            users += "Access" + std::to_string(i) + "=" + std::string(kAccess[i]) + "\n";
        }
        for (std::size_t i = 0; i < std::size(kLinks); ++i) {
            users += "Link" + std::to_string(i) + "=" + std::string(kLinks[i]) + "\n";
        }
    }
    WriteFile(prog + "users.ini", users);
}

bool TSite::IsHostFolder(std::string_view drivePath) const {
    return server_->FileSystem.FolderFound(drivePath);
}

void TSite::Restore() {
    if (files_->Changed()) {
        files_->Revert();
    }
}

std::optional<std::string> TSite::Outside(std::string_view drivePath,
                                          const std::vector<TGrant>& folders) const {
    if (drivePath.size() < 2 || drivePath[1] != ':') {
        return std::nullopt;
    }
    const auto host = server_->FileSystem.HostPath(drivePath);
    if (!host) {
        return std::nullopt;
    }
    // The added "\" lets the folder itself match its grant, so "C:\FTP\home" counts as inside
    // "C:\FTP\HOME\", and it keeps "C:\FTP\homes" out.
    std::string text = NormalizeDrivePath(drivePath);
    if (text.back() != '\\') {
        text += '\\';
    }
    text = UpperAscii(text);
    const bool textInside = std::any_of(folders.begin(), folders.end(), [&](const TGrant& g) {
        return text.rfind(g.upperFolder, 0) == 0;
    });
    // The text test ignores letter case and this one does not. A path resolved to
    // /site/c/FTP/HOME/A.TXT passes the first as part of the home and is caught here.
    const bool hostInside = AnyBelow(*host, folders);
    if (textInside && hostInside) {
        return std::nullopt;
    }
    std::string why;
    if (!textInside) {
        why += "the path is outside every granted folder; ";
    }
    if (!hostInside) {
        why += "the host object " + *host + " is outside every granted host folder";
    } else {
        why += "the host object is " + *host;
    }
    return why;
}

std::optional<std::string> TSite::MarkedOutside(std::string_view itemName,
                                                const std::vector<TGrant>& folders) const {
    // The map's std::less<> allows a lookup by string_view without building a string. An ordinary
    // file name finds no marker and gives nothing; "@c.FTP.OUTSIDE" finds /site/c/FTP/OUTSIDE,
    // which no grant covers, and is reported.
    const auto marker = markers_.find(itemName);
    if (marker == markers_.end() || AnyBelow(marker->second, folders)) {
        return std::nullopt;
    }
    return "it lists the host folder " + marker->second;
}

}  // namespace halvik::fuzz
