#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/load_failures.h"
#include "console/tls_setup.h"
#include "console/transfer_log.h"
#include "engine/passive_settings.h"
#include "platform/ini_file.h"
#include "policy/defender.h"

namespace halvik {

// "Setup" of config.ini as the server reads, checks and loads it, ready to be taken at once.
struct THostSetup {
    bool encryption = true;
    int loginTimeOut = 0;
    bool addDate = false;
    bool log = false;
    std::string port;
    int maxClients = 0;
    int dataTimeOut = 0;
    int maxLoginAttempts = 0;
    int failedLoginDelay = 0;        // milliseconds
    std::int64_t downloadLimit = 0;  // bytes per second, all sessions together; 0: none
    std::int64_t uploadLimit = 0;
    TPortRange passivePorts;
    std::string passiveAddress;
    TTransferLog transferLog;
    TTlsSetup tls;
    bool requireTlsAsked = false;  // RequireTLS, which TLS off leaves without effect
    TDefenderSettings defender;
};

// What loading may do besides reading: the server opens the transfer log and makes its own
// certificate when TLS wants one and none is there; a check of the files (halvik-admin check)
// opens and makes nothing, and judges whether the transfer log would open.
enum class TSetupEffects { Serve, CheckOnly };

// The values of "Setup" before the client limit, read as they are: none can fail.
void ReadLeadingValues(const TIniFile& config, THostSetup& setup);

// Every value of "Setup" as the server takes it. folder (ending in '/') is where relative file
// names are. Each value that does not load goes to failures: "MaxUser" that is no number
// (EConvertError), PassivePorts that is no range, a PassiveAddress that does not resolve now, a
// TransferLog that cannot be opened, a TLS setting (see LoadTlsSetup), a Defender key (see
// ReadDefenderSettings); std::invalid_argument texts name the key.
THostSetup ReadHostSetup(const TIniFile& config, const std::string& folder, TSetupEffects effects,
                         TLoadFailures& failures);

// Why the listener could not take port (blank: none is set; not a number up to 65535 nor a
// service name), as its own reading of the text says; nothing when it could.
std::optional<std::string> PortProblem(std::string_view port);

// The transfer log path of config.ini: a relative one is in folder; empty: none.
std::string TransferLogPath(const TIniFile& config, const std::string& folder);

}  // namespace halvik
