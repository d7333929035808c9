#include "policy/ban_match.h"

#include "support/case_names.h"

#include <gtest/gtest.h>

#include <string>

namespace halvik {
namespace {

struct BanCase {
    std::string entry;
    std::string peer;
    bool refused;
};

class BanEntryTest : public ::testing::TestWithParam<BanCase> {};

TEST_P(BanEntryTest, RefusesDenyEntriesFoundInsideThePeerAddress) {
    EXPECT_EQ(BanRefuses(ParseBanEntry(GetParam().entry), GetParam().peer), GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    BanList, BanEntryTest,
    ::testing::Values(
        BanCase{"D,192.168.0.15", "192.168.0.15", true},
        BanCase{"D,192.168.0.1", "192.168.0.12", true}, BanCase{"D,10.0.0.1", "110.0.0.15", true},
        BanCase{"D,192.168.0.15", "192.168.0.1", false},
        BanCase{"A,192.168.0.12", "192.168.0.12", false},
        BanCase{"d,192.168.0.12", "192.168.0.12", false},
        // Only characters 3 to 17 count: the rest of a long entry is ignored.
        BanCase{"D,192.168.100.100999", "192.168.100.100", true},
        // Short entries have an empty address, which refuses nobody.
        BanCase{"D,", "10.0.0.1", false}, BanCase{"D", "10.0.0.1", false},
        BanCase{"", "10.0.0.1", false},
        // IPv6 addresses as text, as IPv4 ones; a long one counts in full.
        BanCase{"D,::1", "::1", true}, BanCase{"D,2001:db8::", "2001:db8::7", true},
        BanCase{"D,2001:db8:85a3:0:0:8a2e:370:7334", "2001:db8:85a3:0:0:8a2e:370:7334", true},
        BanCase{"D,2001:db8:85a3:0:0:8a2e:370:7334", "2001:db8:85a3:0:0:8a2e:370:1", false},
        BanCase{"D,::1", "127.0.0.1", false},
        // The range form refuses its range exactly: what the defender's bans become when made
        // permanent. One IPv4 address is itself, not the addresses that begin like it.
        BanCase{"D,127.0.0.2/32", "127.0.0.2", true},
        BanCase{"D,127.0.0.2/32", "127.0.0.20", false},
        BanCase{"D,127.0.0.2/32", "127.0.0.29", false},
        BanCase{"D,127.0.0.2/32", "127.0.0.200", false},
        BanCase{"D,127.0.0.2/32", "127.0.0.255", false},
        BanCase{"D,127.0.0.2/32", "127.0.0.1", false}, BanCase{"D,127.0.0.2/32", "::1", false},
        BanCase{"D,192.168.100.200/32", "192.168.100.200", true},
        BanCase{"D,10.0.0.0/8", "10.200.3.4", true}, BanCase{"D,10.0.0.0/8", "110.0.0.1", false},
        // An IPv6 ban by its /64: every address of the /64, none outside it.
        BanCase{"D,2001:db8:1:2::/64", "2001:db8:1:2::7", true},
        BanCase{"D,2001:db8:1:2::/64", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        BanCase{"D,2001:db8:1:2::/64", "2001:db8:1:3::7", false},
        BanCase{"D,2001:db8:1:2::/64", "2001:db8:1:20::7", false},
        BanCase{"D,2001:db8:1:2::/64", "12001:db8:1:2::7", false},
        // A range text that is no range, or an allow entry, refuses nobody.
        BanCase{"D,127.0.0.2/24", "127.0.0.2", false}, BanCase{"D,127.0.0.2/", "127.0.0.2", false},
        BanCase{"D,/32", "127.0.0.2", false}, BanCase{"A,127.0.0.2/32", "127.0.0.2", false}),
    [](const auto& param) {
        return testing::NameFromTexts({param.param.entry, param.param.peer});
    });

TEST(ExactBanAddress, NamesTheRangeWithItsLength) {
    EXPECT_EQ(ExactBanAddress(ParseAddressRange("127.0.0.2")), "127.0.0.2/32");
    EXPECT_EQ(ExactBanAddress(ParseAddressRange("2001:db8:1:2::/64")), "2001:db8:1:2::/64");
    EXPECT_EQ(ExactBanAddress(ParseAddressRange("2001:db8::7")), "2001:db8::7/128");
}

}  // namespace
}  // namespace halvik
