#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include "console/event_log.h"
#include "console/host_setup.h"
#include "console/tls_setup.h"
#include "console/transfer_log.h"
#include "console/upload_actions.h"
#include "engine/ftp_server.h"
#include "engine/passive_settings.h"
#include "platform/clock.h"
#include "platform/heap.h"
#include "policy/account_policy.h"
#include "policy/defender.h"

namespace halvik {

// The server as both programs run it, without any window: the engine, the account policy, the
// event log, the one-second timer and the settings of config.ini, with start, stop and shutdown.
// The window and halvik-ftpd are views over it.
//
// Contract:
// - Everything runs on the event loop of the thread that made it; no locks.
// - The host gives the server its one owner: the account policy's decisions, with the host's own
//   start, stop and admission (the defender) in front of them. What more than one party needs
//   (start, stop, the policy's status refresh, the log's new line) is taken here once and fanned
//   out as signals; nobody else sets the server's owner or those hooks.
// - Errors the start itself does not handle (a "MaxUser" that is no number, local addresses
//   that cannot be read) leave Start() as exceptions; a listen that fails is logged and reported
//   by the return value.
class TServerHost : public QObject {
    Q_OBJECT

public:
    static constexpr int kTickMilliseconds = 1000;

    // folder holds config.ini, users.ini and the daily log files and ends with '/'.
    // epochClock times the defender's windows and bans.
    explicit TServerHost(std::string folder, TClock clock = halvik::Now, QObject* parent = nullptr,
                         TEpochClock epochClock = halvik::EpochSeconds);
    ~TServerHost() override;

    // The start-up of the program without its widgets, in this order: the soft limit on open
    // descriptors raised to the hard one (a desktop's usual 1,024 would leave the window a few
    // hundred clients), session counter 0, log emptied, status refreshed, the title lines (when
    // asked for), drive mapping, the start of the menu's "Start", the cipher keyed, the timer
    // running. An error Start() raises is returned as its text (empty when there was none); the
    // steps after the start still run. Call once per program.
    struct TStartUp {
        bool started = false;
        std::string error;
    };
    enum class TTitleLines { Written, Left };
    TStartUp StartUp(TTitleLines titleLines);

    // Reads "Setup" of config.ini into the server, the policy and the logs. A config.ini that
    // does not read as settings (see SettingsFileState) throws std::invalid_argument with the
    // reason and changes nothing, unless no settings were ever taken from a file and it is only
    // missing, empty or without "Setup" (a first run): then every setting takes its default and
    // the log says so. Throws
    // EConvertError when "MaxUser" is no number: what came before it is applied, the client
    // limit and the banner keep their values. Throws std::invalid_argument naming the key when
    // PassivePorts or PassiveAddress is unusable (an address that does not resolve now), when
    // the TransferLog file cannot be opened, or for a TLS setting (see LoadTlsSetup); the
    // values after "MaxUser" then keep theirs too. Logs a certificate it made and the SHA-256
    // fingerprint of each certificate it takes anew.
    void ApplySettings();
    // Reads config.ini again while serving, as a daemon does on SIGHUP: "Setup" as
    // ApplySettings reads it, the drive map and the cipher key. All of it is taken, or none:
    // when a value does not load (a Port the next start could not listen on included), or the
    // file does not read as settings, the previous settings stay and the log says which and why.
    // Sessions stay connected, and the transfer log is opened anew either way, so a rotated
    // file is let go. A new Port or ImplicitTLSPort waits for the next start, which the log
    // says. Returns whether the settings were taken.
    bool ReloadSettings();
    // "Start": the settings, the local addresses, then the listen. Returns whether the server
    // listens afterwards; a failed listen writes "Port already in use. Choose another one.",
    // "Server not started." and the line with its cause.
    bool Start();
    // "Stop": every client disconnected (no disconnect events), then the listener closed.
    void Stop();
    // The end of the program: the timer stopped, the defender's bans saved and every client
    // disconnected.
    void Shutdown();

    // The defender: the table of scores and temporary bans, fed by the policy's offences and
    // asked at each accept. Its bans are kept in defender.ini of the folder, read at StartUp and
    // written whole (atomically) after they changed: the tick hands a copy of them to a thread
    // that sorts and writes them, so that a table of many bans does not stall the loop; one such
    // write at a time. A defender.ini that cannot be read at StartUp is logged and left as it is
    // (no save writes over it) until it can be read, when its bans are taken first. Each ban and
    // each release is logged.
    const TDefender& Defender() const { return defender_; }
    TDefender& Defender() { return defender_; }
    std::string DefenderPath() const;
    // Lifts the temporary ban of the key; false when there is none.
    bool LiftBan(const TAddressRange& key);
    // Appends the ban's range to the ban list of config.ini as a deny entry of the exact form
    // (ExactBanAddress: "192.0.2.7/32", "2001:db8:1:2::/64"), then lifts the temporary ban. Throws
    // EIniFileError when config.ini cannot be written; the ban then stays. False when the key has
    // no ban.
    bool MakeBanPermanent(const TAddressRange& key);
    // Writes defender.ini now when its bans changed since it was last written, after the write
    // under way if there is one; a failure is logged once until a write succeeds again.
    void SaveDefenderBans();

