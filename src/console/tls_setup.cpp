#include "console/tls_setup.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <filesystem>
#include <stdexcept>

#include "config/ini_keys.h"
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

std::string CheckedPort(const std::string& text) {
    unsigned port = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, port);
    if (text.empty() || ec != std::errc() || ptr != end || port < 1 || port > 65535) {
        throw std::invalid_argument(std::string(config_ini::kImplicitTlsPort.name) + ": '" + text +
                                    "' is not a port from 1 to 65535");
    }
    return text;
}

}  // namespace

TTlsSetup LoadTlsSetup(const TIniFile& config, const std::string& folder) {
    TTlsSetup setup;
    if (!Read(config, config_ini::kTls)) {
        return setup;
    }
    setup.requireTls = Read(config, config_ini::kRequireTls);
    if (const std::string port = Read(config, config_ini::kImplicitTlsPort); !port.empty()) {
        setup.implicitPort = CheckedPort(port);
    }
    std::string certificate = Read(config, config_ini::kTlsCertificate);
    std::string key = Read(config, config_ini::kTlsKey);
    if (certificate.empty() != key.empty()) {
        const auto& missing = certificate.empty() ? config_ini::kTlsCertificate : config_ini::kTlsKey;
        throw std::invalid_argument(std::string(missing.name) + ": empty, while " +
                                    std::string(certificate.empty() ? config_ini::kTlsKey.name
                                                                    : config_ini::kTlsCertificate.name) +
                                    " names a file; give both or neither");
    }
    if (certificate.empty()) {
        certificate = folder + kOwnCertificateFile;
        key = folder + kOwnKeyFile;
        const bool haveCertificate = std::filesystem::exists(certificate);
        if (haveCertificate != std::filesystem::exists(key)) {
            throw std::invalid_argument(std::string(config_ini::kTlsKey.name) + ": " +
                                        (haveCertificate ? key : certificate) +
                                        " is missing; remove " +
                                        (haveCertificate ? certificate : key) +
                                        " to have both made anew");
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
        throw std::invalid_argument(std::string(config_ini::kTlsCertificate.name) + ": " + e.what());
    }
    return setup;
}

}  // namespace halvik
