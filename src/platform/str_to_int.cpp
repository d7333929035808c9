/*
 * Turns text into a 32-bit integer in one pass: an optional sign, an optional "$" for hexadecimal,
 * then digits added up in 64 bits and narrowed at the end. The strict form wraps the optional one
 * and throws where that returns nothing.
 */
#include "platform/str_to_int.h"

#include <cstdint>
#include <string>

namespace halvik {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<int> TryStrToInt(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const bool hex = !text.empty() && text.front() == '$';
    if (hex) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Accumulate in 64 bits; the limit check after each digit keeps it far from overflow.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    const std::uint64_t base = hex ? 16 : 10;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = hex ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) {
            return std::nullopt;
        }
        // The old value is at most 0xFFFFFFFF, so times 16 plus 15 stays below 2^36.
        value = value * base + static_cast<std::uint64_t>(digit);
        if (value > limit) {
            return std::nullopt;
        }
    }
    auto bits = static_cast<std::uint32_t>(value);
    if (negative) {
        // Unsigned negation wraps without overflow: "-2147483648" gives 0x80000000, its own
        // negative, which the cast reads as the lowest int; "-$1" gives 0xFFFFFFFF, so -1.
        bits = 0u - bits;
    }
    return static_cast<std::int32_t>(bits);
}

int StrToInt(std::string_view text) {
    if (const auto value = TryStrToInt(text)) {
        return *value;
    }
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace halvik
