/*
 * Runs a table of texts through both integer conversions, TryStrToInt and StrToInt, and holds them
 * to the same verdict. An expected value must come back from both. An expected nullopt means that
 * the first returns an empty optional and the second throws EConvertError with the text quoted in
 * its message.
 */
#include "platform/str_to_int.h"

#include "support/case_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace halvik {
namespace {

struct ConversionCase {
    std::string text;
    std::optional<int> expected;
};

class StrToIntTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(StrToIntTest, ConvertsOrRefuses) {
    const ConversionCase& c = GetParam();
    EXPECT_EQ(TryStrToInt(c.text), c.expected);
    if (c.expected) {
        EXPECT_EQ(StrToInt(c.text), *c.expected);
    } else {
        try {
            StrToInt(c.text);
            // FAIL returns from the test body when StrToInt gives back a value, so the handler
            // below sees just what the conversion threw.
            FAIL() << "no error for '" << c.text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + c.text + "' is not a valid integer value");
        }
    }
}

// Hexadecimal texts may fill all 32 bits and wrap to negative, so $FFFFFFFF is -1, while decimal
// 2147483648 is refused. The lowest int is spelled -2147483647 - 1 because the literal 2147483648
// does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Syntax, StrToIntTest,
    ::testing::Values(
        ConversionCase{"0", 0}, ConversionCase{"42", 42}, ConversionCase{"+7", 7},
        ConversionCase{"-5", -5}, ConversionCase{"007", 7}, ConversionCase{"$1F", 31},
        ConversionCase{"$1f", 31}, ConversionCase{"-$10", -16},
        ConversionCase{"2147483647", 2147483647}, ConversionCase{"-2147483648", -2147483647 - 1},
        ConversionCase{"$7FFFFFFF", 2147483647}, ConversionCase{"$FFFFFFFF", -1},
        ConversionCase{"$80000000", -2147483647 - 1},
        // Not numbers, or out of range: the strict conversion must refuse them all.
        ConversionCase{"", std::nullopt}, ConversionCase{"-", std::nullopt},
        ConversionCase{"+", std::nullopt}, ConversionCase{"$", std::nullopt},
        ConversionCase{"12abc", std::nullopt}, ConversionCase{"abc", std::nullopt},
        ConversionCase{" 5", std::nullopt}, ConversionCase{"5 ", std::nullopt},
        ConversionCase{"1.5", std::nullopt}, ConversionCase{"0x1F", std::nullopt},
        ConversionCase{"$G", std::nullopt}, ConversionCase{"--5", std::nullopt},
        ConversionCase{"2147483648", std::nullopt}, ConversionCase{"-2147483649", std::nullopt},
        ConversionCase{"9999999999", std::nullopt}, ConversionCase{"$100000000", std::nullopt}),
    testing::NameAfter<&ConversionCase::text>());

}  // namespace
}  // namespace halvik
