/*
 * Checks the path from a raw command line to its keyword and parameters, and the string helpers
 * used around it. CleanCommandLine removes Telnet escapes and cuts the line to 255 bytes;
 * SplitCommandLine then takes the cleaned line apart. The remaining tests cover the 255-byte
 * string type, reply formatting and the quoting of paths.
 */
#include <gtest/gtest.h>

#include "engine/ftp_server.h"
#include "support/case_names.h"

namespace halvik {
namespace {

struct LineCase {
    std::string raw;
    std::string keyword;
    std::string params;
};

class CommandLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTest, SplitsKeywordAndParameters) {
    const LineCase& c = GetParam();
    const TParsedCommand parsed = SplitCommandLine(CleanCommandLine(c.raw));
    EXPECT_EQ(parsed.Keyword, c.keyword);
    EXPECT_EQ(parsed.Params, c.params);
}

const std::string kIac = "\xff";

// The keyword is upper-cased and ends at the first byte that is not a letter; parameters keep
// their trailing blanks. IAC IAC yields one 0xff, IAC with another byte vanishes, and so does a
// lone IAC at the end. Some literals are split because a hex escape would swallow a following A or
// b.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    ::testing::Values(
        LineCase{"NOOP", "NOOP", ""}, LineCase{"noop", "NOOP", ""}, LineCase{"nOoP", "NOOP", ""},
        LineCase{" \t NOOP", "NOOP", ""}, LineCase{"NOOP;x", "NOOP", ";x"},
        LineCase{"X-Y", "X", "-Y"}, LineCase{"", "", ""},
        LineCase{"#comment here", "", "#comment here"}, LineCase{"RETR  a b  ", "RETR", "a b  "},
        LineCase{"RETR ABORT.TXT", "RETR", "ABORT.TXT"},
        LineCase{"\xf2"
                 "ABOR",
                 "ABOR", ""},
        LineCase{"xABOR", "ABOR", ""}, LineCase{kIac + "\xf4" + kIac + "\xf2" + "ABOR", "ABOR", ""},
        LineCase{"STOR a" + kIac + kIac + "b", "STOR",
                 "a\xff"
                 "b"},
        LineCase{"STOR a" + kIac + "xb", "STOR", "ab"}, LineCase{"STOR a" + kIac, "STOR", "a"},
        LineCase{"CWD \xe9t\xe9", "CWD", "\xe9t\xe9"}),
    testing::NameAfter<&LineCase::raw>());

TEST(CommandLineTest, KeepsOnlyTheFirst255Bytes) {
    // 300 bytes in; 255 remain, less the 5 of "STOR ", which leaves 250.
    const std::string raw = "STOR " + std::string(295, 'n');
    const std::string line = CleanCommandLine(raw);
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(SplitCommandLine(line).Params, std::string(250, 'n'));
}

TEST(CommandLineTest, EscapesDoNotCountTowardsTheCut) {
    std::string raw = "STOR ";
    // The pairs add 600 bytes, so a cut made before removing them would lose "name".
    for (int i = 0; i < 300; ++i) {
        raw += kIac + "\xf1";  // IAC NOP pairs vanish entirely
    }
    raw += "name";
    EXPECT_EQ(CleanCommandLine(raw), "STOR name");
}

TEST(FtpStringTest, CutsAt255Bytes) {
    TFtpString s = std::string(300, 'a');
    EXPECT_EQ(s.size(), 255u);
    const std::string kept(300, 'b');
    s = kept;
    EXPECT_EQ(s.str(), std::string(255, 'b'));
    s = std::string(256, 'c');
    EXPECT_EQ(s.str(), std::string(255, 'c'));
    s = "short";
    EXPECT_EQ(s, "short");
    EXPECT_EQ(TrimFtp("\t a b \r\n"), "a b");
    EXPECT_EQ(UpperAscii("ab\xe9z"), "AB\xe9Z");
    // A placeholder without an argument stays as written.
    EXPECT_EQ(FormatReply("1 %s 2 %d 3 %s", {"x", "7"}), "1 x 2 7 3 %s");
    // "%%" is no escape: the first % stays and "%s" after it is filled.
    EXPECT_EQ(FormatReply("%%s%x%", {"a"}), "%a%x%");
    // Inserted text is not scanned again for placeholders.
    EXPECT_EQ(FormatReply("%s%s", {"%s", "b"}), "%sb");
    EXPECT_EQ(FormatReply("", {"a"}), "");
}

// What clients read back from between the quotes of a 257 reply.
TEST(FtpStringTest, QuotedPathDoublesItsQuotes) {
    // Two quotes become six: each doubled, plus the enclosing pair.
    const std::pair<const char*, const char*> table[] = {
        {"/x", "\"/x\""},
        {"", "\"\""},
        {"a\"b", "\"a\"\"b\""},
        {"\"\"", "\"\"\"\"\"\""},
        {"C:\\FTP\\it's", "\"C:\\FTP\\it's\""},
    };
    for (const auto& [path, quoted] : table) {
        EXPECT_EQ(QuotedPath(path), quoted) << path;
    }
}

}  // namespace
}  // namespace halvik
