/*
 * Checks three FTPS settings as text and returns the first problem found as a message, or nothing.
 * The port is judged before the file pair, and no file is opened.
 */
#include "config/tls_settings.h"

#include "config/ini_keys.h"

#include <charconv>

namespace halvik {

namespace {

bool IsPort(std::string_view text) {
    unsigned port = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, port);
    // from_chars skips no blanks and takes no sign, and ptr == end refuses trailing text, so "990"
    // passes while " 990", "+990" and "990x" fail. A number too large for unsigned sets ec.
    return !text.empty() && ec == std::errc() && ptr == end && port >= 1 && port <= 65535;
}

}  // namespace

std::optional<std::string> TlsSettingsError(std::string_view certificate, std::string_view key,
                                            std::string_view implicit_port) {
    using namespace config_ini;
    if (!implicit_port.empty() && !IsPort(implicit_port)) {
        return std::string(kImplicitTlsPort.name) + ": '" + std::string(implicit_port) +
               "' is not a port from 1 to 65535";
    }
    // Unequal means that just one of the two is empty.
    if (certificate.empty() != key.empty()) {
        const auto& missing = certificate.empty() ? kTlsCertificate : kTlsKey;
        const auto& named = certificate.empty() ? kTlsKey : kTlsCertificate;
        return std::string(missing.name) + ": empty, while " + std::string(named.name) +
               " names a file; give both or neither";
    }
    return std::nullopt;
}

}  // namespace halvik
