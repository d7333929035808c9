#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/ini_keys.h"
#include "config/password_cipher.h"
#include "config/version.h"
#include "engine/ftp_server.h"
#include "engine/server_owner.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "policy/account_budgets.h"
#include "policy/defender.h"
#include "policy/rules.h"
#include "policy/session_registry.h"
#include "policy/transfer_record.h"
#include "policy/upload_event.h"

namespace halvik {

// Where the policy's log lines go: the host's event log, which stamps them. May throw; the
// engine then answers the command that caused the line with the failure.
using TLogSink = std::function<void(const std::string& text)>;

// The greeting every answer puts back on the server.
inline constexpr std::string_view kServerBanner =
    "220 Halvik FTP Server " HALVIK_VERSION " ready...";

// The account policy: the server's owner that decides log-ins, rights, listings and answers,
// settles transfers, and keeps the registry of logged-in sessions.
//
// Contract:
// - The constructor makes the policy the server's owner; the destructor takes that back, unless
//   another owner has taken its place meanwhile (a host's relay that passes the events on to
//   the policy, which its maker takes back first). One policy per server, both on the event
//   loop; no locks. What the policy does not decide (start, stop, admission) stays the owner
//   interface's default.
// - Each handler opens users.ini and config.ini of ProgramFolder at most once per event and reads
//   what it needs afresh, so an edit applies at the next event.
// - Log lines go through the sink it was given; a line about a session starts "[<SessionID>] ". No
//   password and no stored password text ever reaches a log line.
// - Rights never let a request touch an object its check did not judge: RMD, RNFR and RNTO are
//   judged by the folder holding the named object (a file under Delete, a folder under Rename
//   Directories, never one under the other's right), MKD is refused when the folder it would
//   create is not the one judged, SIZE and MDTM answer only for files the account could
//   download.
class TAccountPolicy : public TFtpServerOwner {
public:
    TAccountPolicy(TFtpServer& server, TLogSink log, TClock clock = Now);
    ~TAccountPolicy() override;
    TAccountPolicy(const TAccountPolicy&) = delete;
    TAccountPolicy& operator=(const TAccountPolicy&) = delete;

    // The folder of config.ini and users.ini, ending in '/'; ProgramDir() unless changed.
    std::string ProgramFolder;
    // Stored passwords are enciphered (the "Encryption" setting, applied with the settings).
    bool Encryption = true;
    // Deciphers stored passwords; the host keys it.
    TPasswordCipher Cipher;
    // Seconds a connection may take to log in; the tick closes it after that. 0 or less: no limit.
    int LoginTimeOut = config_ini::kLoginTimeOut.def;
    // Where uploads write until they succeed, for accounts without an "UploadMode" of their own.
    TUploadMode UploadMode = TUploadMode::Atomic;
    // Bytes every upload must leave free on its folder's disk ("MinFreeSpace"); -1: none.
    std::int64_t MinFreeSpace = -1;
    // Called whenever the number of logged-in sessions may have changed (status bar, tray).
    std::function<void()> OnRefreshStatus;
    // Given every transfer the close-out settles, before its log line (the transfer log).
    TTransferSink OnTransferClosed;
    // Given every upload that succeeded, after its log lines (what runs after an upload).
    TUploadSink OnUploadFinished;
    // Told of everything a client does that counts against its address (the defender): a failed
    // log-in, a log-in refused for want of TLS, a failed TLS handshake, a log-in that never came,
    // a bulk of commands refused before a log-in. Called after the event's own log line.
    std::function<void(const TFtpCtrlSocket& client, TOffence offence)> OnOffence;
    // Told of each command refused before a log-in (the defender adds them up by address into
    // RefusedCommands offences: counted per connection, a client that reconnects every nine
    // never scored).
    std::function<void(const TFtpCtrlSocket& client)> OnRefusedCommand;

    // Program-wide values.
    int SessionCounter = 0;  // last session number handed out
    int LoginRatio = 0;      // "Ratio" of the account that logged in last
    int LoginCredit = 0;     // "Credit" of the account that logged in last
    bool DownloadActive = false;
    bool UploadActive = false;
    std::int64_t UploadBytesSeen = 0;  // bytes received so far by the upload that received last

    // The registry of logged-in sessions by number.
    TSessionRegistry Sessions;

