#include "policy/account_policy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "config/entries.h"
#include "config/ini_keys.h"
#include "config/numbered_list.h"
#include "config/settings.h"
#include "engine/listing_format.h"
#include "engine/path_rules.h"
#include "engine/replies.h"
#include "platform/program_dir.h"
#include "platform/winsock_error.h"
#include "policy/ban_match.h"
#include "policy/disk_folders.h"
#include "policy/listing_request.h"

namespace halvik {

namespace {

constexpr std::string_view kAccessDenied = "530 Access Denied.";
constexpr std::string_view kTooManyFromAddress = "530 Too Many Users Connected.";
constexpr std::string_view kNoHome = "530 Not logged in, cannot find home directory.";
// What an account that does not exist has for a stored password: the text of twelve enciphered
// bytes, as long as a usual password's.
constexpr std::string_view kStandInStoredPassword = "q83vEjRWeJCrze8S";

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        from = end + 1;
    }
    return lines;
}

}  // namespace

TAccountPolicy::TAccountPolicy(TFtpServer& server, TLogSink log, TClock clock)
    : ProgramFolder(ProgramDir()), server_(server), log_(std::move(log)), clock_(clock) {
    Attach();
}

TAccountPolicy::~TAccountPolicy() {
    Detach();
}

void TAccountPolicy::Attach() {
    server_.SetOwner(this);
}

void TAccountPolicy::Detach() {
    if (&server_.Owner() == this) {
        server_.SetOwner(nullptr);
    }
}

void TAccountPolicy::OnAuthenticate(TFtpCtrlSocket& client, const TFtpString& userName,
                                    const TFtpString& password, bool& authenticated) {
    Authenticate(client, userName, password, authenticated);
}

void TAccountPolicy::OnChangeDirectory(TFtpCtrlSocket& client, const TFtpString& directory,
                                       bool& allowed) {
    ChangeDirectory(client, directory.str(), allowed);
}

void TAccountPolicy::OnMakeDirectory(TFtpCtrlSocket& client, const TFtpString& directory,
                                     bool& allowed) {
    MakeDirectory(client, directory.str(), allowed);
}

void TAccountPolicy::OnBuildDirectory(TFtpCtrlSocket& client, TFtpString& directory,
                                      bool detailed) {
    BuildDirectory(client, directory.str(), detailed);
}

void TAccountPolicy::OnObjectFacts(TFtpServer& /*sender*/, TFtpCtrlSocket& client,
                                   const std::string& path, std::string& facts, bool& found) {
    ObjectFacts(client, path, facts, found);
}

void TAccountPolicy::OnClientCommand(TFtpCtrlSocket& client, TFtpString& keyword,
                                     TFtpString& params, TFtpString& answer) {
    if (!arrival_.open) {
        arrival_ = TArrivalReading{true, false, false};
    }
    ClientCommand(client, keyword, params, answer);
}

void TAccountPolicy::OnClientLinesHandled(TFtpCtrlSocket& /*client*/) {
    arrival_.open = false;
}

void TAccountPolicy::OnRetrSessionClosed(TFtpCtrlSocket& client, TAsyncSocket& /*data*/,
                                         std::uint16_t error) {
    TransferClosed(client, true, error);
}

void TAccountPolicy::OnStorSessionClosed(TFtpCtrlSocket& client, TAsyncSocket& /*data*/,
                                         std::uint16_t error) {
    TransferClosed(client, false, error);
}

void TAccountPolicy::OnStorSessionConnected(TFtpCtrlSocket& client, TAsyncSocket& /*data*/,
                                            std::uint16_t error) {
    DataSessionConnected(client, error);
}

void TAccountPolicy::OnRetrSessionConnected(TFtpCtrlSocket& client, TAsyncSocket& /*data*/,
                                            std::uint16_t error) {
    DataSessionConnected(client, error);
}

void TAccountPolicy::OnStorDataAvailable(TFtpCtrlSocket& /*client*/, TAsyncSocket& data,
                                         const char* /*buf*/, int /*len*/,
                                         std::uint16_t /*error*/) {
    UploadBytesSeen = data.ReadCount();
}

// The client's program, as it named itself: an operator who sees a misbehaving session can tell
// which program it is.
void TAccountPolicy::OnClientNamed(TFtpCtrlSocket& client) {
    LogSession(client, "Client " + client.PeerAddr() + " is " + client.Options().ClientName);
    if (client.Login().SessionID != 0) {
        Sessions.Touch(client.Login().SessionID);
    }
}

// A connection that closed before it sent a byte (a TCP health check of the implicit TLS port, a
// port scan) tried nothing: no line and no offence, as for a plain connection that closes before
// its USER.
void TAccountPolicy::OnTlsFailure(TFtpCtrlSocket& client, const std::string& reason) {
    if (!client.HeardPeer()) {
        return;
    }
    LogSession(client, "TLS failed for " + client.PeerAddr() + ": " + reason);
    Offence(client, TOffence::TlsFailure);
}

// Logged as any TLS failure, and no offence: the data port takes connections from the client's
// own address alone, after its log-in, so what fails there fails for the client's own TLS (it
// cannot resume, it gave up, it fell silent) and costs nobody else anything; a thief gets
// nothing either way.
void TAccountPolicy::OnDataTlsFailure(TFtpCtrlSocket& client, const std::string& reason) {
    LogSession(client, "TLS failed for " + client.PeerAddr() + ": " + reason);
}

void TAccountPolicy::OnCommandRefused(TFtpCtrlSocket& client, const TFtpString& keyword,
                                      TFtpRefusal refusal) {
    CommandRefused(client, keyword, refusal);
}

void TAccountPolicy::OnNotice(TFtpCtrlSocket& client, const std::string& text) {
    LogSession(client, text);
}

void TAccountPolicy::LogSession(const TFtpCtrlSocket& client, std::string_view text) {
    const std::string id = std::to_string(client.Login().SessionID);
    std::string line;
    line.reserve(id.size() + text.size() + 3);
    line.append("[").append(id).append("] ").append(text);
    log_(line);
}

void TAccountPolicy::Offence(const TFtpCtrlSocket& client, TOffence offence) {
    if (OnOffence) {
        OnOffence(client, offence);
    }
}

