#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvik {

// Letter case and blanks as the protocol and the INI files know them: ASCII only, whatever the
// locale, so a name compares the same on every host; bytes above 127 pass unchanged.

constexpr char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// In place, for texts already owned: no copy.
inline void MakeUpperAscii(std::string& text) {
    for (char& c : text) {
        c = UpperAscii(c);
    }
}

inline std::string UpperAscii(std::string_view text) {
    std::string result(text);
    MakeUpperAscii(result);
    return result;
}

constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Orders texts as EqualNoCase compares them; transparent, so a map keyed by strings is searched
// with a string_view.
struct TLessNoCase {
    using is_transparent = void;
    constexpr bool operator()(std::string_view a, std::string_view b) const {
        const std::size_t common = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < common; ++i) {
            const char x = LowerAscii(a[i]);
            const char y = LowerAscii(b[i]);
            if (x != y) {
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            }
        }
        return a.size() < b.size();
    }
};

// The separators of a command line and of an INI line.
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

constexpr bool IsAsciiAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace halvik
