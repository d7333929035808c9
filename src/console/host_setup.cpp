#include "console/host_setup.h"

#include <stdexcept>

#include "config/entries.h"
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
    if (port.find_first_not_of(' ') == std::string_view::npos) {
        return std::string("no port is set");
    }
    try {
        ResolveServicePort(port);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::string TransferLogPath(const TIniFile& config, const std::string& folder) {
    const std::string path = Read(config, config_ini::kTransferLog);
    return path.empty() || path.front() == '/' ? path : folder + path;
}

namespace {

// "UploadAction", "UploadWebhook" and their limits, each that does not load told to failures.
void ReadUploadActions(const TIniFile& config, TUploadActions::TSettings& settings,
                       TLoadFailures& failures) {
    using namespace config_ini;
    failures.Run(kUploadAction.name, [&] {
        const auto program = SplitProgramLine(Read(config, kUploadAction));
        if (!program) {
            throw std::invalid_argument(std::string(kUploadAction.name) +
                                        ": a quote is left open or a backslash ends it");
        }
        settings.Program = *program;
    });
    failures.Run(kUploadWebhook.name, [&] {
        if (const std::string webhook = Read(config, kUploadWebhook); !webhook.empty()) {
            settings.Webhook = WebhookUrl(webhook);
            if (!settings.Webhook) {
                throw std::invalid_argument(std::string(kUploadWebhook.name) +
                                            ": an http or https address expected");
            }
        }
    });
    settings.AtOnce = Read(config, kUploadActionsAtOnce);
    settings.TimeOutSeconds = Read(config, kUploadActionTimeOut);
    for (const auto& [key, value] :
         {std::pair{kUploadActionsAtOnce.name, settings.AtOnce},
          std::pair{kUploadActionTimeOut.name, settings.TimeOutSeconds}}) {
        failures.Run(key, [&, key = key, value = value] {
            if (value < 1) {
                throw std::invalid_argument(std::string(key) + ": 1 or more expected");
            }
        });
    }
}

}  // namespace

THostSetup ReadHostSetup(const TIniFile& config, const std::string& folder, TSetupEffects effects,
                         TLoadFailures& failures) {
    using namespace config_ini;
    THostSetup setup;
    ReadLeadingValues(config, setup);
    setup.maxClients =
        failures.Take(kMaxUser.name, [&] { return StrToInt(Read(config, kMaxUser)); }).value_or(0);
    setup.dataTimeOut = Read(config, kDataTimeOut);
    setup.maxLoginAttempts = Read(config, kMaxLoginAttempts);
    setup.failedLoginDelay = Read(config, kFailedLoginDelay);
    setup.hashMaxSize = Read(config, kHashMaxSize);
    failures.Run(kUploadMode.name, [&] {
        const std::optional<TUploadMode> mode = UploadModeOf(Read(config, kUploadMode));
        if (!mode) {
            throw std::invalid_argument(std::string(kUploadMode.name) + ": 0, 1 or 2 expected");
        }
        setup.uploadMode = *mode;
    });
    ReadUploadActions(config, setup.uploadActions, failures);
    const int minFreeMib = Read(config, kMinFreeSpace);
    setup.minFreeSpace = minFreeMib > 0 ? std::int64_t{minFreeMib} * kBytesPerMib : -1;
    setup.downloadLimit = LimitBytesPerSecond(Read(config, kDownloadLimit));
    setup.uploadLimit = LimitBytesPerSecond(Read(config, kUploadLimit));
    failures.Run(kPassivePorts.name, [&] {
        try {
            setup.passivePorts = ParsePortRange(Read(config, kPassivePorts));
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string(kPassivePorts.name) + ": " + e.what());
        }
    });
    setup.passiveAddress = Read(config, kPassiveAddress);
    if (!setup.passiveAddress.empty()) {
        failures.Run(kPassiveAddress.name, [&] {
            ResolvePassiveAddress(setup.passiveAddress);  // now, so a start fails on it
        });
    }
    failures.Run(kTransferLog.name, [&] {
        const std::string path = TransferLogPath(config, folder);
        try {
            if (effects == TSetupEffects::Serve) {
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
