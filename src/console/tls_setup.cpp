/*
 * Turns the TLS settings into a loaded context, or into an error that names the setting at fault.
 * The two paths are settled first, either from the settings or as the server's own pair, then each
 * is checked to lead to no special file, and only then are they loaded. An ETlsError from making
 * or loading the files is passed on as std::invalid_argument, like the other refusals here.
 */
#include "console/tls_setup.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "config/ini_keys.h"
#include "config/tls_settings.h"
#include "platform/tls.h"

namespace halvik {

namespace {

// A plain join, so folder must end with '/': "/srv/" and "cert.pem" give "/srv/cert.pem". An empty
// path stays empty rather than becoming the folder.
std::string InFolder(const std::string& folder, const std::string& path) {
    return path.empty() || path.front() == '/' ? path : folder + path;
}

std::string HostName() {
    // Zeroed and one byte longer than gethostname is told, so a name that is cut short still ends
    // in a zero.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

// OpenSSL opens the files by name and would wait at a FIFO for a writer, and with it the start or
// the reload. A link is followed (certificates are often kept behind links that a renewal moves);
// what it leads to must be a regular file. A file that is not there is left to OpenSSL's reason.
void RequireRegularFile(std::string_view key, const std::string& path) {
    // With an error_code, status does not throw: a path that cannot be examined passes here and is
    // left to the loading.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        throw std::invalid_argument(std::string(key) + ": " + path + " is not a regular file");
    }
}

}  // namespace

TTlsSetup LoadTlsSetup(const TIniFile& config, const std::string& folder, TOwnCertificate own) {
    TTlsSetup setup;
    // With TLS off the other keys are not even read, so a bad value in them stops nothing.
    if (!Read(config, config_ini::kTls)) {
        return setup;
    }
    setup.requireTls = Read(config, config_ini::kRequireTls);
    setup.requireSessionReuse = Read(config, config_ini::kRequireTlsReuse);
    setup.implicitPort = Read(config, config_ini::kImplicitTlsPort);
    std::string certificate = Read(config, config_ini::kTlsCertificate);
    std::string key = Read(config, config_ini::kTlsKey);
    // Must come before the test below, which looks at the certificate alone and counts on a lone
    // key having been refused.
    if (const auto error = TlsSettingsError(certificate, key, setup.implicitPort)) {
        throw std::invalid_argument(*error);
    }
    if (certificate.empty()) {
        certificate = folder + kOwnCertificateFile;
        key = folder + kOwnKeyFile;
        const bool haveCertificate = std::filesystem::exists(certificate);
        // Half a pair is refused, not completed: with the certificate there and the key gone, the
        // message calls the key missing and asks for the certificate's removal.
        if (haveCertificate != std::filesystem::exists(key)) {
            throw std::invalid_argument(
                std::string(config_ini::kTlsKey.name) + ": " +
                (haveCertificate ? key : certificate) + " is missing; remove " +
                (haveCertificate ? certificate : key) + " to have both made anew");
        }
        // The flags and the port read above still go back to the caller; only the context is
        // absent.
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
    RequireRegularFile(config_ini::kTlsCertificate.name, certificate);
    RequireRegularFile(config_ini::kTlsKey.name, key);
    try {
        setup.context = TTlsContext::FromFiles(certificate, key);
    } catch (const ETlsError& e) {
        throw std::invalid_argument(std::string(config_ini::kTlsCertificate.name) + ": " +
                                    e.what());
    }
    return setup;
}

}  // namespace halvik
