/*
 * Settings text becomes checked values here, and a port range becomes text again. ParsePortRange
 * splits at the first dash and lets PortNumber read each side before it tests the bounds;
 * FormatPortRange writes a parsed range in a form that parses back to the same one.
 * ResolvePassiveAddress leaves the lookup to ResolveIPv4 and turns an empty result into an
 * exception.
 */
#include "engine/passive_settings.h"

#include <stdexcept>

#include "platform/ascii.h"
#include "platform/async_socket.h"

namespace halvik {

namespace {

// Surrounding blanks dropped; digits only, else nothing.
std::optional<int> PortNumber(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    // Five digits keep value at 99999 or less, so it cannot overflow, and 70000 still reaches the
    // caller's range check.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

TPortRange ParsePortRange(std::string_view text) {
    const std::string shown(text);
    if (text.find_first_not_of(" \t") == std::string_view::npos) {
        return {};
    }
    // Without a dash, "50000" serves as both ends. In "50000-50100-7" the second part is
    // "50100-7", which PortNumber refuses.
    const auto dash = text.find('-');
    const auto low = PortNumber(text.substr(0, dash));
    const auto high = dash == std::string_view::npos ? low : PortNumber(text.substr(dash + 1));
    if (!low || !high) {
        throw std::invalid_argument("'" + shown +
                                    "' is not a port range (write it as 50000-50100)");
    }
    // Ports below 1024 belong to the host's services; a listener there needs privileges.
    if (*low < 1024 || *high > 65535) {
        throw std::invalid_argument("'" + shown + "': passive ports must lie from 1024 to 65535");
    }
    if (*low > *high) {
        throw std::invalid_argument("'" + shown + "': the first port is above the last");
    }
    return {*low, *high};
}

std::string FormatPortRange(const TPortRange& range) {
    if (range.Any()) {
        return {};
    }
    return std::to_string(range.Low) + "-" + std::to_string(range.High);
}

std::array<std::uint8_t, 4> ResolvePassiveAddress(std::string_view text) {
    const auto bytes = ResolveIPv4(text);
    if (!bytes) {
        throw std::invalid_argument("Passive address '" + std::string(text) +
                                    "' has no IPv4 address");
    }
    return *bytes;
}

}  // namespace halvik