    // The one-second timer's work: closes sessions idle longer than their account's "Time-Out",
    // and connections that have not logged in within LoginTimeOut seconds.
    void Tick();
    // What the monitor shows of entry number now; nothing when no entry has that number. An
    // entry whose session has gone (the server was stopped) reads as not Live.
    std::optional<TSessionSnapshot> Snapshot(int number) const;
    // Every entry as Snapshot reads it, in the registry's order, in one pass over the server's
    // list (a Snapshot per entry would walk it once per entry).
    std::vector<TSessionSnapshot> Snapshots() const;
    // "Disconect User": closes the entry's session, if it has one; returns whether it had one.
    bool DisconnectUser(int number);
    // "Ban IP": with a session, appends "D," + its address under the first free IP key of the ban
    // list, then disconnects it; without one nothing is written. Returns whether it had one.
    bool BanIp(int number);
    // The operator's throttle of the entry's session, bytes per second each way (0: none), for
    // as long as the session lasts; running transfers obey it at once. Returns whether it had
    // a session.
    bool ThrottleSession(int number, std::int64_t download, std::int64_t upload);

    // The size of the ordinary file (not hidden, not a folder) at path; 0 when there is none.
    std::int64_t FileSizeOf(std::string_view path) const;

private:
    // The live session with the number, or nullptr; never kept beyond the current event.
    TFtpCtrlSocket* SessionOf(int number) const;
    // Every live logged-in session by its number, in one pass over the server's list: a walk
    // over the registry that looked each entry up cost the square of the sessions held. Valid
    // until the loop next runs (sessions are freed from posted messages only).
    std::unordered_map<int, TFtpCtrlSocket*> LiveSessions() const;
    // What the monitor shows of the entry whose session is client (nullptr: gone).
    TSessionSnapshot SnapshotOf(const TRegistryEntry& entry, const TFtpCtrlSocket* client) const;
    void Attach();
    void Detach();

