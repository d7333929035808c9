/*
 * Checks how a line assembler cuts a byte stream into lines. A helper plays the connection: it
 * asks for space, copies bytes in, commits the count and drains the finished lines before the next
 * read. The table cases send one input through it in different pieces, so the result may depend
 * only on the bytes. The remaining tests cover two lines buffered at once, tiny capacities, and
 * resizing while bytes wait.
 */
#include "engine/line_assembler.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_names.h"

namespace halvik {
namespace {

constexpr int kCapacity = 2048;

// Feeds the chunks as a connection would (as much as there is room for, every complete line
// taken after each read) and collects the lines; each must end with a zero byte.
std::vector<std::string> Assemble(TLineAssembler& lines, const std::vector<std::string>& chunks) {
    std::vector<std::string> out;
    const auto takeLines = [&] {
        // Each line is copied out before the next call, and by length, because a line may itself
        // contain zero bytes.
        while (const auto line = lines.Next()) {
            EXPECT_EQ(line->text[line->length], '\0');
            out.emplace_back(line->text, static_cast<std::size_t>(line->length));
        }
    };
    for (std::string_view chunk : chunks) {
        while (!chunk.empty()) {
            const std::span<char> space = lines.Space();
            // Without this exit, an assembler offering no room would make n zero and the loop
            // would never shorten the chunk.
            if (space.empty()) {
                ADD_FAILURE() << "no room while " << lines.Held() << " bytes are held";
                return out;
            }
            const std::size_t n = std::min(space.size(), chunk.size());
            std::memcpy(space.data(), chunk.data(), n);
            lines.Commit(static_cast<int>(n));
            chunk.remove_prefix(n);
            takeLines();
        }
    }
    return out;
}

struct AssemblyCase {
    std::string input;
    std::vector<std::string> lines;
    int held;  // bytes left waiting for their line's end
};

class LineAssemblerCases : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(LineAssemblerCases, GivesTheSameLinesHoweverTheBytesArrive) {
    const AssemblyCase& c = GetParam();
    {
        TLineAssembler lines(kCapacity);
        EXPECT_EQ(Assemble(lines, {c.input}), c.lines) << "in one piece";
        EXPECT_EQ(lines.Held(), c.held);
    }
    // Both pieces are non-empty: the six bytes of "NOOP\r\n" give cuts 1 to 5, and cut 5 parts the
    // CR from its LF. A one-byte input has no cut.
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
        TLineAssembler lines(kCapacity);
        EXPECT_EQ(Assemble(lines, {c.input.substr(0, cut), c.input.substr(cut)}), c.lines)
            << "split at " << cut;
        EXPECT_EQ(lines.Held(), c.held) << "split at " << cut;
    }
    std::vector<std::string> bytes;
    for (const char byte : c.input) {
        bytes.emplace_back(1, byte);
    }
    TLineAssembler lines(kCapacity);
    EXPECT_EQ(Assemble(lines, bytes), c.lines) << "byte by byte";
    EXPECT_EQ(lines.Held(), c.held);
}

// An expected {""} means one empty line, {} means none. The input with a zero byte states its
// length, 10, because a plain literal would end after "PASS ". Only the one CR directly before the
// LF is dropped, so "NOOP\r\r\n" keeps the other.
INSTANTIATE_TEST_SUITE_P(
    Inputs, LineAssemblerCases,
    ::testing::Values(
        AssemblyCase{"NOOP\r\n", {"NOOP"}, 0}, AssemblyCase{"NOOP\n", {"NOOP"}, 0},
        AssemblyCase{"NOOP\r\r\n", {"NOOP\r"}, 0}, AssemblyCase{"\r\n", {""}, 0},
        AssemblyCase{"\n", {""}, 0}, AssemblyCase{"A\r\nB\r\n", {"A", "B"}, 0},
        AssemblyCase{"NOOP", {}, 4}, AssemblyCase{"A\nB", {"A"}, 1},
        AssemblyCase{"A\rB\r\n", {"A\rB"}, 0},
        AssemblyCase{std::string("PASS \0x\xff\r\n", 10), {std::string("PASS \0x\xff", 8)}, 0},
        AssemblyCase{"USER anne\r\nPASS se\xffret\r\n\r\nCWD /a b/\nNOOP\r\r\nQUIT\r\n",
                     {"USER anne", "PASS se\xffret", "", "CWD /a b/", "NOOP\r", "QUIT"},
                     0},
        // The longest line that fits, with either ending.
        AssemblyCase{std::string(2046, 'x') + "\n", {std::string(2046, 'x')}, 0},
        AssemblyCase{std::string(2045, 'x') + "\r\n", {std::string(2045, 'x')}, 0},
        // One byte more without an LF fills the buffer: "OVER", and what follows goes on.
        AssemblyCase{std::string(2047, 'x'), {"OVER"}, 0},
        AssemblyCase{std::string(2047, 'x') + "\r\nNOOP\r\n", {"OVER", "", "NOOP"}, 0}),
    testing::NameAfter<&AssemblyCase::input>());

TEST(LineAssemblerTest, ALineStaysInPlaceUntilTheNextCall) {
    TLineAssembler lines(kCapacity);
    Assemble(lines, {"NOO"});
    const std::span<char> space = lines.Space();
    // Copied in by hand because Assemble would drain both lines. The held "NOO" and these nine
    // bytes make two lines; taking the first leaves "QUIT\r\n", six bytes.
    std::memcpy(space.data(), "P\r\nQUIT\r\n", 9);
    lines.Commit(9);
    const auto first = lines.Next();
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->text, "NOOP");
    EXPECT_EQ(lines.Held(), 6);  // the line handed over no longer counts
    const auto second = lines.Next();
    ASSERT_TRUE(second);
    EXPECT_STREQ(second->text, "QUIT");
    EXPECT_FALSE(lines.Next());
    EXPECT_EQ(lines.Held(), 0);
}

