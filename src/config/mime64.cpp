/*
 * Converts raw bytes to base64 text and back, with one alphabet string serving both directions.
 * Encoding packs up to three bytes into a 24-bit group and cuts it into four 6-bit indexes.
 * Decoding first filters the text down to alphabet characters and "=", then pads it to a multiple
 * of four and only then reads groups, so skipped characters cannot shift a group's boundaries.
 */
#include "config/mime64.h"

#include <algorithm>
#include <cstdint>

namespace halvik {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kSkipped = " \t\r\n$()[]{},;:-_*\\\"'";

int AlphabetValue(char c) {
    const std::size_t at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string Mime64Encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            group = (group << 8) |
                    (i < count ? static_cast<std::uint8_t>(bytes[at + i]) : std::uint32_t{0});
        }
        for (std::size_t i = 0; i < 4; ++i) {
            // A group of count bytes fills count + 1 characters. The single byte 0x4D gives group
            // 0x4D0000, indexes 19 and 16, hence "TQ==".
            text += i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
        }
    }
    return text;
}

std::string Mime64Decode(std::string_view text) {
    std::string kept;
    kept.reserve(text.size() + 3);
    for (const char c : text) {
        if (AlphabetValue(c) >= 0 || c == '=') {
            kept += c;
        } else if (kSkipped.find(c) == std::string_view::npos) {
            throw ECipherError("Input is not an valid MIME64 Format.");
        }
    }
    while (kept.size() % 4 != 0) {
        kept += '=';
    }
    std::string bytes;
    bytes.reserve(kept.size() / 4 * 3);
    for (std::size_t at = 0; at < kept.size(); at += 4) {
        std::uint32_t group = 0;
        std::size_t padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int value = AlphabetValue(kept[at + i]);
            padding += value < 0 ? 1 : 0;
            group = (group << 6) | static_cast<std::uint32_t>(std::max(value, 0));
        }
        // "TQ==" has padding 2 and yields 3 - 2 = 1 byte. Four "=" count as 4, and the cap keeps
        // the unsigned subtraction from wrapping.
        const std::size_t produced = 3 - std::min<std::size_t>(padding, 3);
        for (std::size_t i = 0; i < produced; ++i) {
            bytes += static_cast<char>((group >> (16 - 8 * i)) & 0xFF);
        }
    }
    return bytes;
}

}  // namespace halvik
