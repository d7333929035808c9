/*
 * Runs the FTP server inside the program: it reads config.ini into the server, the account policy,
 * the log and the defender, and turns their callbacks into log lines and Qt signals. StartUp makes
 * the first start and starts the timer; Start and Stop can then be repeated, ReloadSettings
 * changes a running server, and Shutdown ends the work. The timer's Tick drives time-outs, the
 * expiry of bans and their saving. Bans live in the defender, and a dirty flag tells when the
 * defender's file has fallen behind them. At most one background write of that file runs at a
 * time.
 */
#include "console/server_host.h"

#include <map>

#include "config/ini_keys.h"
#include "config/settings.h"
#include "config/version.h"
#include "console/defender_setup.h"
#include "console/start_failure.h"
#include "console/tls_setup.h"
#include "engine/owner_relay.h"
#include "engine/passive_settings.h"
#include "platform/async_socket.h"
#include "platform/ini_file.h"
#include "platform/open_files.h"
#include "platform/str_to_int.h"
#include "platform/tls.h"
#include "policy/ban_match.h"
#include "policy/defender_store.h"

namespace halvik {

std::vector<std::string> TitleLines() {
    return {"Halvik FTP Server Version " + std::string(kProductVersion),
            "Written by the Halvik FTP Server developers\n"};
}

namespace {

// The server stops at the first value that does not load, with that loader's own exception.
THostSetup ReadServedSetup(const TIniFile& config, const std::string& folder) {
    TLoadFailures failures(TLoadFailures::TMode::FirstThrows);
    return ReadHostSetup(config, folder, TSetupEffects::Serve, failures);
}

}  // namespace

// Every decision goes to the policy; what only the host knows of is added in front of it.
class TServerHost::TOwner final : public TFtpServerOwnerRelay {
public:
    // The relay is bound to the policy object itself, so policy_ must be made before the owner and
    // destroyed after it.
    explicit TOwner(TServerHost& host) : TFtpServerOwnerRelay(*host.policy_), host_(host) {}

