#include "policy/address_range.h"

#include <arpa/inet.h>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace halvik {

namespace {

constexpr int kIPv4Bits = 32;
constexpr int kIPv6Bits = 128;
constexpr int kBitsPerByte = 8;
constexpr std::size_t kMappedPrefix = 12;  // bytes before an IPv4 address in its mapped form
constexpr std::uint8_t kMappedMarker = 0xff;

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

int FamilyBits(const TIpAddress& address) {
    return address.IPv4 ? kIPv4Bits : kIPv6Bits;
}

std::optional<TIpAddress> ParseIpAddress(std::string_view text) {
    // inet_pton takes a C string: anything longer than the longest address is none anyway.
    char buffer[INET6_ADDRSTRLEN + 1];
    if (text.empty() || text.size() >= sizeof buffer) {
        return std::nullopt;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    TIpAddress address;
    if (text.find(':') == std::string_view::npos) {
        in_addr v4{};
        if (inet_pton(AF_INET, buffer, &v4) != 1) {
            return std::nullopt;
        }
        address.IPv4 = true;
        address.Bytes[kMappedPrefix - 2] = kMappedMarker;
        address.Bytes[kMappedPrefix - 1] = kMappedMarker;
        std::memcpy(address.Bytes.data() + kMappedPrefix, &v4, sizeof v4);
        return address;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, buffer, &v6) != 1) {
        return std::nullopt;
    }
    std::memcpy(address.Bytes.data(), &v6, sizeof v6);
    // An IPv4-mapped text names the IPv4 address: as an IPv6 one it would match no client, since
    // IPv4 clients come with dotted addresses.
    address.IPv4 = std::all_of(address.Bytes.begin(), address.Bytes.begin() + kMappedPrefix - 2,
                               [](std::uint8_t byte) { return byte == 0; }) &&
                   address.Bytes[kMappedPrefix - 2] == kMappedMarker &&
                   address.Bytes[kMappedPrefix - 1] == kMappedMarker;
    return address;
}

std::string FormatIpAddress(const TIpAddress& address) {
    char buffer[INET6_ADDRSTRLEN];
    const char* text =
        address.IPv4
            ? inet_ntop(AF_INET, address.Bytes.data() + kMappedPrefix, buffer, sizeof buffer)
            : inet_ntop(AF_INET6, address.Bytes.data(), buffer, sizeof buffer);
    return text == nullptr ? std::string() : std::string(text);
}

TIpAddress MaskAddress(const TIpAddress& address, int bits) {
    const int familyBits = FamilyBits(address);
    bits = std::clamp(bits, 0, familyBits);
    // Counted from the start of the 16 bytes: an IPv4 prefix keeps the mapped form's marker.
    const int keep = bits + (kIPv6Bits - familyBits);
    TIpAddress masked = address;
    for (int i = 0; i < static_cast<int>(masked.Bytes.size()); ++i) {
        const int bitsHere = std::clamp(keep - i * kBitsPerByte, 0, kBitsPerByte);
        // With a /20 on IPv4, keep is 20 + 96 = 116. Byte 13 has 12 bits left, clamped to 8,
        // giving mask 0xff; byte 14 has 4, and 0xff00 >> 4 cut to a byte is 0xf0; byte 15 has -4,
        // clamped to 0, giving 0x00.
        const auto mask = static_cast<std::uint8_t>(0xff00u >> bitsHere);
        masked.Bytes[static_cast<std::size_t>(i)] &= mask;
    }
    return masked;
}

TAddressRange ParseAddressRange(std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::string_view addressText = text.substr(0, slash);
    const auto address = ParseIpAddress(addressText);
    if (!address) {
        throw std::invalid_argument(Quoted(text) + " is no IPv4 or IPv6 address");
    }
    int bits = FamilyBits(*address);
    // A prefix of an IPv4-mapped text counts the 96 bits in front of the IPv4 address.
    const bool mapped = address->IPv4 && addressText.find(':') != std::string_view::npos;
    const int written = mapped ? static_cast<int>(kMappedPrefix) * 8 : 0;
    if (slash != std::string_view::npos) {
        const std::string_view bitsText = text.substr(slash + 1);
        const auto [end, error] =
            std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
        bits -= written;
        if (bitsText.empty() || error != std::errc() || end != bitsText.data() + bitsText.size() ||
            bits < 0 || bits > FamilyBits(*address)) {
            throw std::invalid_argument(Quoted(text) + " has no prefix length from " +
                                        std::to_string(written) + " to " +
                                        std::to_string(written + FamilyBits(*address)));
        }
    }
    TAddressRange range{MaskAddress(*address, bits), bits};
    if (!(range.Base == *address)) {
        throw std::invalid_argument(Quoted(text) + " has bits set past its prefix; " +
                                    FormatAddressRange(range) + " is meant?");
    }
    return range;
}

// Masking the address must give Base exactly, so a range whose Base has bits past its prefix would
// match nothing. The family is compared first because Bits counts within the family of Base.
bool RangeContains(const TAddressRange& range, const TIpAddress& address) {
    return address.IPv4 == range.Base.IPv4 && MaskAddress(address, range.Bits) == range.Base;
}

std::string FormatAddressRange(const TAddressRange& range) {
    std::string text = FormatIpAddress(range.Base);
    if (range.Bits != FamilyBits(range.Base)) {
        text += "/" + std::to_string(range.Bits);
    }
    return text;
}

// With ipv6Bits 64, 2001:db8:1:2::9 gives 2001:db8:1:2::/64, while an IPv4 address gives itself
// with 32 bits whatever ipv6Bits says.
TAddressRange RangeOf(const TIpAddress& address, int ipv6Bits) {
    const int bits = address.IPv4 ? kIPv4Bits : std::clamp(ipv6Bits, 0, kIPv6Bits);
    return {MaskAddress(address, bits), bits};
}

std::size_t TAddressRangeHash::operator()(const TAddressRange& range) const {
    // FNV-1a over the bytes that differ between addresses: the last eight hold an IPv4 address
    // and an IPv6 interface part, the first eight an IPv6 network.
    constexpr std::uint64_t kOffset = 14695981039346656037ull;
    constexpr std::uint64_t kPrime = 1099511628211ull;
    std::uint64_t hash = kOffset;
    for (const std::uint8_t byte : range.Base.Bytes) {
        hash = (hash ^ byte) * kPrime;
    }
    // Bits goes in as well, so 2001:db8::/32 and 2001:db8::/64 hash apart though their bytes
    // agree. The IPv4 flag may stay out: equal ranges still hash equally, and operator== tells the
    // families apart.
    hash = (hash ^ static_cast<std::uint64_t>(range.Bits)) * kPrime;
    return static_cast<std::size_t>(hash);
}

std::vector<TAddressRange> ParseAddressList(std::string_view text) {
    std::vector<TAddressRange> list;
    constexpr std::string_view kSeparators = ", ;\t";
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t start = text.find_first_not_of(kSeparators, from);
        if (start == std::string_view::npos) {
            break;
        }
        std::size_t end = text.find_first_of(kSeparators, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        list.push_back(ParseAddressRange(text.substr(start, end - start)));
        from = end;
    }
    return list;
}

bool ListContains(const std::vector<TAddressRange>& list, const TIpAddress& address) {
    return std::any_of(list.begin(), list.end(), [&address](const TAddressRange& range) {
        return RangeContains(range, address);
    });
}

}  // namespace halvik
