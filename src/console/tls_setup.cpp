#include "console/tls_setup.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <stdexcept>

#include "config/ini_keys.h"
#include "config/tls_settings.h"
#include "platform/tls.h"

namespace halvik {

namespace {

std::string InFolder(const std::string& folder, const std::string& path) {
    return path.empty() || path.front() == '/' ? path : folder + path;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

}  // namespace

TTlsSetup LoadTlsSetup(const TIniFile& config, const std::string& folder, TOwnCertificate own) {
    TTlsSetup setup;
    if (!Read(config, config_ini::kTls)) {
        return setup;
    }
    setup.requireTls = Read(config, config_ini::kRequireTls);
    setup.requireSessionReuse = Read(config, config_ini::kRequireTlsReuse);
    setup.implicitPort = Read(config, config_ini::kImplicitTlsPort);
    std::string certificate = Read(config, config_ini::kTlsCertificate);
    std::string key = Read(config, config_ini::kTlsKey);
    if (const auto error = TlsSettingsError(certificate, key, setup.implicitPort)) {
        throw std::invalid_argument(*error);
    }
    if (certificate.empty()) {
        certificate = folder + kOwnCertificateFile;
        key = folder + kOwnKeyFile;
        const bool haveCertificate = std::filesystem::exists(certificate);
        if (haveCertificate != std::filesystem::exists(key)) {
            throw std::invalid_argument(
                std::string(config_ini::kTlsKey.name) + ": " +
                (haveCertificate ? key : certificate) + " is missing; remove " +
                (haveCertificate ? certificate : key) + " to have both made anew");
        }
        if (!haveCertificate && own == TOwnCertificate::LeaveMissing) {
            return setup;
        }
        if (!haveCertificate) {
            try {
                MakeSelfSignedCertificate(certificate, key, HostName());
            } catch (const ETlsError& e) {
                throw std::invalid_argument(std::string(config_ini::kTlsCertificate.name) + ": " +
                                            e.what());
            }
            setup.madeCertificate = certificate;
        }
    } else {
        certificate = InFolder(folder, certificate);
        key = InFolder(folder, key);
    }
    try {
        setup.context = TTlsContext::FromFiles(certificate, key);
    } catch (const ETlsError& e) {
        throw std::invalid_argument(std::string(config_ini::kTlsCertificate.name) + ": " +
                                    e.what());
    }
    return setup;
}

}  // namespace halvik
