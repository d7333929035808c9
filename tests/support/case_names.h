#pragma once

// Names for the cases of parameterised tables. Each case keeps one readable name from run to run
// (and so `ctest -R` can pick it), where the default would be its index and the test listing
// would print the case's bytes.

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace halvik::testing {

// A test name spelling `text`: letters and digits stay, every other byte becomes '_' and its two
// hex digits, so distinct texts give distinct names; the empty text is "Empty". Of a text longer
// than kHead + kTail bytes only its head and tail are spelled, around its length
// ("xxx..._2047Bytes_xxx_0a"); should two such names meet, the test program stops on the
// duplicate name rather than run one case under the other's name.
inline std::string NameFromText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    constexpr std::size_t kHead = 40;
    constexpr std::size_t kTail = 16;
    if (text.empty()) {
        return "Empty";
    }
    const auto spell = [](std::string_view part) {
        std::string spelled;
        for (const char c : part) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                (byte >= 'a' && byte <= 'z')) {
                spelled += c;
            } else {
                spelled += '_';
                spelled += kHex[byte >> 4];
                spelled += kHex[byte & 0xf];
            }
        }
        return spelled;
    };
    if (text.size() <= kHead + kTail) {
        return spell(text);
    }
    return spell(text.substr(0, kHead)) + "_" + std::to_string(text.size()) + "Bytes_" +
           spell(text.substr(text.size() - kTail));
}

// A name for a case told apart by several texts: their names joined by "__", which no single
// text's name holds.
inline std::string NameFromTexts(std::initializer_list<std::string_view> texts) {
    std::string name;
    for (const std::string_view text : texts) {
        name += (name.empty() ? "" : "__") + NameFromText(text);
    }
    return name;
}

// Names each case of a table after its `name` field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
        return param.param.name;
    }
};

// Names each case after the text of the field `Field` points to (a string member).
template <auto Field>
struct NameAfter {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
        return NameFromText(param.param.*Field);
    }
};

}  // namespace halvik::testing
