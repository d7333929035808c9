/*
 * Judges a peer address against one ban list entry, by substring or by CIDR range, and writes a
 * range as text that the range form can read back.
 */
#include "policy/ban_match.h"

#include <stdexcept>

namespace halvik {

bool BanRefuses(const TBanEntry& entry, std::string_view peer_address) {
    if (entry.kind != kBanDeny || entry.address.empty()) {
        return false;
    }
    if (entry.match == TBanMatch::Contains) {
        return peer_address.find(entry.address) != std::string_view::npos;
    }
    // Only the range form needs a numeric peer; the contains form compares raw text.
    const auto peer = ParseIpAddress(peer_address);
    if (!peer) {
        return false;
    }
    try {
        return RangeContains(ParseAddressRange(entry.address), *peer);
    } catch (const std::invalid_argument&) {
        return false;
    }
}

std::string ExactBanAddress(const TAddressRange& range) {
    return FormatIpAddress(range.Base) + "/" + std::to_string(range.Bits);
}

}  // namespace halvik