    void OnStart() override {
        host_.WriteLog("Server Started");
        host_.WriteLog("FTP Port: " + host_.server_.Port);
        emit host_.started();
    }
    void OnStop() override {
        host_.WriteLog("Server Stoped");
        emit host_.stopped();
    }
    // At each accept, before anything else: a banned address costs a look-up and a close.
    bool OnAdmit(const std::string& peerAddress) override {
        return !host_.defender_.Refuses(peerAddress, host_.epochClock_());
    }
    // A ban ends the sessions of its address (DefenderChanged); a PASS that comes before that
    // took effect is refused all the same, without a look at the account.
    void OnAuthenticate(TFtpCtrlSocket& client, const TFtpString& userName,
                        const TFtpString& password, bool& authenticated) override {
        if (host_.defender_.Refuses(client.PeerAddr(), host_.epochClock_())) {
            authenticated = false;
            return;
        }
        TFtpServerOwnerRelay::OnAuthenticate(client, userName, password, authenticated);
    }

private:
    TServerHost& host_;
};

TServerHost::TServerHost(std::string folder, TClock clock, QObject* parent, TEpochClock epochClock)
    : QObject(parent),
      folder_(std::move(folder)),
      clock_(clock),
      epochClock_(epochClock),
      log_(folder_, clock) {
    // The clock is set before the policy is built on this server. The timer is only prepared here;
    // StartUp starts it.
    server_.Clock = clock;
    defenderToken_ =
        defender_.Subscribe([this](TDefender::TChange change, const TDefenderBan& ban,
                                   TRelease why) { DefenderChanged(change, ban, why); });
    // The policy writes straight to log_, not through WriteLog below, so an exception from the log
    // passes through the policy to its caller. Tick catches the ones raised during its own policy
    // call.
    policy_ = std::make_unique<TAccountPolicy>(
        server_, [this](const std::string& text) { log_.WriteLog(text); }, clock);
    policy_->ProgramFolder = folder_;
    policy_->OnRefreshStatus = [this] { emit statusChanged(server_.ClientCount()); };
    policy_->OnTransferClosed = [this](const TTransferRecord& record) { WriteTransfer(record); };
    uploadActions_ =
        std::make_unique<TUploadActions>([this](const std::string& text) { WriteLog(text); });
    policy_->OnUploadFinished = [this](const TUploadFinished& upload) {
        uploadActions_->Submit(upload);
        emit uploadFinished(upload.Account, upload.FtpPath);
    };
    // The defender counts by peer address, not by account. When a count ends in a ban,
    // DefenderChanged logs it and ends the sessions of that address.
    policy_->OnOffence = [this](const TFtpCtrlSocket& client, TOffence offence) {
        defender_.Record(client.PeerAddr(), offence, epochClock_());
    };
    policy_->OnRefusedCommand = [this](const TFtpCtrlSocket& client) {
        defender_.RecordRefusedCommand(client.PeerAddr(), epochClock_());
    };
    log_.OnLine = [this](const std::string& line) { emit lineAdded(line); };
    owner_ = std::make_unique<TOwner>(*this);
    server_.SetOwner(owner_.get());
    timer_.setInterval(kTickMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &TServerHost::Tick);
}

// Takes the wiring apart before the parts go: the server holds a raw pointer to the owner, the
// owner refers to the policy, and the callbacks capture this object. The owner is therefore
// detached and destroyed before the policy.
TServerHost::~TServerHost() {
    server_.SetOwner(nullptr);
    owner_.reset();
    defender_.Unsubscribe(defenderToken_);
    log_.OnLine = nullptr;
    policy_->OnTransferClosed = nullptr;
    policy_->OnUploadFinished = nullptr;
    policy_->OnOffence = nullptr;
    policy_->OnRefusedCommand = nullptr;
    policy_.reset();
}

std::string TServerHost::ConfigPath() const {
    return folder_ + std::string(config_ini::kFileName);
}

std::string TServerHost::UsersPath() const {
    return folder_ + std::string(users_ini::kFileName);
}

// A log that cannot be written becomes a signal, so callers in the middle of a start, a save or a
// session event need not guard each line.
void TServerHost::WriteLog(const std::string& text) {
    try {
        log_.WriteLog(text);
    } catch (const std::exception& e) {
        emit logFailed(e.what());
    }
}

// Failures come back in two ways. A setting that cannot be used leaves its text in result.error,
// while a listener that cannot start is logged by Start and gives started == false with no error
// from that step.
TServerHost::TStartUp TServerHost::StartUp(TTitleLines titleLines) {
    RaiseOpenFileLimit();
    policy_->SessionCounter = 0;
    log_.Clear();
    emit statusChanged(server_.ClientCount());
    if (titleLines == TTitleLines::Written) {
        for (const std::string& line : TitleLines()) {
            log_.AddUnstamped(line);
        }
    }
    TStartUp result;
    try {
        // The drives are set before the listener opens, so the first client already finds them.
        server_.FileSystem.SetDrives(ReadDriveMap(TIniFile(ConfigPath())));
        result.started = Start();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    // Tried separately, so the cipher is keyed even when the start failed, and a later start from
    // the menu finds it ready.
    try {
        policy_->Cipher.InitKey(ReadCipherKey(TIniFile(ConfigPath())));
    } catch (const std::exception& e) {
        // The first error is kept, as it is the one that prevented the start.
        if (result.error.empty()) {
            result.error = e.what();
        }
    }
    // After the start, because ApplySettings configures the defender that receives the bans.
    LoadDefenderBans();
    // Runs whether or not the server listens: bans go on expiring and being saved while it is
    // stopped.
    timer_.start();
    return result;
}

// Decides whether defaults may stand in for a file without settings. They may only until a file
// with settings has been seen. After that a missing or emptied config.ini, perhaps caught halfway
// through being replaced, throws, so a reload does not silently put the server on defaults. States
// other than settings or nothing set up throw even the first time.
void TServerHost::CheckSettingsFile(const TIniFile& config) {
    const TSettingsFile state = SettingsFileState(config);
    if (state == TSettingsFile::Settings) {
        settingsFileSeen_ = true;
        return;
    }
    const bool nothingSetUpYet = state == TSettingsFile::Missing || state == TSettingsFile::Empty ||
                                 state == TSettingsFile::NoSetup;
    if (nothingSetUpYet && !settingsFileSeen_) {
        WriteLog(SettingsFileProblem(state) + "; every setting takes its default");
        return;
    }
    throw std::invalid_argument(SettingsFileProblem(state));
}

void TServerHost::ApplySettings() {
    const TIniFile config(ConfigPath());
    CheckSettingsFile(config);
    THostSetup leading;
    ReadLeadingValues(config, leading);
    // A start that fails on a later value still takes these: the window goes on logging and
    // checking log-ins with what the operator set.
    UseLeadingValues(leading);
    // The whole setup is read before UseSetup begins, so a value that does not load leaves the
    // remaining settings as they were.
    UseSetup(ReadServedSetup(config, folder_));
}

// Port is only stored here; a listener already open keeps its own until the next start.
void TServerHost::UseLeadingValues(const THostSetup& setup) {
    policy_->Encryption = setup.encryption;
    policy_->LoginTimeOut = setup.loginTimeOut;
    log_.AddDate = setup.addDate;
    log_.Log = setup.log;
    server_.Port = setup.port;
}

void TServerHost::UseSetup(THostSetup setup) {
    // Repeated for ApplySettings, but needed by ReloadSettings, which comes here directly.
    UseLeadingValues(setup);
    server_.MaxClients = setup.maxClients;
    server_.DataTimeOut = setup.dataTimeOut;
    server_.MaxLoginAttempts = setup.maxLoginAttempts;
    server_.FailedLoginDelayMs = setup.failedLoginDelay;
    server_.HashMaxSize = setup.hashMaxSize;
    policy_->UploadMode = setup.uploadMode;
    policy_->MinFreeSpace = setup.minFreeSpace;
    uploadActions_->Configure(std::move(setup.uploadActions));
    server_.SetBandwidth(setup.downloadLimit, setup.uploadLimit);
    server_.PassivePorts = setup.passivePorts;
    server_.PassiveAddress = setup.passiveAddress;
    transferLog_ = std::move(setup.transferLog);
    // Forgets the last failure, so a new transfer log that fails with the same text is reported
    // again.
    transferLogFailure_.clear();
    UseTlsSetup(setup.tls, setup.requireTlsAsked);
    defender_.Configure(std::move(setup.defender));
    server_.Banner = std::string(kServerBanner);
}

void TServerHost::UseTlsSetup(const TTlsSetup& tls, bool requireTlsAsked) {
    if (!tls.context && requireTlsAsked) {
        // AUTH is not offered, so nothing could be required: the operator should know that
        // log-ins still come in the clear.
        WriteLog("RequireTLS ignored: TLS is off");
    }
    if (!tls.madeCertificate.empty()) {
        WriteLog("Made a self-signed TLS certificate: " + tls.madeCertificate);
    }
    // Logged only when it differs from the last one logged, so repeated starts and reloads with
    // the same certificate add no line.
    if (tls.context && tls.context->Fingerprint() != loggedFingerprint_) {
        loggedFingerprint_ = tls.context->Fingerprint();
        WriteLog("TLS certificate SHA-256 fingerprint: " + loggedFingerprint_);
    }
    server_.Tls = tls.context;
    server_.RequireTls = tls.requireTls;
    server_.RequireTlsSessionReuse = tls.requireSessionReuse;
    server_.ImplicitTlsPort = tls.implicitPort;
}

// Reads settings, drives and cipher key into locals first and applies them afterwards, so an
// unreadable value leaves the running server with what it had. ApplySettings is not used because
// it takes the leading values even when a later one fails. The result tells whether the new
// settings were taken.
bool TServerHost::ReloadSettings() {
    // Kept because UseSetup overwrites both ports, while an open listener stays on the old ones.
    const std::string listenedPort = server_.Port;
    const std::string listenedImplicitTlsPort = server_.ImplicitTlsPort;
    try {
        const TIniFile config(ConfigPath());
        CheckSettingsFile(config);
        // The next start would fail on it: the running server keeps the port it has.
        if (const auto problem = PortProblem(Read(config, config_ini::kPort))) {
            throw std::invalid_argument(std::string(config_ini::kPort.name) + ": " + *problem);
        }
        THostSetup setup = ReadServedSetup(config, folder_);
        std::map<char, std::string> drives = ReadDriveMap(config);
        const std::string cipherKey = ReadCipherKey(config);
        UseSetup(std::move(setup));
        server_.FileSystem.SetDrives(std::move(drives));
        policy_->Cipher.InitKey(cipherKey);
    } catch (const std::exception& e) {
        std::string reason = e.what();
        if (dynamic_cast<const EConvertError*>(&e) != nullptr) {
            // The strict conversion names the value, not the key; only the client limit has it.
            reason = std::string(config_ini::kMaxUser.name) + ": " + reason;
        }
        WriteLog("Settings not read again, the previous ones stay: " + reason);
        try {
            transferLog_.Open(transferLog_.Path());  // let a rotated file go all the same
        } catch (const std::exception& reopen) {
            WriteLog("Transfer log: " + std::string(reopen.what()));
        }
        return false;
    }
    WriteLog("Settings read again");
    // A stopped server has no old port to hold on to, so there is nothing to announce.
    if (server_.Listening()) {
        LogPortsForNextStart(listenedPort, listenedImplicitTlsPort);
    }
    return true;
}

void TServerHost::LogPortsForNextStart(const std::string& port,
                                       const std::string& implicitTlsPort) {
    if (server_.Port != port) {
        WriteLog("FTP Port " + server_.Port + " is taken at the next start; " + port +
                 " stays until then");
    }
    if (server_.ImplicitTlsPort != implicitTlsPort) {
        WriteLog("Implicit TLS Port " + server_.ImplicitTlsPort + " is taken at the next start; " +
                 (implicitTlsPort.empty() ? std::string("none") : implicitTlsPort) +
                 " stays until then");
    }
}

// Reports a failure when its text changes, not at each transfer: a hundred transfers failing with
// the same text give one line. A successful write clears the memory, so the same failure later is
// logged anew.
void TServerHost::WriteTransfer(const TTransferRecord& record) {
    const std::string failure = transferLog_.Write(record);
    if (failure != transferLogFailure_ && !failure.empty()) {
        WriteLog("Transfer log: " + failure);
    }
    transferLogFailure_ = failure;
}

// Exceptions from the settings pass to the caller, whereas those from opening the listener are
// caught and logged here. The result is whether the server listens afterwards.
bool TServerHost::Start() {
    ApplySettings();
    localAddresses_ = LocalIPList();
    emit localAddressesChanged();
    try {
        server_.Start();
        // Said only when the host has IPv6 at all; otherwise its absence is no news to the
        // operator.
        if (server_.Listening() && !server_.ListeningIPv6() && HostHasIPv6()) {
            WriteLog("IPv6 not served: " + server_.IPv6Error());
        }
        if (server_.Listening() && !server_.ImplicitTlsPort.empty()) {
            WriteLog(server_.ListeningImplicitTls()
                         ? "Implicit TLS Port: " + server_.ImplicitTlsPort
                         : "Implicit TLS port not served: " + server_.ImplicitTlsError());
        }
    } catch (const std::exception& e) {
        // An exception that is no socket error has no code, and the cause is then worked out with
        // 0 and the exception's text.
        const auto* socketError = dynamic_cast<const ESocketException*>(&e);
        WriteLog("Port already in use. Choose another one.");
        WriteLog("Server not started.");
        WriteLog(
            StartFailureCause(server_.Port, socketError ? socketError->ErrorCode() : 0, e.what()));
    }
    return server_.Listening();
}

// Leaves the timer and the defender alone, so bans outlast a stop and a new start.
void TServerHost::Stop() {
    server_.DisconnectAll();
    server_.Stop();
}

void TServerHost::Shutdown() {
    // Stopped first, so no later tick can begin a background write after the final save.
    timer_.stop();
    SaveDefenderBans();
    server_.DisconnectAll();
}

// One failing part does not stop the rest: an exception from the policy or the data check is
// signalled, and bans are still expired and saved.
void TServerHost::Tick() {
    try {
        policy_->Tick();
        server_.CheckDataProgress();
    } catch (const std::exception& e) {
        emit logFailed(e.what());
    }
    // Before the save, so that bans ending now are already left out of the file written in this
    // tick. The ticked signal comes last, when the figures are up to date.
    defender_.Expire(epochClock_());
    SaveDefenderBansSoon();
    heapTrim_.Tick(server_.ClientCount(), server_.LastClientID());
    emit ticked();
}

std::string TServerHost::DefenderPath() const {
    return folder_ + std::string(defender_ini::kFileName);
}

// Takes the bans of the file into the defender. A file that cannot be read is marked as held,
// which keeps the save functions from replacing it and losing its bans.
void TServerHost::LoadDefenderBans() {
    if (const auto problem = DefenderFileProblem(DefenderPath())) {
        // DefenderFileWritable may lead here again, so the warning is given only on the change to
        // held.
        if (!defenderFileHeld_) {
            WriteLog("Defender: " + std::string(defender_ini::kFileName) + " cannot be read (" +
                     *problem + "); its bans are not taken, and it is not written over until it " +
                     "can be read");
        }
        defenderFileHeld_ = true;
        return;
    }
    defenderFileHeld_ = false;
    std::vector<std::string> skipped;
    const std::vector<TDefenderBan> bans = ReadDefenderBans(TIniFile(DefenderPath()), skipped);
    for (const std::string& section : skipped) {
        WriteLog("Defender: [" + section + "] of " + std::string(defender_ini::kFileName) +
                 " is no ban; left out");
    }
    // Restore may take fewer bans than were read, for instance because some have ended. With 5
    // read and 4 taken, the file is marked for rewriting below.
    const std::size_t taken = defender_.Restore(bans, epochClock_());
    if (taken > 0) {
        WriteLog("Defender: " + std::to_string(taken) + " ban(s) kept from " +
                 std::string(defender_ini::kFileName));
    }
    // The file now holds what is in force: ended and unreadable entries go at the next tick.
    defenderDirty_ = defenderDirty_ || taken != bans.size() || !skipped.empty();
}

void TServerHost::DefenderChanged(TDefender::TChange change, const TDefenderBan& ban,
                                  TRelease why) {
    // Restored bans came from the file: logging each one or marking the file as outdated would be
    // wrong.
    if (change == TDefender::TChange::Restored) {
        return;
    }
    defenderDirty_ = true;
    WriteLog(change == TDefender::TChange::Banned ? BanLogText(ban) : ReleaseLogText(ban, why));
    if (change == TDefender::TChange::Banned) {
        EndSessionsOf(ban.Key);
    }
}

// Connections opened before the ban would otherwise go on guessing.
void TServerHost::EndSessionsOf(const TAddressRange& key) {
    for (int i = 0; i < server_.ClientCount(); ++i) {
        TFtpCtrlSocket* const client = server_.ClientAt(i);
        if (client == nullptr || client->State() != ssConnected) {
            continue;
        }
        // Addresses are compared as numbers, so one key can cover a whole IPv6 prefix and
        // different spellings of an address match. A peer address that does not parse is left
        // alone.
        const auto address = ParseIpAddress(client->PeerAddr());
        if (address && RangeContains(key, *address)) {
            server_.EndSession(*client);
        }
    }
}

// Guards both save functions. A held file is tested again at each attempt, so saving resumes by
// itself once the file can be read.
bool TServerHost::DefenderFileWritable() {
    if (!defenderFileHeld_) {
        return true;
    }
    if (DefenderFileProblem(DefenderPath())) {
        return false;
    }
    LoadDefenderBans();  // readable again: what it holds is taken before it is written over
    // Asked again because the file may have become unreadable between the test above and the
    // loading.
    return !defenderFileHeld_;
}

void TServerHost::DefenderSaved(const std::string& failure) {
    if (failure.empty()) {
        // Cleared on success, so the same failure is logged again if it returns later.
        defenderSaveFailure_.clear();
        return;
    }
    defenderDirty_ = true;  // the next tick tries again, and the log says it once
    if (defenderSaveFailure_ != failure) {
        defenderSaveFailure_ = failure;
        WriteLog("Defender: bans not saved: " + defenderSaveFailure_);
    }
}

namespace {

// The failure's text, empty when the write went through.
std::string WriteDefenderBans(const std::string& path, std::vector<TDefenderBan> bans) {
    // This can run on a worker thread, so it uses only its own copies and no member of the host.
    // Sorting here also keeps that work off the event loop.
    SortBans(bans);
    try {
        SaveDefenderBans(path, bans);
    } catch (const std::exception& e) {
        // Returned instead of thrown or logged: the future would rethrow it into Tick, and the log
        // belongs to the event loop's side.
        return e.what();
    }
    return {};
}

}  // namespace

// Called at each tick and never waits for the disk. While one write is running no other starts;
// bans that change meanwhile leave the dirty flag set and go out with a later write.
void TServerHost::SaveDefenderBansSoon() {
    if (defenderSave_.valid()) {
        if (defenderSave_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            return;  // the next tick looks again
        }
        // Taking the result empties the future, which makes room for the next write. If the write
        // failed, the dirty flag is set again and the lines below can retry at once.
        DefenderSaved(defenderSave_.get());
    }
    if (!defenderDirty_ || !DefenderFileWritable()) {
        return;
    }
    // Cleared before the write, not after it, so a ban that changes while the worker runs sets it
    // again and is not forgotten.
    defenderDirty_ = false;
    // The path and the bans are gathered here on the event loop and handed over as copies. The
    // future is empty at this point, so assigning to it does not block.
    defenderSave_ =
        std::async(std::launch::async, WriteDefenderBans, DefenderPath(), defender_.BansUnsorted());
}

// The last save at shutdown, which may block. It first waits for a background write still under
// way, so two writes never meet on the same file, and then writes directly whatever that one
// missed or failed to save.
void TServerHost::SaveDefenderBans() {
    if (defenderSave_.valid()) {
        DefenderSaved(defenderSave_.get());
    }
    if (!defenderDirty_ || !DefenderFileWritable()) {
        return;
    }
    defenderDirty_ = false;
    DefenderSaved(WriteDefenderBans(DefenderPath(), defender_.BansUnsorted()));
}

bool TServerHost::LiftBan(const TAddressRange& key) {
    // An empty result means that no ban had this key, and the caller gets false.
    return defender_.Lift(key).has_value();
}

bool TServerHost::MakeBanPermanent(const TAddressRange& key) {
    const auto ban = defender_.BanOf(key);
    if (!ban) {
        return false;
    }
    // The range the defender banned, in the list's exact form: the address alone would refuse
    // every address that contains its text, and a /64 would shrink to one address.
    TIniFile config(ConfigPath());
    // Appended before the temporary ban is lifted: if config.ini cannot be written, the exception
    // leaves the temporary ban in force, and there is no moment without either. The release reason
    // lets the log tell this from an ordinary lift.
    AppendBan(config, ExactBanAddress(ban->Key));
    defender_.Lift(key, TRelease::MadePermanent);
    return true;
}

}  // namespace halvik
