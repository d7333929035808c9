#pragma once

#include <string>
#include <string_view>

#include "config/entries.h"
#include "policy/address_range.h"

namespace halvik {

// Whether a ban list entry refuses a peer address. Only a deny entry refuses. Its contains form
// refuses every peer address that contains its address text (case-sensitive; an empty text
// refuses nobody); its range form refuses the addresses of its CIDR range, and nobody when the
// text is no range.
bool BanRefuses(const TBanEntry& entry, std::string_view peer_address);

// The address text of a deny entry that refuses exactly range: always with its prefix length,
// so that even one address is read as a range ("192.0.2.7/32", "2001:db8:1:2::/64").
std::string ExactBanAddress(const TAddressRange& range);

}  // namespace halvik