// A USER refused for want of TLS is a log-in refused; a PASS refused so tried no password, and
// counts with the other commands a client sends before it has logged in.
void TAccountPolicy::CommandRefused(TFtpCtrlSocket& client, const TFtpString& keyword,
                                    TFtpRefusal refusal) {
    if (refusal == TFtpRefusal::TlsFirst && keyword == "USER") {
        Offence(client, TOffence::NoTls);
    }
    if (OnRefusedCommand) {
        OnRefusedCommand(client);
    }
}

TDateTime TAccountPolicy::TimeOfDay() const {
    const TDateTime now = clock_();
    return now - std::trunc(now);
}

bool TAccountPolicy::FolderExists(std::string_view path) const {
    return server_.FileSystem.FolderFound(path);
}

std::optional<std::vector<std::string>> TAccountPolicy::ReadMessageFile(
    std::string_view name) const {
    if (name.empty()) {
        return std::nullopt;
    }
    std::string host(name);
    if (name.size() >= 2 && name[1] == ':') {
        const auto mapped = server_.FileSystem.HostPath(name);
        if (!mapped) {
            return std::nullopt;
        }
        host = *mapped;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(host, ec)) {
        return std::nullopt;
    }
    std::ifstream in(host, std::ios::binary);
    if (!in) {
        throw EFileError("Cannot open file \"" + std::string(name) + "\".");
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return SplitLines(text);
}

std::int64_t TAccountPolicy::FileSizeOf(std::string_view path) const {
    if (path.empty()) {
        return 0;
    }
    for (const TSearchRec& entry : server_.FileSystem.Search(path, faReadOnly | faArchive)) {
        if ((entry.Attr & (faDirectory | faHidden | faSysFile)) == 0) {
            return entry.Size;
        }
    }
    return 0;
}

// ---- Log-in -------------------------------------------------------------------------------

bool TAccountPolicy::PasswordMatches(const TIniFile& users, std::string_view account,
                                     std::string_view password, bool& known) const {
    known = true;
    if (IsAnonymousAccount(account)) {
        return true;
    }
    // An account that does not exist is refused as a wrong password is, after the same work: a
    // stored text of a usual length is deciphered and compared, so neither the reply nor its time
    // tells a guesser which names exist.
    known = users.SectionExists(account);
    const std::string stored =
        known ? Read(users, account, users_ini::kPassword) : std::string(kStandInStoredPassword);
    bool matches = false;
    if (!Encryption) {
        matches = stored == password;
    } else {
        try {
            matches = Cipher.DecipherString(stored) == password;
        } catch (const std::exception&) {
            matches = false;  // a stored text that is no cipher text matches no password
        }
    }
    return known && matches;
}

void TAccountPolicy::Authenticate(TFtpCtrlSocket& client, std::string_view userName,
                                  std::string_view password, bool& authenticated) {
    authenticated = false;
    const TIniFile& config = ConfigIni();
    const TIniFile& users = UsersIni();
    const std::string peer = client.PeerAddr();
    const std::string name(userName);
    const std::string upperName = UpperAscii(name);

    for (const std::string& text : ReadBanList(config)) {
        const TBanEntry ban = ParseBanEntry(text);
        if (ban.kind == kBanDeny && BanRefuses(ban, peer)) {
            client.SendLine(kAccessDenied);
            return;
        }
    }
    if (Read(users, name, users_ini::kUserDisable)) {
        // The work of a password check, and a failed log-in all the same: neither the time of
        // the refusal nor the tries to a ban tell a disabled account from any other failure.
        bool known = true;
        PasswordMatches(users, name, password, known);
        Offence(client, TOffence::WrongPassword);
        return;
    }
    if (AddressLimitReached(client, Read(users, name, users_ini::kMaxUserIpAtLogin))) {
        client.SendLine(kTooManyFromAddress);
        return;
    }

    bool known = true;
    if (!PasswordMatches(users, name, password, known)) {
        LogSession(client, "Authentification Fail: User " + upperName + " IP: " + peer);
        Offence(client, known ? TOffence::WrongPassword : TOffence::UnknownAccount);
        return;
    }
    const std::string home = Read(users, name, users_ini::kHomePath);
    if (home.empty()) {
        LogSession(client, "User " + upperName + " Connected");
        client.SendLine(kNoHome);
        LogSession(client, "Wrong Password: User " + upperName + " IP: " + peer);
        return;
    }
    if (!FolderExists(home)) {
        LogSession(client, "User " + upperName + " Connected");
        client.SendLine(kNoHome);
        LogSession(client, "Home Directory not found: User: " + upperName);
        return;
    }
    RegisterSession(client);
    AssignBudgets(client, users, name);
    client.SetHome(home);
    if (OnRefreshStatus) {
        OnRefreshStatus();
    }
    authenticated = true;

    TFtpServer::SetDirectory(client, client.Login().HomePath);
    client.Accounting.Transferring = false;
    LoginRatio = Read(users, name, users_ini::kRatioAtLogin);
    LoginCredit = Read(users, name, users_ini::kCredit);
    if (const auto lines = ReadMessageFile(Read(config, config_ini::kEnterMessage))) {
        client.SendLine(WelcomeBlock(*lines));
    }
}

// Counts the live sessions logged in from the address, not attempts: a failed password or a
// connection that never logged in must neither take a slot nor free one. A new log-in on a
// connection that is logged in already takes its own session's place. The server's list, not
// the registry, because the registry keeps the entries of sessions a stop ended.
bool TAccountPolicy::AddressLimitReached(const TFtpCtrlSocket& client, int limit) const {
    if (limit <= 0) {
        return false;  // absent (-1), or 0 as the user setup dialog shows it: no limit
    }
    const std::string& peer = client.Connection().PeerAddress;
    int held = 0;
    for (int i = 0; i < server_.ClientCount() && held < limit; ++i) {
        const TFtpCtrlSocket* other = server_.ClientAt(i);
        if (other != nullptr && other != &client && other->Login().SessionID != 0 &&
            other->State() != ssClosed && other->Connection().PeerAddress == peer) {
            ++held;
        }
    }
    return held >= limit;
}

void TAccountPolicy::RegisterSession(TFtpCtrlSocket& client) {
    const std::string upperName = UpperAscii(client.Login().UserName);
    if (client.Login().SessionID == 0) {
        client.SetSessionID(++SessionCounter);
        LogSession(client, "User " + upperName + " Connected");
    } else {
        LogSession(client, "Change Username for : " + upperName);
        Sessions.Remove(client.Login().SessionID);
    }
    Sessions.Add({client.Login().SessionID, client.Login().UserName, client.PeerAddr()});
}

namespace {

TAccountBudgets::TRates AccountRates(const TIniFile& users, const std::string& account) {
    return {LimitBytesPerSecond(Read(users, account, users_ini::kDownloadLimit)),
            LimitBytesPerSecond(Read(users, account, users_ini::kUploadLimit))};
}

}  // namespace

void TAccountPolicy::AssignBudgets(TFtpCtrlSocket& client, const TIniFile& users,
                                   const std::string& account) {
    const TAccountBudgets::TRates rates = AccountRates(users, account);
    const TAccountBudgets::TPair budgets =
        budgets_.For(account, rates.Download, rates.Upload, std::chrono::steady_clock::now());
    client.Budgets.SetAccount(budgets.Download, budgets.Upload);
}

void TAccountPolicy::RefreshBudgets() {
    const TIniFile& users = UsersIni();
    const bool changed =
        budgets_.Refresh([&](const std::string& account) { return AccountRates(users, account); },
                         std::chrono::steady_clock::now());
    if (changed) {
        server_.BudgetsChanged();
    }
}

bool TAccountPolicy::ThrottleSession(int number, std::int64_t download, std::int64_t upload) {
    TFtpCtrlSocket* client = SessionOf(number);
    if (client == nullptr) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    client->Budgets.SetThrottle(TDirection::Download, download, now);
    client->Budgets.SetThrottle(TDirection::Upload, upload, now);
    server_.BudgetsChanged();
    return true;
}

// ---- Rights -------------------------------------------------------------------------------

// The one judgement of every file command: the account's rights as users.ini holds them now,
// for the host object that path names.
TDecision TAccountPolicy::JudgeForClient(const TFtpCtrlSocket& client, std::string_view path,
                                         TRight right) const {
    return JudgeFileRequest(*RightsOf(client.Login().UserName), client.Login().HomePath, path,
                            right, TDiskFolders(server_.FileSystem));
}

TDecision TAccountPolicy::JudgeRenameForClient(const TFtpCtrlSocket& client,
                                               std::string_view path) const {
    return JudgeRename(*RightsOf(client.Login().UserName), client.Login().HomePath, path,
                       TDiskFolders(server_.FileSystem));
}

TFolderProbe TAccountPolicy::FolderProbe() const {
    return [this](std::string_view folder) { return FolderExists(folder); };
}

namespace {

// Hands a judgement to the engine: the path the command touches and whether it may; true when
// it may.
bool Hand(const TDecision& decision, TFtpString& filePath, bool& allowed) {
    filePath = decision.path;
    allowed = decision.allowed;
    return allowed;
}

}  // namespace

void TAccountPolicy::LogAllowed(const TFtpCtrlSocket& client, std::string_view what,
                                std::string_view path) {
    LogSession(client, UpperAscii(client.Login().UserName) + std::string(what) + std::string(path));
}

void TAccountPolicy::StartAccounting(TFtpCtrlSocket& client, TTransferMark mark) {
    ReleaseListing(client);
    client.Accounting.Mark = mark;
    client.Accounting.Transferring = true;
    client.Accounting.TransferStart = TimeOfDay();
    Sessions.SetTransferStart(client.Login().SessionID, clock_());
}

void TAccountPolicy::OnValidateGet(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) {
    if (Hand(JudgeForClient(client, filePath.str(), TRight::Download), filePath, allowed)) {
        LogAllowed(client, " : Start Download of ", filePath.str());
        client.ResetBytesSent();  // before the registry tells the views
        DownloadActive = true;
        StartAccounting(client, TTransferMark::Download);
    }
}

void TAccountPolicy::OnValidatePut(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) {
    if (Hand(JudgeForClient(client, filePath.str(), TRight::Upload), filePath, allowed)) {
        ApplyUploadMode(client);
        const int maxFileMib = Read(UsersIni(), client.Login().UserName, users_ini::kMaxFileSize);
        client.LimitUpload(maxFileMib > 0 ? maxFileMib * kBytesPerMib : -1, MinFreeSpace);
        LogAllowed(client, " : Start Upload of ", filePath.str());
        UploadActive = true;
        StartAccounting(client, TTransferMark::Upload);
    }
}

// The download's, upload's or CWD's judgement alone: no mark, no accounting, no log line, so a
// checksum or a file time never shows as a transfer.
void TAccountPolicy::OnValidateFacts(TFtpCtrlSocket& client, TFtpString& filePath,
                                     TFactsAccess access, bool& allowed) {
    switch (access) {
        case TFactsAccess::Read:
            Hand(JudgeForClient(client, filePath.str(), TRight::Download), filePath, allowed);
            return;
        case TFactsAccess::Write:
            Hand(JudgeForClient(client, filePath.str(), TRight::Upload), filePath, allowed);
            return;
        case TFactsAccess::Folder:
            Hand(JudgeEntry(*RightsOf(client.Login().UserName), client.Login().HomePath,
                            filePath.str(), TDiskFolders(server_.FileSystem)),
                 filePath, allowed);
            return;
    }
}

void TAccountPolicy::ApplyUploadMode(TFtpCtrlSocket& client) const {
    client.SetUploadMode(Known(client.Login().UserName).uploadMode.value_or(UploadMode));
}

void TAccountPolicy::OnValidateDele(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) {
    if (Hand(JudgeForClient(client, filePath.str(), TRight::Delete), filePath, allowed)) {
        LogAllowed(client, " : File Delete : ", filePath.str());
    }
}

void TAccountPolicy::OnValidateRmd(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) {
    const TDecision decision =
        JudgeRemoveDirectory(*RightsOf(client.Login().UserName), client.Login().HomePath,
                             filePath.str(), FolderProbe(), TDiskFolders(server_.FileSystem));
    if (Hand(decision, filePath, allowed)) {
        // The folder named is the current one, as the log has always said.
        LogAllowed(client, " : Directory Deleted : ", client.Login().CurrentDirectory);
    }
}

// A folder is renamed under Rename Directories, a file under Delete, and neither right ever lets
// the other kind of object through: each judgement is kept only when what it would hand the
// engine is an object of its kind (or, for a file, nothing).
void TAccountPolicy::OnValidateRnFr(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) {
    client.Accounting.RenamedFolder.clear();
    TDecision d = JudgeRenameForClient(client, filePath.str());
    if (!d.allowed || !server_.FileSystem.FileFound(d.path)) {
        const TDiskFolders identity(server_.FileSystem);
        TDecision folder = JudgeFolderRename(*RightsOf(client.Login().UserName),
                                             client.Login().HomePath, filePath.str(), identity);
        folder.allowed =
            folder.allowed && !HomeInside(AccountHomes(UsersIni()), folder.path, identity);
        if (folder.allowed && FolderExists(folder.path)) {
            client.Accounting.RenamedFolder = folder.path;
            d = std::move(folder);
        } else if (!d.allowed || FolderExists(d.path)) {
            // Refused as a folder; and a file's right never takes one.
            d = std::move(folder);
            d.allowed = false;
        }
    }
    if (Hand(d, filePath, allowed)) {
        LogAllowed(client, " : File Rename : ", filePath.str());
    }
}

void TAccountPolicy::OnValidateRnTo(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) {
    const std::string& from = client.Commands().RenameFrom;
    if (!FolderExists(from)) {
        Hand(JudgeRenameForClient(client, filePath.str()), filePath, allowed);
        return;
    }
    const TDiskFolders identity(server_.FileSystem);
    TDecision d = JudgeFolderMove(*RightsOf(client.Login().UserName), client.Login().HomePath, from,
                                  filePath.str(), identity);
    d.allowed = d.allowed && client.Accounting.RenamedFolder == from &&
                !HomeInside(AccountHomes(UsersIni()), from, identity);
    Hand(d, filePath, allowed);
}

void TAccountPolicy::MakeDirectory(TFtpCtrlSocket& client, std::string_view directory,
                                   bool& allowed) {
    const TDecision d = JudgeMakeDirectory(*RightsOf(client.Login().UserName), directory,
                                           FolderProbe(), TDiskFolders(server_.FileSystem));
    allowed = d.allowed;
    if (allowed) {
        LogSession(client, UpperAscii(client.Login().UserName) + " : Create Directory : " + d.path);
    }
}

void TAccountPolicy::ChangeDirectory(TFtpCtrlSocket& client, std::string_view directory,
                                     bool& allowed) {
    if (LeadsHome(directory)) {
        TFtpServer::SetDirectory(client, client.Login().HomePath);
        return;
    }
    if (client.Login().VirtualView) {
        if (const auto rebased =
                RebasedIntoHome(client.Login().CurrentDirectory, client.Login().HomePath, false)) {
            TFtpServer::SetDirectory(client, *rebased);
        }
    }
    allowed = JudgeChangeDirectory(*RightsOf(client.Login().UserName), client.Login().HomePath,
                                   client.Login().CurrentDirectory, FolderProbe(),
                                   TDiskFolders(server_.FileSystem))
                  .allowed;
    if (allowed) {
        LogSession(client, UpperAscii(client.Login().UserName) +
                               " : Current Directory : " + client.Login().CurrentDirectory);
    }
}

// ---- Listings and answers -----------------------------------------------------------------

void TAccountPolicy::ReleaseListing(TFtpCtrlSocket& client) {
    if (client.Accounting.Mark == TTransferMark::Listing) {
        client.ReleaseSuppliedListing();
        client.Accounting.Mark = TTransferMark::None;
    }
}

// Lists place's folder as the client sees it in its view, in the listing style the engine asked
// for; a machine listing judges each item's perm from the rights, by the path the client's
// commands would give.
void TAccountPolicy::ListFolder(TFtpCtrlSocket& client, const TListedPlace& place,
                                const TAccountRights& rights, const TListingSelection& selection,
                                std::string_view refusal) {
    using TKind = TListingSelection::TKind;
    ReleaseListing(client);
    // Whatever stream is still attached goes now; this listing outlives its data connection
    // until ReleaseListing or the next transfer frees it.
    auto made = std::make_unique<TMemoryStream>();
    TMemoryStream* listing = made.get();
    client.SupplyListing(std::move(made));
    client.Accounting.Mark = TTransferMark::Listing;
    const bool facts = client.Transfer().ListingStyle == TListingStyle::Facts;
    const TDiskFolders identity(server_.FileSystem);
    const int currentYear = DecodeDateTime(clock_()).Year;
    const std::string_view view = place.view;
    // "." and ".." are the folder's own lines in a plain LIST; names of items (NLST) and what an
    // argument selects are the items in it.
    const bool dots = selection.kind == TKind::Everything && !selection.namesOnly;
    bool shown = false;
    const auto write = [&](const std::string& text) {
        shown = shown || !text.empty();
        listing->WriteText(text);
    };
    std::optional<std::string> filePerm;
    if (!place.folder.empty()) {
        const std::string base(place.folder);
        std::string itemPath = base;  // one buffer for every item's path
        const std::string searched =
            base + (selection.kind == TKind::Everything ? std::string("*.*") : selection.name);
        for (const TSearchRec& item : server_.FileSystem.Search(searched, faAnyFile)) {
            const bool dir = (item.Attr & faDirectory) != 0;
            if ((!dots && (item.Name == "." || item.Name == "..")) ||
                (selection.kind == TKind::Name && dir)) {
                continue;
            }
            itemPath.resize(base.size());
            itemPath += item.Name;
            if (place.hideByAccess && HiddenByAccess(rights.access, itemPath)) {
                continue;
            }
            if (selection.namesOnly) {
                if ((item.Attr & (faHidden | faVolumeID)) == 0) {
                    write(selection.prefix + item.Name + "\r\n");
                }
                continue;
            }
            // A link on the host that leads where the rights do not reach is no item of the
            // folder for this account: no command would reach what it shows.
            if (item.Link && !SeenWhereItLies(rights, client.Login().HomePath, itemPath,
                                              place.through, identity)) {
                continue;
            }
            if (!facts) {
                write(FormatListingLine(item, currentYear));
                continue;
            }
            if (!dir) {
                // A file is judged by the folder that holds it, alone: one judgement serves
                // every file of the listing.
                if (!filePerm) {
                    filePerm = FactsPerm(rights, client.Login().HomePath,
                                         std::string(view) + item.Name, false, identity);
                }
                write(FormatFactsLine(item, *filePerm, client.Transfer().MlstFacts));
                continue;
            }
            std::string object = item.Name == "."    ? std::string(view)
                                 : item.Name == ".." ? ParentFolder(view)
                                                     : std::string(view) + item.Name;
            if (object.size() > 3 && object.back() == '\\') {
                object.pop_back();
            }
            const std::string perm =
                FactsPerm(rights, client.Login().HomePath, object, true, identity);
            write(FormatFactsLine(item, perm, client.Transfer().MlstFacts));
        }
    }
    for (const auto& [name, target] : place.links) {
        if (selection.kind == TKind::Name ||
            (selection.kind == TKind::Pattern && !WildcardMatch(selection.name, name))) {
            continue;
        }
        if (selection.namesOnly) {
            write(selection.prefix + name + "\r\n");
            continue;
        }
        if (!facts) {
            write(LinkListingLine(name));
            continue;
        }
        // The facts of the folder the link leads to, under the link's name.
        TSearchRec link;
        link.Attr = faDirectory;
        unsigned selected = client.Transfer().MlstFacts;
        std::string real = target;
        while (real.size() > 3 && real.back() == '\\') {
            real.pop_back();
        }
        const auto found = server_.FileSystem.Search(real, faDirectory | faReadOnly);
        if (!found.empty() && (found.front().Attr & faDirectory) != 0) {
            link = found.front();
        } else {
            selected &= ~unsigned{factModify | factUnique};
        }
        link.Name = name;
        const std::string object = std::string(view) + name;
        write(FormatFactsLine(
            link, FactsPerm(rights, client.Login().HomePath, object, true, identity), selected));
    }
    if (selection.kind != TKind::Everything && !shown) {
        ReleaseListing(client);
        throw FtpRefusedListing(std::string(refusal));
    }
    listing->Seek(0);
}

// The folder a listing shows: the current one, or for MLSD the one its argument names, which
// the account must be allowed to enter. With the virtual view a folder outside the home is read
// inside it, as CWD does.
std::string TAccountPolicy::ListedFolder(TFtpCtrlSocket& client, std::string_view directory,
                                         const TAccountRights& rights) const {
    if (client.Transfer().ListingStyle != TListingStyle::Facts || TrimFtp(directory).empty()) {
        return client.Login().CurrentDirectory;
    }
    const TDecision d =
        JudgeListing(rights, client.Login().HomePath,
                     ResolveDirectory(client.Login().CurrentDirectory, TrimFtp(directory)),
                     client.Login().VirtualView, TDiskFolders(server_.FileSystem));
    if (!d.allowed) {
        throw FtpServerException(std::string(reply::kNoPermission));
    }
    return d.path;
}

TAccountPolicy::TListedPlace TAccountPolicy::PlaceOf(const TFtpCtrlSocket& client,
                                                     std::string_view view,
                                                     const TAccountRights& rights) const {
    const std::string& home = client.Login().HomePath;
    for (std::size_t i = 0; i < rights.links.size(); ++i) {
        const auto link = ParseLinkEntry(rights.links[i]);
        const auto rest = link ? LinkRest(view, home, link->name) : std::nullopt;
        if (rest) {
            return {LinkedPath(link->target, *rest).value_or(""), std::string(view), false, {}, i};
        }
    }
    if (rights.access.empty()) {
        return {"", std::string(view), false, {}, std::nullopt};
    }
    TListedPlace place{std::string(view), std::string(view), true, {}, std::nullopt};
    if (client.Login().VirtualView &&
        UpperAscii(view).find(UpperAscii(home)) == std::string::npos) {
        place.folder = home + std::string(view.substr(std::min<std::size_t>(3, view.size())));
    }
    if (view == home) {
        for (const std::string& text : rights.links) {
            if (const auto link = ParseLinkEntry(text)) {
                place.links.emplace_back(link->name, link->target);
            }
        }
    }
    return place;
}

std::optional<TAccountPolicy::TListedPlace> TAccountPolicy::ListablePlace(
    const TFtpCtrlSocket& client, std::string_view named, const TAccountRights& rights) const {
    const std::string& current = client.Login().CurrentDirectory;
    std::string folder;
    try {
        folder = named.empty() ? current : ResolveDirectory(current, named);
    } catch (const FtpServerException&) {
        return std::nullopt;
    }
    const TDecision d = JudgeListing(rights, client.Login().HomePath, folder,
                                     client.Login().VirtualView, TDiskFolders(server_.FileSystem));
    if (!d.allowed) {
        return std::nullopt;
    }
    TListedPlace place = PlaceOf(client, d.path, rights);
    if (place.folder.empty() || !FolderExists(place.folder)) {
        return std::nullopt;
    }
    return place;
}

// LIST and NLST list what their argument names, as ls does: a folder's items, the items of a
// folder that match a pattern in the last name, or one plain file; nothing the account may not
// list, however it is named. MLSD names a folder, or none.
void TAccountPolicy::BuildDirectory(TFtpCtrlSocket& client, std::string_view directory,
                                    bool detailed) {
    using TKind = TListingSelection::TKind;
    const auto held = RightsOf(client.Login().UserName);
    const TAccountRights& rights = *held;
    TListingSelection selection;
    if (client.Transfer().ListingStyle == TListingStyle::Facts) {
        ListFolder(client, PlaceOf(client, ListedFolder(client, directory, rights), rights), rights,
                   selection);
        return;
    }
    selection.namesOnly = !detailed;
    const TListingArgument argument = ReadListingArgument(directory);
    if (argument.path.empty()) {
        ListFolder(client, PlaceOf(client, client.Login().CurrentDirectory, rights), rights,
                   selection);
        return;
    }
    const std::string refusal = FormatReply(reply::kNoSuchFile, {ToSlashes(argument.path)});
    if (!argument.pattern) {
        if (const auto folder = ListablePlace(client, argument.path, rights)) {
            selection.prefix = argument.NamePrefix(true);
            ListFolder(client, *folder, rights, selection);
            return;
        }
    }
    const auto folder = argument.lastName.empty()
                            ? std::nullopt
                            : ListablePlace(client, argument.folderPart, rights);
    if (!folder) {
        throw FtpRefusedListing(refusal);
    }
    selection.kind = argument.pattern ? TKind::Pattern : TKind::Name;
    selection.name = argument.lastName;
    selection.prefix = argument.NamePrefix(false);
    ListFolder(client, *folder, rights, selection, refusal);
}

// MLST: the facts of an object the account can see as a listing would show it, found through
// the links and the virtual view as a listing finds it.
void TAccountPolicy::ObjectFacts(TFtpCtrlSocket& client, const std::string& path,
                                 std::string& facts, bool& found) {
    found = false;
    const auto held = RightsOf(client.Login().UserName);
    const TAccountRights& rights = *held;
    const TDiskFolders identity(server_.FileSystem);
    std::string object = path;
    if (client.Login().VirtualView &&
        UpperAscii(object).find(UpperAscii(client.Login().HomePath)) == std::string::npos) {
        object = client.Login().HomePath + object.substr(std::min<std::size_t>(3, object.size()));
    }
    while (object.size() > 3 && object.back() == '\\') {
        object.pop_back();
    }
    if (NormalizeDrivePath(object) != object) {
        return;
    }
    const std::string parent = ParentFolder(object);
    std::optional<std::string> real;
    std::optional<std::size_t> through;  // the account's link that holds the object
    for (std::size_t i = 0; i < rights.links.size(); ++i) {
        const auto link = ParseLinkEntry(rights.links[i]);
        if (!link) {
            continue;
        }
        through = i;
        if (const auto rest = LinkRest(object + "\\", client.Login().HomePath, link->name)) {
            real = LinkedPath(link->target, *rest);  // the link's folder or one below it
        } else if (const auto within = LinkRest(parent, client.Login().HomePath, link->name)) {
            real = LinkedPath(link->target, *within + FileNamePart(object));
        } else {
            continue;
        }
        if (!real) {
            return;
        }
        break;
    }
    const bool current = object + "\\" == client.Login().CurrentDirectory;
    if (!real) {
        through.reset();
        if (!current && (!MayEnter(rights, client.Login().HomePath, parent, identity) ||
                         HiddenObject(rights.access, object))) {
            return;
        }
        real = object;
    }
    while (real->size() > 3 && real->back() == '\\') {
        real->pop_back();
    }
    // What a link on disk leads to is seen only where the rights reach; the current folder was
    // judged so when it was entered.
    if (!current && !SeenWhereItLies(rights, client.Login().HomePath, *real, through, identity)) {
        return;
    }
    // The one object named (RFC 3659): a wildcard is a character of its name.
    std::optional<TSearchRec> self = server_.FileSystem.Entry(*real);
    if (!self || (self->Attr & (faHidden | faVolumeID)) != 0) {
        return;
    }
    self->Name.clear();
    const bool dir = (self->Attr & faDirectory) != 0;
    facts = FormatFacts(*self, FactsPerm(rights, client.Login().HomePath, object, dir, identity),
                        client.Transfer().MlstFacts);
    found = true;
}

void TAccountPolicy::OnAnswerToClient(TFtpCtrlSocket& client, TFtpString& answer) {
    if (answer.str().rfind("221", 0) == 0) {
        const TIniFile& config = ConfigIni();
        if (const auto lines = ReadMessageFile(Read(config, config_ini::kExitMessage))) {
            answer = GoodbyeAnswer(*lines);
        }
    } else {
        const bool virtualDir = Known(client.Login().UserName).virtualDir;
        if (virtualDir) {
            client.UseVirtualView();
        }
        if (auto rewritten = RewrittenAnswer(answer.str(), client.Login().HomePath, virtualDir)) {
            answer = *rewritten;
        }
    }
    server_.Banner.assign(kServerBanner);  // into the room it has: no allocation per reply
}

// SIZE and MDTM raise no event of their own; they are answered here so that they reveal only
// files the account could download (the download check without its marks and log line), each
// for the one file its argument names: a wildcard there would let a client find hidden names a
// character at a time.
void TAccountPolicy::ClientCommand(TFtpCtrlSocket& client, const TFtpString& keyword,
                                   const TFtpString& params, TFtpString& answer) {
    const bool size = keyword == "SIZE";
    if ((!size && !(keyword == "MDTM")) || client.Login().State != ftpcReady || params.empty()) {
        return;
    }
    std::string path;
    try {
        path = BuildFilePath(client.Login().CurrentDirectory, params.str());
    } catch (const std::exception&) {
        return;  // the engine answers the bad name itself
    }
    const TDecision d = JudgeForClient(client, path, TRight::Download);
    std::optional<TSearchRec> file;
    if (d.allowed) {
        file = server_.FileSystem.Entry(d.path);
    }
    if (file && (file->Attr & (faDirectory | faVolumeID)) != 0) {
        file.reset();
    }
    if (size) {
        // A client resumes from what SIZE says: where the account left a partial of this
        // file, the resume goes on with it (see TUploadMode::Resumable).
        std::int64_t bytes = file ? file->Size : -1;
        if (d.allowed) {
            ApplyUploadMode(client);
            if (const std::int64_t partial = server_.PartialSize(client, d.path); partial >= 0) {
                bytes = partial;
            }
        }
        answer = bytes < 0 ? FormatReply(reply::kCommandFailed, {reply::kFileNotFound})
                           : FormatReply(reply::kSize, {std::to_string(bytes)});
    } else if (file) {
        answer = FormatReply(reply::kMdtm, {FormatMdtmStamp(*file)});
    } else {
        answer = FormatReply(reply::kNoSuchFile, {path});
    }
}

// ---- Accounting ---------------------------------------------------------------------------

void TAccountPolicy::TransferClosed(TFtpCtrlSocket& client, bool download, std::uint16_t error) {
    ReleaseListing(client);
    if (!client.Accounting.Transferring) {
        return;
    }
    const std::string path = client.Transfer().Path;
    // What crossed the connection, as the monitor shows it: the file's size would count a cut,
    // resumed or failed transfer whole, whatever had moved.
    const std::int64_t moved =
        download ? client.Transfer().BytesSent : client.Transfer().BytesReceived();
    const std::string speed = TransferSpeed(moved, client.Accounting.TransferStart, clock_());
    // A transfer the engine aborted (a failed write or read, a data connection that could not
    // open, ABOR) failed whichever way it went: a disk-full upload is no "File Upload".
    const bool failed = error != 0 || client.Transfer().Failed();
    const std::string user = UpperAscii(client.Login().UserName);
    std::string text;
    if (download) {
        text = user + (failed ? " : Send Fail of " : " : File Send OK : ") + path;
    } else {
        text = user + (failed ? " : Upload Fail of " : " : File Upload : ") + path;
    }
    // The transfer log first: its line is written by the time the event log tells of the
    // transfer, and a daily log file that fails the line does not cost the transfer's record.
    if (OnTransferClosed) {
        OnTransferClosed(TransferRecord(client, download, moved, !failed));
    }
    LogSession(client, text + " (" + speed + " K/S - " + std::to_string(moved) + " bytes)");
    if (!download && !failed && OnUploadFinished) {
        OnUploadFinished(UploadFinished(client, moved));
    }
    (download ? client.Accounting.TotalDown : client.Accounting.TotalUp) += moved;
    client.Accounting.Transferring = false;
    client.MarkActivity(clock_());
    (download ? DownloadActive : UploadActive) = false;
    client.Accounting.Mark = TTransferMark::None;
    Sessions.Touch(client.Login().SessionID);
}

TUploadFinished TAccountPolicy::UploadFinished(const TFtpCtrlSocket& client,
                                               std::int64_t moved) const {
    const std::string& path = client.Transfer().Path;
    TUploadFinished upload;
    upload.Account = client.Login().UserName;
    upload.HostPath = server_.FileSystem.HostPath(path).value_or(path);
    upload.FtpPath = ToSlashes(client.Transfer().RequestedName);
    const std::optional<TSearchRec> file = server_.FileSystem.Entry(path);
    upload.Size = file ? file->Size : moved;
    upload.Address = client.PeerAddr();
    const TIniFile& users = UsersIni();
    upload.Action = Read(users, upload.Account, users_ini::kUploadAction);
    upload.Webhook = Read(users, upload.Account, users_ini::kUploadWebhook);
    return upload;
}

TTransferRecord TAccountPolicy::TransferRecord(const TFtpCtrlSocket& client, bool download,
                                               std::int64_t moved, bool complete) const {
    TTransferRecord record;
    record.End = clock_();
    // The registry keeps the date the transfer was allowed, which the session's own time of day
    // lacks: a transfer that crossed midnight would otherwise last a negative time.
    const TRegistryEntry* entry = Sessions.Find(client.Login().SessionID);
    record.Start = entry != nullptr ? entry->TransferStartedAt : record.End;
    record.Peer = client.PeerAddr();
    record.Bytes = moved;
    const std::string& path = client.Transfer().Path;
    record.Path = server_.FileSystem.HostPath(path).value_or(path);
    record.Binary = client.Transfer().Binary;
    record.Download = download;
    record.Anonymous = IsAnonymousAccount(client.Login().UserName);
    record.UserName = client.Login().UserName;
    record.Complete = complete;
    return record;
}

// Downloads as well as uploads: a transfer whose connection never opened would otherwise leave
// only its start in the log. The cause follows the number, which few operators know by heart.
void TAccountPolicy::DataSessionConnected(TFtpCtrlSocket& client, std::uint16_t error) {
    if (error != 0) {
        log_("! " + client.PeerAddr() + " Data session failed to open. Error #" +
             std::to_string(error) + " (" + WinsockErrorText(error) + ")");
    }
}

// ---- Registry -----------------------------------------------------------------------------

void TAccountPolicy::OnClientConnect(TFtpCtrlSocket& client) {
    LogSession(client, "Connect to " + client.PeerAddr() + ". Get Username.");
}

void TAccountPolicy::OnClientDisconnect(TFtpCtrlSocket& client) {
    ReleaseListing(client);
    if (client.Login().SessionID != 0) {
        Sessions.Remove(client.Login().SessionID);
    }
    if (OnRefreshStatus) {
        OnRefreshStatus();
    }
    LogSession(client, "Client " + client.PeerAddr() + " Disconnected (" +
                           FormatSpan(clock_() - client.Connection().ConnectTime) + " Min)");
}

TFtpCtrlSocket* TAccountPolicy::SessionOf(int number) const {
    for (int i = 0; i < server_.ClientCount(); ++i) {
        TFtpCtrlSocket* client = server_.ClientAt(i);
        if (client != nullptr && client->Login().SessionID == number) {
            return client;
        }
    }
    return nullptr;
}

namespace {

// The file name in folder, kept in kept: compared in place, as it is asked for many times a
// command. Read again when it may have changed, unless read already within the open arrival
// (fresh, which this sets while one is open).
const TIniFile& Current(std::optional<TIniFile>& kept, const std::string& folder,
                        std::string_view name, bool arrivalOpen, bool& fresh) {
    if (kept && arrivalOpen && fresh) {
        return *kept;  // looked at in this arrival; ProgramFolder stays while lines are handled
    }
    const std::string_view path = kept ? std::string_view(kept->FileName()) : std::string_view();
    if (kept && path.size() == folder.size() + name.size() && path.starts_with(folder) &&
        path.ends_with(name)) {
        kept->Refresh();
    } else {
        kept.emplace(folder + std::string(name));
    }
    fresh = arrivalOpen;
    return *kept;
}

}  // namespace

const TIniFile& TAccountPolicy::UsersIni() const {
    return Current(usersIni_, ProgramFolder, kUsersFile, arrival_.open, arrival_.usersFresh);
}

const TIniFile& TAccountPolicy::ConfigIni() const {
    return Current(configIni_, ProgramFolder, kConfigFile, arrival_.open, arrival_.configFresh);
}

const TAccountPolicy::TKnownAccount& TAccountPolicy::Known(std::string_view account) const {
    const TIniFile& users = UsersIni();
    if (users.Version() != knownVersion_) {
        known_.clear();
        lastAsked_ = nullptr;
        knownVersion_ = users.Version();
    }
    if (lastAsked_ != nullptr && lastName_ == account) {
        return *lastAsked_;
    }
    auto found = known_.find(account);
    if (found == known_.end()) {
        // Every reply asks, with whatever name a USER gave: only names of the file are kept.
        if (!users.SectionExists(account)) {
            return Remember(account, unknown_);
        }
        TKnownAccount read{
            std::make_shared<const TAccountRights>(ReadAccountRights(users, account)),
            Read(users, account, users_ini::kVirtualDir),
            UploadModeOf(Read(users, account, users_ini::kUploadMode))};
        found = known_.emplace(std::string(account), std::move(read)).first;
    }
    return Remember(account, found->second);
}

const TAccountPolicy::TKnownAccount& TAccountPolicy::Remember(std::string_view account,
                                                              const TKnownAccount& known) const {
    lastName_.assign(account);
    lastAsked_ = &known;
    return known;
}

std::shared_ptr<const TAccountRights> TAccountPolicy::RightsOf(std::string_view account) const {
    return Known(account).rights;
}

std::unordered_map<int, TFtpCtrlSocket*> TAccountPolicy::LiveSessions() const {
    std::unordered_map<int, TFtpCtrlSocket*> live;
    live.reserve(static_cast<std::size_t>(server_.ClientCount()));
    for (int i = 0; i < server_.ClientCount(); ++i) {
        TFtpCtrlSocket* client = server_.ClientAt(i);
        if (client != nullptr && client->Login().SessionID != 0) {
            live.emplace(client->Login().SessionID, client);
        }
    }
    return live;
}

// A connection that has never logged in holds a client slot and its buffers; without a limit
// a few clients that never log in hold every slot for ever.
void TAccountPolicy::CloseLateLogIns() {
    if (LoginTimeOut <= 0) {
        return;
    }
    const TDateTime now = clock_();
    for (int i = 0; i < server_.ClientCount(); ++i) {
        TFtpCtrlSocket* client = server_.ClientAt(i);
        if (client == nullptr || client->Login().SessionID != 0 || client->State() != ssConnected) {
            continue;
        }
        if (SecondsBetween(client->Connection().ConnectTime, now) > LoginTimeOut) {
            client->Close();  // the release comes later: the list does not change here
            LogSession(*client, "Login Time-Out For : " + client->PeerAddr());
            Offence(*client, TOffence::LoginTimeOut);
        }
    }
}

std::optional<TSessionSnapshot> TAccountPolicy::Snapshot(int number) const {
    const TRegistryEntry* entry = Sessions.Find(number);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return SnapshotOf(*entry, SessionOf(number));
}

std::vector<TSessionSnapshot> TAccountPolicy::Snapshots() const {
    const std::unordered_map<int, TFtpCtrlSocket*> live = LiveSessions();
    std::vector<TSessionSnapshot> rows;
    rows.reserve(Sessions.Entries().size());
    for (const TRegistryEntry& entry : Sessions.Entries()) {
        const auto found = live.find(entry.Number);
        rows.push_back(SnapshotOf(entry, found == live.end() ? nullptr : found->second));
    }
    return rows;
}

TSessionSnapshot TAccountPolicy::SnapshotOf(const TRegistryEntry& entry,
                                            const TFtpCtrlSocket* client) const {
    TSessionSnapshot row;
    row.Number = entry.Number;
    row.UserName = entry.UserName;
    row.Address = entry.Address;
    if (client == nullptr) {
        return row;
    }
    row.Live = true;
    row.ConnectTime = client->Connection().ConnectTime;
    row.LastActivity = client->Connection().LastActivity;
    row.Transferring = client->Accounting.Transferring;
    row.TotalDown = client->Accounting.TotalDown;
    row.TotalUp = client->Accounting.TotalUp;
    row.ThrottleDown = client->Budgets.Throttle(TDirection::Download);
    row.ThrottleUp = client->Budgets.Throttle(TDirection::Upload);
    row.ClientName = client->Options().ClientName;
    const bool download = client->Accounting.Mark == TTransferMark::Download;
    const bool upload = client->Accounting.Mark == TTransferMark::Upload;
    if (download || upload) {
        row.File = client->Transfer().RequestedName;
    }
    if (client->Accounting.Transferring && (download || upload)) {
        row.Direction = download ? TTransferDirection::Download : TTransferDirection::Upload;
        row.TransferStart = entry.TransferStartedAt;
    }
    row.BytesMoved = upload ? client->Transfer().BytesReceived() : client->Transfer().BytesSent;
    row.FileSize = FileSizeOf(client->Transfer().Path);
    return row;
}

void TAccountPolicy::Tick() {
    CloseLateLogIns();
    RefreshBudgets();
    const TIniFile& users = UsersIni();
    // A copy: closing changes no list during the walk, but a log sink might.
    const std::vector<TRegistryEntry> entries = Sessions.Entries();
    // Made at the first session that has a time-out: with none, a tick walks no session list.
    std::optional<std::unordered_map<int, TFtpCtrlSocket*>> live;
    for (const TRegistryEntry& entry : entries) {
        const std::string& user = entry.UserName;
        const int minutes = Read(users, user, users_ini::kTimeOut);
        if (minutes <= 0) {
            continue;  // 0: no limit; a negative hand-written value counts as none too
        }
        if (!live) {
            live = LiveSessions();
        }
        const auto found = live->find(entry.Number);
        TFtpCtrlSocket* client = found == live->end() ? nullptr : found->second;
        // Only a transfer that moves data holds the time-out off: one still waiting for its data
        // connection may wait for ever.
        if (client == nullptr ||
            (client->Accounting.Transferring && client->Transfer().DataConnected())) {
            continue;
        }
        // Whole spans, dates included: a time of day alone made a limit of a day read as none
        // and an idle day and an hour as an hour.
        constexpr std::int64_t kSecondsPerMinute = 60;
        if (SecondsBetween(client->Connection().LastActivity, clock_()) >
            std::int64_t{minutes} * kSecondsPerMinute) {
            client->Close();
            log_("[" + std::to_string(entry.Number) +
                 "] Connection Time-Out For : " + UpperAscii(user));
        }
    }
}

bool TAccountPolicy::DisconnectUser(int number) {
    TFtpCtrlSocket* client = SessionOf(number);
    if (client != nullptr) {
        client->Close();
    }
    return client != nullptr;
}

bool TAccountPolicy::BanIp(int number) {
    TFtpCtrlSocket* client = SessionOf(number);
    if (client == nullptr) {
        return false;
    }
    TIniFile config(ConfigPath());
    AppendBan(config, client->PeerAddr());
    return DisconnectUser(number);
}

}  // namespace halvik
