#include "console/server_host.h"

#include <map>

#include "config/ini_keys.h"
#include "config/settings.h"
#include "config/version.h"
#include "console/start_failure.h"
#include "console/tls_setup.h"
#include "engine/passive_settings.h"
#include "platform/async_socket.h"
#include "platform/ini_file.h"
#include "platform/open_files.h"
#include "platform/str_to_int.h"
#include "platform/tls.h"

namespace halvik {

std::vector<std::string> TitleLines() {
    return {"Halvik FTP Server Version " + std::string(kProductVersion),
            "Written by the Halvik FTP Server developers\n"};
}

TServerHost::TServerHost(std::string folder, TClock clock, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), clock_(clock), log_(folder_, clock) {
    server_.Clock = clock;
    policy_ = std::make_unique<TAccountPolicy>(
        server_, [this](const std::string& text) { log_.WriteLog(text); }, clock);
    policy_->ProgramFolder = folder_;
    policy_->OnRefreshStatus = [this] { emit statusChanged(server_.ClientCount()); };
    policy_->OnTransferClosed = [this](const TTransferRecord& record) { WriteTransfer(record); };
    log_.OnLine = [this](const std::string& line) { emit lineAdded(line); };
    server_.OnStart = [this](TFtpServer& sender) {
        WriteLog("Server Started");
        WriteLog("FTP Port: " + sender.Port);
        emit started();
    };
    server_.OnStop = [this](TFtpServer&) {
        WriteLog("Server Stoped");
        emit stopped();
    };
    timer_.setInterval(kTickMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &TServerHost::Tick);
}

TServerHost::~TServerHost() {
    server_.OnStart = nullptr;
    server_.OnStop = nullptr;
    log_.OnLine = nullptr;
    policy_->OnTransferClosed = nullptr;
    policy_.reset();
}

std::string TServerHost::ConfigPath() const {
    return folder_ + std::string(config_ini::kFileName);
}

std::string TServerHost::UsersPath() const {
    return folder_ + std::string(users_ini::kFileName);
}

void TServerHost::WriteLog(const std::string& text) {
    try {
        log_.WriteLog(text);
    } catch (const std::exception& e) {
        emit logFailed(e.what());
    }
}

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
        server_.FileSystem.SetDrives(ReadDriveMap(TIniFile(ConfigPath())));
        result.started = Start();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    try {
        policy_->Cipher.InitKey(ReadCipherKey(TIniFile(ConfigPath())));
    } catch (const std::exception& e) {
        if (result.error.empty()) {
            result.error = e.what();
        }
    }
    timer_.start();
    return result;
}

void TServerHost::ApplySettings() {
    const TIniFile config(ConfigPath());
    TSetup leading;
    ReadLeadingValues(config, leading);
    // A start that fails on a later value still takes these: the window goes on logging and
    // checking log-ins with what the operator set.
    UseLeadingValues(leading);
    UseSetup(ReadSetup(config));
}

void TServerHost::ReadLeadingValues(const TIniFile& config, TSetup& setup) {
    setup.encryption = Read(config, config_ini::kEncryption) != 0;
    setup.loginTimeOut = Read(config, config_ini::kLoginTimeOut);
    setup.addDate = Read(config, config_ini::kAddDate);
    setup.log = Read(config, config_ini::kLog);
    setup.port = Read(config, config_ini::kPort);
}

TServerHost::TSetup TServerHost::ReadSetup(const TIniFile& config) const {
    TSetup setup;
    ReadLeadingValues(config, setup);
    setup.maxClients = StrToInt(Read(config, config_ini::kMaxUser));
    setup.dataTimeOut = Read(config, config_ini::kDataTimeOut);
    setup.downloadLimit = LimitBytesPerSecond(Read(config, config_ini::kDownloadLimit));
    setup.uploadLimit = LimitBytesPerSecond(Read(config, config_ini::kUploadLimit));
    try {
        setup.passivePorts = ParsePortRange(Read(config, config_ini::kPassivePorts));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("PassivePorts: " + std::string(e.what()));
    }
    setup.passiveAddress = Read(config, config_ini::kPassiveAddress);
    if (!setup.passiveAddress.empty()) {
        ResolvePassiveAddress(setup.passiveAddress);  // now, so a start fails on it
    }
    try {
        setup.transferLog.Open(TransferLogPath(config));
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string(config_ini::kTransferLog.name) + ": " + e.what());
    }
    setup.tls = LoadTlsSetup(config, folder_);
    setup.requireTlsAsked = Read(config, config_ini::kRequireTls);
    return setup;
}

