// The small parsers and formatters of the extensions: facts of the machine listings, the EPRT
// argument and the passive port range.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ftp_server.h"
#include "engine/listing_format.h"
#include "engine/passive_settings.h"

namespace halvik {
namespace {

// Time, device and inode are fixed, so the modify and unique facts are the same in each expected
// line. Device 0x803 and inode 0x1a2b give "803g1a2b": lower-case hexadecimal joined by a g, which
// is no hexadecimal digit and so keeps the two numbers apart.
TSearchRec Entry(std::string name, std::int64_t size, unsigned attr) {
    TSearchRec rec;
    rec.Name = std::move(name);
    rec.Size = size;
    rec.Attr = attr;
    rec.ModifiedUtc = 1'600'000'123;  // 2020-09-13 12:28:43 UTC
    rec.Device = 0x803;
    rec.Inode = 0x1a2b;
    return rec;
}

TEST(FormatFactsLine, ByteForByte) {
    struct Case {
        const char* what;
        TSearchRec entry;
        const char* perm;
        unsigned selected;
        std::string line;  // without CR LF; empty: left out
    };
    // Selected facts come in a fixed order, each closed by a semicolon, then one blank and the
    // name. The blank stays even when no fact is chosen, hence " b". The names "." and ".." turn
    // the type into cdir and pdir, and a folder gets no size even when the size is asked for.
    const std::vector<Case> table = {
        {"a file, every fact", Entry("a.txt", 11, faArchive), "r", factAll,
         "type=file;size=11;modify=20200913122843;perm=r;unique=803g1a2b; a.txt"},
        {"a folder has no size", Entry("docs", 0, faDirectory), "el", factAll,
         "type=dir;modify=20200913122843;perm=el;unique=803g1a2b; docs"},
        {"the folder itself", Entry(".", 0, faDirectory), "el", factType, "type=cdir; ."},
        {"its parent", Entry("..", 0, faDirectory), "", factType, "type=pdir; .."},
        {"only the facts chosen", Entry("b", 5, faArchive), "adfrw", factSize | factPerm,
         "size=5;perm=adfrw; b"},
        {"no facts at all", Entry("b", 5, faArchive), "", 0, " b"},
        {"names keep their blanks", Entry("my file.txt", 0, faArchive), "", factSize,
         "size=0; my file.txt"},
        {"a size past 4 GiB", Entry("big", 5'000'000'000, faArchive), "", factSize,
         "size=5000000000; big"},
        {"hidden entries are left out as in LIST", Entry(".profile", 1, faArchive | faHidden), "r",
         factAll, ""},
    };
    for (const Case& c : table) {
        const std::string line = FormatFactsLine(c.entry, c.perm, c.selected);
        // An entry that is left out must yield an empty string, without even a line end; the
        // others end in CR LF.
        EXPECT_EQ(line, c.line.empty() ? "" : c.line + "\r\n") << c.what;
    }
}

// With true, FactNames lists the five facts and stars the selected ones; with false it lists just
// the selected ones, without stars.
TEST(FactNames, MarkTheSelectedAndReadTheChoice) {
    EXPECT_EQ(FactNames(factAll, true), "type*;size*;modify*;perm*;unique*;");
    EXPECT_EQ(FactNames(factType | factPerm, true), "type*;size;modify;perm*;unique;");
    EXPECT_EQ(FactNames(factType | factPerm, false), "type;perm;");
    EXPECT_EQ(FactNames(0, false), "");
    struct Case {
        const char* text;
        unsigned selected;
    };
    // Case does not matter, and unknown or empty names are skipped: "perm;bogus;;" selects
    // factPerm alone. The star belongs to the output and is no part of a name, so "type*;" selects
    // nothing.
    for (const Case& c : std::vector<Case>{{"type;size;", factType | factSize},
                                           {"Modify;UNIQUE", factModify | factUnique},
                                           {"perm;bogus;;", factPerm},
                                           {"", 0},
                                           {"type*;", 0}}) {
        EXPECT_EQ(ParseFactNames(c.text), c.selected) << c.text;
    }
}

// The second time is the last second before 29 February 2000, a leap day. The third lies beyond
// what a signed 32-bit count of seconds can hold.
TEST(FormatModifyFact, IsUtcWithSeconds) {
    EXPECT_EQ(FormatModifyFact(0), "19700101000000");
    EXPECT_EQ(FormatModifyFact(951'782'399), "20000228235959");
    EXPECT_EQ(FormatModifyFact(4'102'444'800), "21000101000000");
}

// The read-only attribute takes away the letters for changes: a file keeps r for reading, a folder
// keeps e and l for entering and listing.
TEST(PlainPermFact, FollowsTheReadOnlyAttribute) {
    EXPECT_EQ(PlainPermFact(Entry("f", 1, faArchive)), "adfrw");
    EXPECT_EQ(PlainPermFact(Entry("f", 1, faArchive | faReadOnly)), "r");
    EXPECT_EQ(PlainPermFact(Entry("d", 0, faDirectory)), "cdeflmp");
    EXPECT_EQ(PlainPermFact(Entry("d", 0, faDirectory | faReadOnly)), "el");
}

// The first character serves as the delimiter, so "!" works as well as "|", and it must also be
// the last. Failure has two degrees. A broken frame or a protocol that is no number gives -1 for
// the protocol. A sound frame with a bad address or port keeps the protocol, but the address is
// empty and the port -1.
TEST(ParseExtendedAddress, ReadsTheThreeFields) {
    struct Case {
        const char* text;
        int protocol;
        const char* address;  // "" when refused
        std::int64_t port;
    };
    const std::vector<Case> table = {
        {"|1|132.235.1.2|6275|", 1, "132.235.1.2", 6275},
        {"|2|1080::8:800:200C:417A|5282|", 2, "1080::8:800:200c:417a", 5282},
        {"!2!::1!5282!", 2, "::1", 5282},
        {"|2|0:0:0:0:0:0:0:1|21|", 2, "::1", 21},  // one address, one text
        {"|1|::1|5282|", 1, "", -1},               // not of the family named
        {"|2|10.0.0.1|5282|", 2, "", -1},
        {"|1|010.0.0.1|5282|", 1, "", -1},
        {"|1|10.0.0.1|65536|", 1, "10.0.0.1", 65536},  // the range is the command's to judge
        {"|1|10.0.0.1|123456|", 1, "", -1},
        {"|1|10.0.0.1|-5|", 1, "", -1},
        {"|1|10.0.0.1||", 1, "", -1},
        {"|3|10.0.0.1|5282|", 3, "", -1},
        {"|x|10.0.0.1|5282|", -1, "", -1},
        {"|1|10.0.0.1|5282", -1, "", -1},  // no closing delimiter
        {"|1|10.0.0.1|5282|x", -1, "", -1},
        {" |1|10.0.0.1|5282|", -1, "", -1},
        {"", -1, "", -1},
    };
    for (const Case& c : table) {
        const TExtendedAddress parsed = ParseExtendedAddress(c.text);
        EXPECT_EQ(parsed.Protocol, c.protocol) << c.text;
        EXPECT_EQ(parsed.Address, c.address) << c.text;
        EXPECT_EQ(parsed.Port, c.port) << c.text;
    }
}

TEST(ParsePortRange, AcceptsRangesAndRefusesTheRestWithTheReason) {
    struct Case {
        const char* text;
        TPortRange range;
        const char* error;  // a part of the message; nullptr when accepted
    };
    // The form is judged before the limits: 80-90 is well formed and fails on the limits, while
    // 123456-123457 is already refused as no port range. Blank text is accepted and gives a
    // default range, and a single port becomes both ends.
    const std::vector<Case> table = {
        {"", {}, nullptr},
        {"  ", {}, nullptr},
        {"50000-50100", {50000, 50100}, nullptr},
        {" 50000 - 50100 ", {50000, 50100}, nullptr},
        {"50000", {50000, 50000}, nullptr},
        {"1024-65535", {1024, 65535}, nullptr},
        {"50100-50000", {}, "the first port is above the last"},
        {"80-90", {}, "must lie from 1024 to 65535"},
        {"50000-70000", {}, "must lie from 1024 to 65535"},
        {"50000-", {}, "is not a port range"},
        {"-50000", {}, "is not a port range"},
        {"50000:50100", {}, "is not a port range"},
        {"5e4-6e4", {}, "is not a port range"},
        {"50000-50100-50200", {}, "is not a port range"},
        {"123456-123457", {}, "is not a port range"},
    };
    for (const Case& c : table) {
        if (c.error == nullptr) {
            EXPECT_EQ(ParsePortRange(c.text), c.range) << c.text;
            continue;
        }
        // The message matters as well as the type, so the exception is caught by hand and its text
        // searched for the reason.
        try {
            ParsePortRange(c.text);
            // Reached only when the call returns, which for these rows is the failure.
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                << c.text << ": " << e.what();
        }
    }
    // A default range is written as empty text, which ParsePortRange reads back as the same
    // default range.
    EXPECT_EQ(FormatPortRange({50000, 50100}), "50000-50100");
    EXPECT_EQ(FormatPortRange({}), "");
}

// The bytes are copied into ints so that a failure prints numbers. For localhost only the first
// byte is checked, since the whole 127 block is loopback. The top-level name invalid is reserved
// and never assigned, which makes it a dependable example of a host that cannot be resolved.
TEST(ResolvePassiveAddress, TakesNumbersAndNames) {
    const auto bytes = ResolvePassiveAddress("10.1.2.3");
    EXPECT_EQ(std::vector<int>(bytes.begin(), bytes.end()), (std::vector<int>{10, 1, 2, 3}));
    const auto local = ResolvePassiveAddress("localhost");
    EXPECT_EQ(local[0], 127);
    EXPECT_THROW(ResolvePassiveAddress("no-such-host.invalid"), std::invalid_argument);
    EXPECT_THROW(ResolvePassiveAddress(""), std::invalid_argument);
}

}  // namespace
}  // namespace halvik