    // WriteLog for the host's own lines; a failure of the daily file is reported through
    // logFailed instead of ending the caller.
    void WriteLog(const std::string& text);

    bool Listening() const { return server_.Listening(); }
    TDateTime Time() const { return clock_(); }
    int ClientCount() const { return server_.ClientCount(); }
    // The host's IPv4 addresses as read at the last start.
    const std::vector<std::string>& LocalAddresses() const { return localAddresses_; }
    const std::string& Folder() const { return folder_; }
    std::string ConfigPath() const;
    std::string UsersPath() const;

    TFtpServer& Server() { return server_; }
    TAccountPolicy& Policy() { return *policy_; }
    TEventLog& Log() { return log_; }

signals:
    void started();                              // the listener opened
    void stopped();                              // the listener closed
    void statusChanged(int clientCount);         // a log-in or disconnect may have changed it
    void ticked();                               // after the idle check of each tick
    void lineAdded(const std::string& line);     // a view line entered the log
    void logFailed(const std::string& message);  // a line could not reach the daily file
    void localAddressesChanged();
    // An upload succeeded: the log-in name as typed and the file's name as the client gave it.
    void uploadFinished(const std::string& account, const std::string& ftpPath);

private:
    void UseLeadingValues(const THostSetup& setup);
    // Throws std::invalid_argument when config.ini does not read as settings, as ApplySettings
    // says; records a file that does.
    void CheckSettingsFile(const TIniFile& config);
    // Takes every value; never throws.
    void UseSetup(THostSetup setup);
    void UseTlsSetup(const TTlsSetup& tls, bool requireTlsAsked);
    // Logs what a reload left for the next start: the listeners stay as they are.
    void LogPortsForNextStart(const std::string& port, const std::string& implicitTlsPort);
    void WriteTransfer(const TTransferRecord& record);
    void Tick();
    // Takes back the bans of defender.ini (once, at StartUp) and logs what it took and left.
    void LoadDefenderBans();
    // The tick's save: starts a write off the loop when the bans changed and none is under way.
    void SaveDefenderBansSoon();
    // Whether defender.ini may be written: not while it cannot be read (see Defender()).
    bool DefenderFileWritable();
    // The outcome of a write: the failure's text, empty when it went through.
    void DefenderSaved(const std::string& failure);
    void DefenderChanged(TDefender::TChange change, const TDefenderBan& ban, TRelease why);
    // Ends every session whose address the key covers.
    void EndSessionsOf(const TAddressRange& key);

    std::string folder_;
    TClock clock_;
    TEpochClock epochClock_;
    TFtpServer server_;
    TDefender defender_;
    int defenderToken_ = 0;
    bool defenderDirty_ = false;             // the bans changed since defender.ini was written
    std::string defenderSaveFailure_;        // reported once, until a write succeeds
    bool defenderFileHeld_ = false;          // defender.ini could not be read: not written over
    std::future<std::string> defenderSave_;  // the write under way, if any (DefenderSaved)
    TEventLog log_;
    std::unique_ptr<TAccountPolicy> policy_;
    // The server's owner: relays to the policy; after it, so it goes first.
    class TOwner;
    std::unique_ptr<TOwner> owner_;
    QTimer timer_;
    TQuietHeapTrim heapTrim_;
    std::vector<std::string> localAddresses_;
    // A config.ini that reads as settings was seen: from then on one that does not is refused,
    // never read as "nothing set up yet".
    bool settingsFileSeen_ = false;
    std::string loggedFingerprint_;  // of the certificate in use, logged when it was taken
    TTransferLog transferLog_;
    // What runs after each upload; after the log it writes to, so it goes first.
    std::unique_ptr<TUploadActions> uploadActions_;
    // The failure of the transfer log last reported; empty once a line went through again, so a
    // full disk is reported once rather than with every transfer.
    std::string transferLogFailure_;
};

// The two lines the window puts in front of the log at start-up.
std::vector<std::string> TitleLines();

}  // namespace halvik