    // The owner's operations the policy decides or watches; the engine alone calls them.
    void OnAuthenticate(TFtpCtrlSocket& client, const TFtpString& userName,
                        const TFtpString& password, bool& authenticated) override;
    void OnChangeDirectory(TFtpCtrlSocket& client, const TFtpString& directory,
                           bool& allowed) override;
    void OnMakeDirectory(TFtpCtrlSocket& client, const TFtpString& directory,
                         bool& allowed) override;
    void OnValidateGet(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override;
    void OnValidatePut(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override;
    void OnClientNamed(TFtpCtrlSocket& client) override;
    void OnValidateFacts(TFtpCtrlSocket& client, TFtpString& filePath, TFactsAccess access,
                         bool& allowed) override;
    void OnValidateDele(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override;
    void OnValidateRmd(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override;
    void OnValidateRnFr(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override;
    void OnValidateRnTo(TFtpCtrlSocket& client, TFtpString& filePath, bool& allowed) override;
    void OnBuildDirectory(TFtpCtrlSocket& client, TFtpString& directory, bool detailed) override;
    void OnObjectFacts(TFtpServer& sender, TFtpCtrlSocket& client, const std::string& path,
                       std::string& facts, bool& found) override;
    void OnAnswerToClient(TFtpCtrlSocket& client, TFtpString& answer) override;
    void OnClientCommand(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                         TFtpString& answer) override;
    void OnClientLinesHandled(TFtpCtrlSocket& client) override;
    void OnRetrSessionClosed(TFtpCtrlSocket& client, TAsyncSocket& data,
                             std::uint16_t error) override;
    void OnStorSessionClosed(TFtpCtrlSocket& client, TAsyncSocket& data,
                             std::uint16_t error) override;
    void OnStorSessionConnected(TFtpCtrlSocket& client, TAsyncSocket& data,
                                std::uint16_t error) override;
    void OnRetrSessionConnected(TFtpCtrlSocket& client, TAsyncSocket& data,
                                std::uint16_t error) override;
    void OnStorDataAvailable(TFtpCtrlSocket& client, TAsyncSocket& data, const char* buf, int len,
                             std::uint16_t error) override;
    void OnClientConnect(TFtpCtrlSocket& client) override;
    void OnClientDisconnect(TFtpCtrlSocket& client) override;
    void OnTlsFailure(TFtpCtrlSocket& client, const std::string& reason) override;
    void OnDataTlsFailure(TFtpCtrlSocket& client, const std::string& reason) override;
    void OnCommandRefused(TFtpCtrlSocket& client, const TFtpString& keyword,
                          TFtpRefusal refusal) override;
    void OnNotice(TFtpCtrlSocket& client, const std::string& text) override;
    static constexpr std::string_view kConfigFile = "config.ini";
    static constexpr std::string_view kUsersFile = "users.ini";
    std::string ConfigPath() const { return ProgramFolder + std::string(kConfigFile); }
    std::string UsersPath() const { return ProgramFolder + std::string(kUsersFile); }
    // The two files as they are on disk now, for reading. Kept between events and read again
    // only when they may have changed (TIniFile::Refresh): every reply consults users.ini, and
    // reading it afresh each time was a third of a NOOP's system calls. The command lines that
    // arrive together (up to the engine's share of one turn, TFtpCtrlSocket::kLinesPerTurn) are
    // one event and look at each file once: from the first OnClientCommand,
    // which the engine calls first for every line, to OnClientLinesHandled, which follows their
    // last, all reads see the state the first of them found, so an edit made meanwhile reaches
    // the lines that arrive next (and every other event). The object stays; a later call may
    // read the file again under it. Writes go through objects of their own.
    const TIniFile& UsersIni() const;
    const TIniFile& ConfigIni() const;
    // What every file command, listing and reply asks of an account, as users.ini holds it now
    // (UsersIni), read once per text of the file for each account the file has. Names that
    // differ only in letter case share one entry, as they share the section. The reference
    // holds until the next call, which may read the file again.
    struct TKnownAccount {
        std::shared_ptr<const TAccountRights> rights;
        bool virtualDir = false;
        std::optional<TUploadMode> uploadMode;  // nothing: the server's
    };
    const TKnownAccount& Known(std::string_view account) const;
    const TKnownAccount& Remember(std::string_view account, const TKnownAccount& known) const;
    // Known's rights. The rights handed out stay as they were when a later call reads the file
    // again.
    std::shared_ptr<const TAccountRights> RightsOf(std::string_view account) const;
    TDecision JudgeForClient(const TFtpCtrlSocket& client, std::string_view path,
                             TRight right) const;
    TDecision JudgeRenameForClient(const TFtpCtrlSocket& client, std::string_view path) const;
    TFolderProbe FolderProbe() const;
    void LogSession(const TFtpCtrlSocket& client, std::string_view text);
    // The session's log line of an allowed command: the account, what it does, the path.
    void LogAllowed(const TFtpCtrlSocket& client, std::string_view what, std::string_view path);
    // An allowed transfer starts its accounting: the session shows it, its time counts from now.
    void StartAccounting(TFtpCtrlSocket& client, TTransferMark mark);
    // Hands the session its account's "UploadMode" as users.ini holds it now (else the
    // server's), before an upload and before a SIZE that may tell where one resumes.
    void ApplyUploadMode(TFtpCtrlSocket& client) const;
    bool FolderExists(std::string_view path) const;
    // The lines of a text file named in a setting (a drive-form or host path); nothing when it
    // does not name an existing file.
    std::optional<std::vector<std::string>> ReadMessageFile(std::string_view name) const;
    // Whether the password is the account's. An account users.ini does not hold matches no
    // password, and costs as much to refuse as a wrong password does; known tells which it was.
    bool PasswordMatches(const TIniFile& users, std::string_view account, std::string_view password,
                         bool& known) const;
    void Offence(const TFtpCtrlSocket& client, TOffence offence);
    void CommandRefused(TFtpCtrlSocket& client, const TFtpString& keyword, TFtpRefusal refusal);
    // "MaxUserIP": whether the client's address holds limit logged-in sessions already.
    bool AddressLimitReached(const TFtpCtrlSocket& client, int limit) const;
    void RegisterSession(TFtpCtrlSocket& client);
    // Hands the session its account's bandwidth budgets ("DownloadLimit", "UploadLimit").
    void AssignBudgets(TFtpCtrlSocket& client, const TIniFile& users, const std::string& account);
    // Brings the accounts' budgets to what users.ini says now (once a second).
    void RefreshBudgets();
    void ReleaseListing(TFtpCtrlSocket& client);
    // The links shown at home: name and the folder it leads to.
    using TLinkList = std::vector<std::pair<std::string, std::string>>;
    // A folder as a listing finds it: the host's folder (after links and the virtual view; empty
    // when nothing is listed), the folder as the client's commands name it (view), whether "No
    // Access" entries hide its items (not inside a link), and the links it shows (at home).
    // through: the account's link whose folder (or one below it) is listed.
    struct TListedPlace {
        std::string folder;
        std::string view;
        bool hideByAccess = false;
        TLinkList links;
        std::optional<std::size_t> through;
    };
    // Which items of a place a listing shows, and how: every item (as a plain LIST), the items
    // whose names match a pattern, or the one plain file of a name; lines in the style of the
    // listing, or only names (NLST) with prefix before each.
    struct TListingSelection {
        enum class TKind { Everything, Pattern, Name };
        TKind kind = TKind::Everything;
        std::string name;
        bool namesOnly = false;
        std::string prefix;
    };
    TListedPlace PlaceOf(const TFtpCtrlSocket& client, std::string_view view,
                         const TAccountRights& rights) const;
    // The place of a folder named by a LIST or NLST argument (empty: the current folder), when
    // the account may list it and it exists.
    std::optional<TListedPlace> ListablePlace(const TFtpCtrlSocket& client, std::string_view named,
                                              const TAccountRights& rights) const;
    // Supplies the listing of place; a selection other than everything that shows no item
    // throws FtpRefusedListing with refusal and supplies nothing.
    void ListFolder(TFtpCtrlSocket& client, const TListedPlace& place, const TAccountRights& rights,
                    const TListingSelection& selection, std::string_view refusal = {});
    std::string ListedFolder(TFtpCtrlSocket& client, std::string_view directory,
                             const TAccountRights& rights) const;
    void ObjectFacts(TFtpCtrlSocket& client, const std::string& path, std::string& facts,
                     bool& found);
    TDateTime TimeOfDay() const;
    void CloseLateLogIns();

    void Authenticate(TFtpCtrlSocket& client, std::string_view userName, std::string_view password,
                      bool& authenticated);
    void ChangeDirectory(TFtpCtrlSocket& client, std::string_view directory, bool& allowed);
    void MakeDirectory(TFtpCtrlSocket& client, std::string_view directory, bool& allowed);
    void BuildDirectory(TFtpCtrlSocket& client, std::string_view directory, bool detailed);
    void ClientCommand(TFtpCtrlSocket& client, const TFtpString& keyword, const TFtpString& params,
                       TFtpString& answer);
    void TransferClosed(TFtpCtrlSocket& client, bool download, std::uint16_t error);
    TTransferRecord TransferRecord(const TFtpCtrlSocket& client, bool download, std::int64_t moved,
                                   bool complete) const;
    TUploadFinished UploadFinished(const TFtpCtrlSocket& client, std::int64_t moved) const;
    void DataSessionConnected(TFtpCtrlSocket& client, std::uint16_t error);

    TFtpServer& server_;
    TLogSink log_;
    TClock clock_;
    mutable std::optional<TIniFile> usersIni_;
    mutable std::optional<TIniFile> configIni_;
    // The command lines being handled (see UsersIni): whether they are, and which files they
    // have looked at.
    struct TArrivalReading {
        bool open = false;
        bool usersFresh = false;
        bool configFresh = false;
    };
    mutable TArrivalReading arrival_;
    // Known's readings, for the text of users.ini whose version is knownVersion_.
    mutable std::uint64_t knownVersion_ = 0;
    mutable std::map<std::string, TKnownAccount, TLessNoCase> known_;
    // What Known gives for a name without a section: no rights, no virtual view, the server's
    // upload mode.
    const TKnownAccount unknown_{std::make_shared<const TAccountRights>(), false, std::nullopt};
    // The name Known was last asked for, spelled as asked, and its answer (in known_ or
    // unknown_) while the text is the same: a session asks with one name at every reply.
    mutable std::string lastName_;
    mutable const TKnownAccount* lastAsked_ = nullptr;
    TAccountBudgets budgets_;
};

}  // namespace halvik
