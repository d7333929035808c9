/*
 * Ends the fuzzing process in one of two ways, by abort for a broken property or by a plain exit
 * for a harness fault, and makes raw input bytes printable for the reports.
 */
#include "finding.h"

#include <cstdio>
#include <cstdlib>

namespace halvik::fuzz {

void Finding(std::string_view property, std::string_view detail) {
    // A string_view need not end in a zero byte, so the lengths are passed explicitly.
    std::fprintf(stderr, "\n==== FINDING: %.*s\n%.*s\n\n", static_cast<int>(property.size()),
                 property.data(), static_cast<int>(detail.size()), detail.data());
    std::fflush(stderr);
    std::abort();
}

void HarnessFailure(std::string_view what) {
    std::fprintf(stderr, "fuzz harness: %.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(2);
}

std::string Escaped(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, 0xff would be negative and index before kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            text += c;
        } else {
            // A line feed, 0x0a, becomes \x0a: high digit first.
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xf];
        }
    }
    return text;
}

}  // namespace halvik::fuzz
