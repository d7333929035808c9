/*
 * Builds one THostSetup from the settings in config.ini and checks its values on the way.
 * ReadHostSetup takes the values that cannot fail directly and wraps each conversion or load that
 * can in the caller's TLoadFailures, under the name of its key, so that object decides what a
 * failure means for the rest of the read. PortProblem is separate: the port is stored as text and
 * judged on request.
 */
#include "console/host_setup.h"

#include <stdexcept>

#include "config/ini_keys.h"
#include "console/defender_setup.h"
#include "platform/async_socket.h"
#include "platform/str_to_int.h"

namespace halvik {

void ReadLeadingValues(const TIniFile& config, THostSetup& setup) {
    setup.encryption = Read(config, config_ini::kEncryption) != 0;
    setup.loginTimeOut = Read(config, config_ini::kLoginTimeOut);
    setup.addDate = Read(config, config_ini::kAddDate);
    setup.log = Read(config, config_ini::kLog);
    setup.port = Read(config, config_ini::kPort);
}

std::optional<std::string> PortProblem(std::string_view port) {
    // An empty text and one of spaces alone both end here, so "  " gives "no port is set" while "
    // 21" goes on to be resolved.
    if (port.find_first_not_of(' ') == std::string_view::npos) {
        return std::string("no port is set");
    }
    try {
        // The resolved port is dropped; what counts is whether this throws.
        ResolveServicePort(port);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::string TransferLogPath(const TIniFile& config, const std::string& folder) {
    const std::string path = Read(config, config_ini::kTransferLog);
    // Empty is tested before front(), which needs a character, and stays empty instead of becoming
    // the bare folder. With folder "/srv/", "logs/t.log" gives "/srv/logs/t.log".
    return path.empty() || path.front() == '/' ? path : folder + path;
}

THostSetup ReadHostSetup(const TIniFile& config, const std::string& folder, TSetupEffects effects,
                         TLoadFailures& failures) {
    using namespace config_ini;
    THostSetup setup;
    ReadLeadingValues(config, setup);
    // When Take hands back no value, as for a text StrToInt refuses, the limit becomes 0.
    setup.maxClients =
        failures.Take(kMaxUser.name, [&] { return StrToInt(Read(config, kMaxUser)); }).value_or(0);
    setup.dataTimeOut = Read(config, kDataTimeOut);
    setup.maxLoginAttempts = Read(config, kMaxLoginAttempts);
    setup.failedLoginDelay = Read(config, kFailedLoginDelay);
    setup.downloadLimit = LimitBytesPerSecond(Read(config, kDownloadLimit));
    setup.uploadLimit = LimitBytesPerSecond(Read(config, kUploadLimit));
    failures.Run(kPassivePorts.name, [&] {
        try {
            setup.passivePorts = ParsePortRange(Read(config, kPassivePorts));
        } catch (const std::invalid_argument& e) {
            // Rethrown to put the key's name before the reason. Exceptions of other types pass
            // without it.
            throw std::invalid_argument(std::string(kPassivePorts.name) + ": " + e.what());
        }
    });
    setup.passiveAddress = Read(config, kPassiveAddress);
    if (!setup.passiveAddress.empty()) {
        failures.Run(kPassiveAddress.name, [&] {
            // The result is not kept: setup holds the address as written.
            ResolvePassiveAddress(setup.passiveAddress);  // now, so a start fails on it
        });
    }
    failures.Run(kTransferLog.name, [&] {
        const std::string path = TransferLogPath(config, folder);
        try {
            if (effects == TSetupEffects::Serve) {
                // Serve keeps the opened log in setup. CheckOnly gets a text from OpenError and
                // throws it, so both modes leave through the same catch and name the key alike.
                setup.transferLog.Open(path);
            } else if (const std::string error = TTransferLog::OpenError(path); !error.empty()) {
                throw std::runtime_error(error);
            }
        } catch (const std::exception& e) {
            throw std::invalid_argument(std::string(kTransferLog.name) + ": " + e.what());
        }
    });
    failures.Run("TLS", [&] {
        setup.tls = LoadTlsSetup(config, folder,
                                 effects == TSetupEffects::Serve ? TOwnCertificate::MakeWhenMissing
                                                                 : TOwnCertificate::LeaveMissing);
    });
    setup.requireTlsAsked = Read(config, kRequireTls);
    setup.defender = ReadDefenderSettings(config, failures);
    return setup;
}

}  // namespace halvik
