#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvik {

// The ports passive listeners may use: Low to High inclusive, or any port the system picks when
// Low is 0.
struct TPortRange {
    int Low = 0;
    int High = 0;
    bool Any() const { return Low == 0; }
    friend bool operator==(const TPortRange&, const TPortRange&) = default;
};

// "50000-50100" (blanks around the numbers allowed), a single port "50000", or empty for any.
// Throws std::invalid_argument with the reason for anything else: ports outside 1024 to 65535,
// a first port above the last, other characters.
TPortRange ParsePortRange(std::string_view text);
// "50000-50100"; empty for any.
std::string FormatPortRange(const TPortRange& range);

// The IPv4 address PASV announces for a setting: a dotted address, or a host name resolved now
// to its first IPv4 address. Throws std::invalid_argument naming the setting's value when it
// gives none.
std::array<std::uint8_t, 4> ResolvePassiveAddress(std::string_view text);

}  // namespace halvik