TEST(LineAssemblerTest, ACapacityTooSmallForOverDropsWhatFillsIt) {
    struct Case {
        int capacity;
        std::string input;
        std::vector<std::string> lines;
    };
    // One byte is kept for the closing zero, so capacity 6 takes five. In "ab\nxxxxx" the first
    // five bytes yield "ab" and leave "xx"; the other three fill the room again, and that text is
    // dropped without a line.
    const std::vector<Case> table = {
        {7, "xxxxxx", {"OVER"}},  // "OVER\r\n" and its zero byte just fit
        {6, "xxxxx", {}},        {6, "ab\nxxxxx", {"ab"}}, {2, "\n", {""}}, {1, "", {}},
    };
    for (const Case& c : table) {
        TLineAssembler lines(c.capacity);
        EXPECT_EQ(Assemble(lines, {c.input}), c.lines) << "capacity " << c.capacity;
        EXPECT_EQ(lines.Held(), 0) << "capacity " << c.capacity;
    }
    TLineAssembler none(0);
    EXPECT_TRUE(none.Space().empty());
    // With no room offered, a commit must not count bytes that were never stored.
    none.Commit(5);
    EXPECT_EQ(none.Held(), 0);
}

TEST(LineAssemblerTest, ResizesOnlyWhileNothingIsHeldAndClearForgetsEverything) {
    TLineAssembler lines(kCapacity);
    Assemble(lines, {"partial"});
    EXPECT_FALSE(lines.Resize(4096));
    EXPECT_EQ(lines.Capacity(), kCapacity);
    lines.Clear();
    EXPECT_EQ(lines.Held(), 0);
    EXPECT_FALSE(lines.Next());
    EXPECT_TRUE(lines.Resize(4096));
    EXPECT_EQ(lines.Capacity(), 4096);
    EXPECT_EQ(lines.Space().size(), 4095u);
    // Had Clear left the old bytes behind, this would read "partialNOOP".
    EXPECT_EQ(Assemble(lines, {"NOOP\r\n"}), std::vector<std::string>{"NOOP"});
}

}  // namespace
}  // namespace halvik
