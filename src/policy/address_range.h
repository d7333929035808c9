#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvik {

// Addresses as numbers rather than texts, ranges of them written the CIDR way, and lists of
// ranges. No sockets and no name look-ups: only numeric texts are addresses here.

// An IPv4 or IPv6 address. IPv4 is held in its IPv4-mapped form (::ffff:a.b.c.d) and marked, so
// one comparison serves both families and the two never meet.
struct TIpAddress {
    std::array<std::uint8_t, 16> Bytes{};
    bool IPv4 = false;
    bool operator==(const TIpAddress&) const = default;
};

// The bits of an address's family: 32 for IPv4, 128 for IPv6.
int FamilyBits(const TIpAddress& address);

// A numeric address text of either family, as the peer address of a connection reads; nothing for
// any other text (host names, zones, blanks around it).
std::optional<TIpAddress> ParseIpAddress(std::string_view text);
// Dotted IPv4, or the standard shortest IPv6 form (RFC 5952).
std::string FormatIpAddress(const TIpAddress& address);

// The first bits of the address, counted within its family, the rest cleared; bits outside
// 0 .. FamilyBits are taken as the nearest end.
TIpAddress MaskAddress(const TIpAddress& address, int bits);

// Every address whose first Bits bits are those of Base (Base has the others cleared).
struct TAddressRange {
    TIpAddress Base;
    int Bits = 0;
    bool operator==(const TAddressRange&) const = default;
};

// "192.0.2.7" (one address), "192.0.2.0/24", "2001:db8::1", "2001:db8::/32". Throws
// std::invalid_argument saying what is wrong with the text; a range with bits set past its
// prefix ("192.0.2.7/24") is refused as well, since it means another range than it names.
TAddressRange ParseAddressRange(std::string_view text);
bool RangeContains(const TAddressRange& range, const TIpAddress& address);
// The address alone for a range of one address, else address "/" bits.
std::string FormatAddressRange(const TAddressRange& range);
// The range an address belongs to when addresses of its family are taken ipv6Bits at a time for
// IPv6 and one at a time for IPv4 (a network hands out IPv6 addresses by the /64, so a single
// client owns all of one).
TAddressRange RangeOf(const TIpAddress& address, int ipv6Bits);

struct TAddressRangeHash {
    std::size_t operator()(const TAddressRange& range) const;
};

// A list of ranges in a text, entries split by commas, semicolons or blanks; an empty text is an
// empty list. Throws std::invalid_argument naming the first entry that is no range and why.
std::vector<TAddressRange> ParseAddressList(std::string_view text);
bool ListContains(const std::vector<TAddressRange>& list, const TIpAddress& address);

}  // namespace halvik