std::string TServerHost::TransferLogPath(const TIniFile& config) const {
    const std::string path = Read(config, config_ini::kTransferLog);
    return path.empty() || path.front() == '/' ? path : folder_ + path;
}

void TServerHost::UseLeadingValues(const TSetup& setup) {
    policy_->Encryption = setup.encryption;
    policy_->LoginTimeOut = setup.loginTimeOut;
    log_.AddDate = setup.addDate;
    log_.Log = setup.log;
    server_.Port = setup.port;
}

void TServerHost::UseSetup(TSetup setup) {
    UseLeadingValues(setup);
    server_.MaxClients = setup.maxClients;
    server_.DataTimeOut = setup.dataTimeOut;
    server_.SetBandwidth(setup.downloadLimit, setup.uploadLimit);
    server_.PassivePorts = setup.passivePorts;
    server_.PassiveAddress = setup.passiveAddress;
    transferLog_ = std::move(setup.transferLog);
    transferLogFailure_.clear();
    UseTlsSetup(setup.tls, setup.requireTlsAsked);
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
    if (tls.context && tls.context->Fingerprint() != loggedFingerprint_) {
        loggedFingerprint_ = tls.context->Fingerprint();
        WriteLog("TLS certificate SHA-256 fingerprint: " + loggedFingerprint_);
    }
    server_.Tls = tls.context;
    server_.RequireTls = tls.requireTls;
    server_.RequireTlsSessionReuse = tls.requireSessionReuse;
    server_.ImplicitTlsPort = tls.implicitPort;
}

bool TServerHost::ReloadSettings() {
    const std::string listenedPort = server_.Port;
    const std::string listenedImplicitTlsPort = server_.ImplicitTlsPort;
    try {
        const TIniFile config(ConfigPath());
        TSetup setup = ReadSetup(config);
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

void TServerHost::WriteTransfer(const TTransferRecord& record) {
    const std::string failure = transferLog_.Write(record);
    if (failure != transferLogFailure_ && !failure.empty()) {
        WriteLog("Transfer log: " + failure);
    }
    transferLogFailure_ = failure;
}

bool TServerHost::Start() {
    ApplySettings();
    localAddresses_ = LocalIPList();
    emit localAddressesChanged();
    try {
        server_.Start();
        if (server_.Listening() && !server_.ListeningIPv6() && HostHasIPv6()) {
            WriteLog("IPv6 not served: " + server_.IPv6Error());
        }
        if (server_.Listening() && !server_.ImplicitTlsPort.empty()) {
            WriteLog(server_.ListeningImplicitTls()
                         ? "Implicit TLS Port: " + server_.ImplicitTlsPort
                         : "Implicit TLS port not served: " + server_.ImplicitTlsError());
        }
    } catch (const std::exception& e) {
        const auto* socketError = dynamic_cast<const ESocketException*>(&e);
        WriteLog("Port already in use. Choose another one.");
        WriteLog("Server not started.");
        WriteLog(
            StartFailureCause(server_.Port, socketError ? socketError->ErrorCode() : 0, e.what()));
    }
    return server_.Listening();
}

void TServerHost::Stop() {
    server_.DisconnectAll();
    server_.Stop();
}

void TServerHost::Shutdown() {
    timer_.stop();
    server_.DisconnectAll();
}

void TServerHost::Tick() {
    try {
        policy_->Tick();
        server_.CheckDataProgress();
    } catch (const std::exception& e) {
        emit logFailed(e.what());
    }
    heapTrim_.Tick(server_.ClientCount(), server_.LastClientID());
    emit ticked();
}

}  // namespace halvik
