// The defender's rules from tables: addresses and ranges, scoring within a window, bans that
// escalate, the safe list, the bounded table, and the file the bans are kept in. Time is given to
// every call, so nothing here waits.
#include "policy/defender.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/temp_folder.h"
#include "platform/ini_file.h"
#include "policy/address_range.h"
#include "policy/defender_store.h"

namespace halvik {
namespace {

// Every test works in whole seconds, and expected lengths follow from these units: the 30-minute
// ban in the tables is 1800 seconds, which is why so many expected ends are a step's time plus
// 1800.
constexpr TEpochSeconds kMinute = 60;
constexpr TEpochSeconds kHour = 3600;
constexpr TEpochSeconds kDay = 86400;
// Tables give their times as offsets from this instant. The defender.ini text expected in the
// restart test spells it out in digits (Since=1714557600, Until=1714559400), so changing it here
// means changing those literals too.
constexpr TEpochSeconds kT0 = 1714557600;  // 2024-05-01 10:00:00 UTC

TEST(AddressRange, ParsesAndFormatsBothFamilies) {
    struct Case {
        const char* text;
        std::optional<std::string> shown;  // nothing: refused
    };
    // For the IPv4-mapped rows the prefix loses the 96 bits of the mapping: /120 becomes 120 - 96
    // = /24, /96 becomes /0 and /128 is a single address. In "::FFFF:c000:0207" the bytes c0, 00,
    // 02 and 07 are 192, 0, 2 and 7.
    const Case table[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"192.0.2.0/24", "192.0.2.0/24"},
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"192.0.2.7/32", "192.0.2.7"},
        {"2001:db8::1", "2001:db8::1"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:db8:1:2::/64", "2001:db8:1:2::/64"},
        {"::1", "::1"},
        {"::/0", "::/0"},
        // The IPv4-mapped form names the IPv4 address its clients come with, prefix and all.
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"::FFFF:c000:0207", "192.0.2.7"},
        {"::ffff:192.0.2.0/120", "192.0.2.0/24"},
        {"::ffff:0:0/96", "0.0.0.0/0"},
        {"::ffff:192.0.2.7/128", "192.0.2.7"},
        {"::ffff:192.0.2.0/24", std::nullopt},  // a prefix shorter than the mapping's 96 bits
        {"::ffff:192.0.2.0/129", std::nullopt},
        {"::fffe:192.0.2.7", "::fffe:c000:207"},  // no mapped form: an IPv6 address
        {"192.0.2.7/24", std::nullopt},           // bits past the prefix
        {"2001:db8::1/64", std::nullopt},
        {"192.0.2.0/33", std::nullopt},
        {"192.0.2.0/", std::nullopt},
        {"192.0.2.0/-1", std::nullopt},
        {"192.0.2.0/8x", std::nullopt},
        {"2001:db8::/129", std::nullopt},
        {"192.0.2", std::nullopt},
        {"192.0.2.256", std::nullopt},
        {"localhost", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {" 192.0.2.7", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.text);
        if (c.shown) {
            EXPECT_EQ(FormatAddressRange(ParseAddressRange(c.text)), *c.shown);
        } else {
            // Refusal is by exception and not by an empty range. An exception of a type that does
            // not derive from std::invalid_argument fails the row as well.
            EXPECT_THROW(ParseAddressRange(c.text), std::invalid_argument);
        }
    }
}

TEST(AddressRange, ContainsByPrefixWithinTheFamily) {
    struct Case {
        const char* range;
        const char* address;
        bool contained;
    };
    const Case table[] = {
        {"192.0.2.0/24", "192.0.2.255", true},
        {"192.0.2.0/24", "192.0.3.0", false},
        {"192.0.2.7", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.70", false},  // not a substring test
        {"10.0.0.0/9", "10.127.255.255", true},
        {"10.0.0.0/9", "10.128.0.0", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "::1", false},  // the families never meet
        {"::/0", "192.0.2.7", false},
        {"::/0", "2001:db8::1", true},
        {"::ffff:0:0/96", "192.0.2.7", true},  // the mapped form of every IPv4 address
        {"::ffff:127.0.5.1", "127.0.5.1", true},
        {"::ffff:0:0/96", "2001:db8::1", false},
        {"2001:db8:1:2::/64", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::/64", "2001:db8:1:3::", false},
        {"2001:db8::/31", "2001:db9::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"127.0.0.0/8", "127.0.0.2", true},
        {"::1", "::2", false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(c.range) + " " + c.address);
        const auto address = ParseIpAddress(c.address);
        // The next line dereferences the optional, which is undefined when it is empty, so a table
        // address that does not parse has to end the test here. ASSERT leaves the whole test
        // function, and the rows after it are not run.
        ASSERT_TRUE(address);
        EXPECT_EQ(RangeContains(ParseAddressRange(c.range), *address), c.contained);
    }
}

// The range is the address with the bits past ipv6Bits cleared: /48 keeps the three groups
// 2001:db8:1, and /64 keeps four. A length above 128 acts as 128, so 200 still gives the single
// address, and 0 gives the range of all IPv6 addresses.
TEST(AddressRange, ScoredRangeOfAnAddress) {
    struct Case {
        const char* address;
        int ipv6Bits;
        const char* range;
    };
    const Case table[] = {
        {"192.0.2.7", 64, "192.0.2.7"},  // IPv4 one address at a time, whatever the IPv6 bits
        {"2001:db8:1:2:3:4:5:6", 64, "2001:db8:1:2::/64"},
        {"2001:db8:1:2:3:4:5:6", 48, "2001:db8:1::/48"},
        {"2001:db8:1:2:3:4:5:6", 128, "2001:db8:1:2:3:4:5:6"},
        {"2001:db8:1:2:3:4:5:6", 200, "2001:db8:1:2:3:4:5:6"},
        {"2001:db8:1:2:3:4:5:6", 0, "::/0"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(c.address) + " /" + std::to_string(c.ipv6Bits));
        EXPECT_EQ(FormatAddressRange(RangeOf(*ParseIpAddress(c.address), c.ipv6Bits)), c.range);
    }
}

TEST(AddressRange, ListsOfRanges) {
    struct Case {
        const char* text;
        std::vector<std::string> shown;
        const char* error;  // nullptr: read
    };
    const Case table[] = {
        {"", {}, nullptr},
        {"  , ;", {}, nullptr},
        {"127.0.0.0/8, ::1", {"127.0.0.0/8", "::1"}, nullptr},
        {"10.0.0.0/8;192.0.2.7 2001:db8::/32",
         {"10.0.0.0/8", "192.0.2.7", "2001:db8::/32"},
         nullptr},
        {"10.0.0.0/8, 10.1", {}, "\"10.1\" is no IPv4 or IPv6 address"},
        {"10.0.0.1/8", {}, "\"10.0.0.1/8\" has bits set past its prefix; 10.0.0.0/8 is meant?"},
        {"::1/200", {}, "\"::1/200\" has no prefix length from 0 to 128"},
        {"::ffff:127.0.5.1, ::1", {"127.0.5.1", "::1"}, nullptr},
        {"::ffff:127.0.0.0/8", {}, "\"::ffff:127.0.0.0/8\" has no prefix length from 96 to 128"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.text);
        // The message itself is compared, which EXPECT_THROW cannot do, hence the try block.
        // ADD_FAILURE records that nothing was thrown without throwing itself, and the continue
        // keeps rows that expect an error away from the comparison of ranges below.
        if (c.error != nullptr) {
            try {
                ParseAddressList(c.text);
                ADD_FAILURE() << "read";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        std::vector<std::string> shown;
        for (const TAddressRange& range : ParseAddressList(c.text)) {
            shown.push_back(FormatAddressRange(range));
        }
        EXPECT_EQ(shown, c.shown);
    }
}

// The length is the base doubled once per level after the first. With 30 minutes, level 6 gives 30
// * 32 = 960 minutes, or 16 hours, and level 7 would give 32 hours, which the cap cuts to a day. A
// base above the cap is cut at level 1 already, and a base of 0 still bans for one second.
TEST(Defender, BanLengthDoublesUpToTheCap) {
    struct Case {
        TEpochSeconds ban;
        TEpochSeconds cap;
        int level;
        TEpochSeconds length;
    };
    const Case table[] = {
        {30 * kMinute, kDay, 1, 30 * kMinute},
        {30 * kMinute, kDay, 2, kHour},
        {30 * kMinute, kDay, 3, 2 * kHour},
        {30 * kMinute, kDay, 6, 16 * kHour},
        {30 * kMinute, kDay, 7, kDay},
        {30 * kMinute, kDay, 60, kDay},
        {2 * kDay, kDay, 1, kDay},
        {0, kDay, 1, 1},
        {2, 5, 3, 5},
    };
    for (const Case& c : table) {
        TDefenderSettings settings;
        settings.BanTime = c.ban;
        settings.MaxBanTime = c.cap;
        EXPECT_EQ(BanLength(settings, c.level), c.length)
            << c.ban << " " << c.cap << " " << c.level;
    }
}

// The id is what a saved ban carries as its Reason, and a section whose reason is not a known id
// is skipped on reading. Changing an id therefore loses the bans already saved under the old one,
// while the display text can change freely.
TEST(Defender, OffenceWordsReadBack) {
    for (std::size_t i = 0; i < kOffenceKinds; ++i) {
        const auto offence = static_cast<TOffence>(i);
        EXPECT_EQ(OffenceOfId(OffenceId(offence)), offence);
        EXPECT_FALSE(OffenceText(offence).empty());
    }
    EXPECT_EQ(OffenceOfId("wrong password"), std::nullopt);  // the text is no id
    EXPECT_EQ(OffenceOfId(""), std::nullopt);
}

// The log of what the listeners heard, as "banned <range> <until>" and "released <range> <why>".
class Heard {
public:
    // The callback keeps a pointer to this object, so it must stay where it was built and go
    // before the defender does. The tests get that by declaring it after the defender, since
    // locals are destroyed in reverse order. Bans made before it subscribes are not in its log.
    explicit Heard(TDefender& defender) : defender_(defender) {
        token_ = defender_.Subscribe([this](TDefender::TChange change, const TDefenderBan& ban,
                                            TRelease why) {
            const std::string range = FormatAddressRange(ban.Key);
            switch (change) {
                case TDefender::TChange::Banned:
                    // The end is written relative to kT0, so the tables can hold small numbers: a
                    // ban made at 120 that lasts 1800 seconds reads "+1920".
                    lines_.push_back("banned " + range + " +" + std::to_string(ban.Until - kT0));
                    break;
                case TDefender::TChange::Restored:
                    lines_.push_back("restored " + range);
                    break;
                case TDefender::TChange::Released:
                    // The cause appears as the number of its TRelease value, so reordering that
                    // enum changes the expected lines. In the tables 0 is a ban that ran out, 1
                    // one that was lifted, 2 one made permanent, 3 one the safe list came to
                    // cover, 4 the defender turned off and 5 one dropped for lack of room.
                    lines_.push_back("released " + range + " " +
                                     std::to_string(static_cast<int>(why)));
                    break;
            }
        });
    }
    // Without this the defender would keep a callback into a destroyed object and call it at its
    // next change.
    ~Heard() { defender_.Unsubscribe(token_); }
    // Taking the lines also empties the log, so each check sees only what happened since the one
    // before.
    std::vector<std::string> Take() { return std::exchange(lines_, {}); }

private:
    TDefender& defender_;
    int token_ = 0;
    std::vector<std::string> lines_;
};

TDefenderSettings Settings() {
    TDefenderSettings settings;  // threshold 15, window 30 min, ban 30 min, cap a day
    settings.Scores = {5, 5, 3, 4, 2, 1};
    settings.SafeList = ParseAddressList(kDefaultSafeList);
    return settings;
}

// The scoring and escalation table: each step is an offence (or an expiry) at a time, and what
// it leads to.
TEST(Defender, ScoringAndEscalation) {
    struct Step {
        TEpochSeconds at;     // after kT0
        const char* address;  // nullptr: Expire at that time
        TOffence offence;
        std::vector<std::string> heard;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // Each address is asked about at the time of the last step, not later, so a ban made in
        // that step is still in force.
        std::vector<std::pair<const char*, bool>> refusedAtEnd;
    };
    const auto W = TOffence::WrongPassword;
    const auto U = TOffence::UnknownAccount;
    const auto C = TOffence::RefusedCommands;
    const auto L = TOffence::LoginTimeOut;
    // An offence counts while it is younger than 1800 seconds. In the sliding row, the one at 0 is
    // gone by 1801, and those at 1799, 1800 and 1801 make 15, so the ban ends at 1801 + 1800 =
    // 3601. In the row of many seconds, ten refusals and two time-outs make 10 + 4 = 14 and the
    // last refusal makes 15. The first ban after more than a day starts at 1800 + 86400 + 1 =
    // 88201 and, back at 1800 seconds, ends at 90001.
    const Case table[] = {
        {"two failures and a time-out are short of the threshold",
         {{0, "192.0.2.7", W, {}}, {60, "192.0.2.7", U, {}}, {120, "192.0.2.7", L, {}}},
         {{"192.0.2.7", false}}},
        {"the third failure within the window bans for 30 minutes",
         {{0, "192.0.2.7", W, {}},
          {60, "192.0.2.7", U, {}},
          {120, "192.0.2.7", W, {"banned 192.0.2.7 +1920"}}},
         {{"192.0.2.7", true}, {"192.0.2.8", false}}},
        {"offences of several kinds add up",
         {{0, "192.0.2.7", W, {}},
          {1, "192.0.2.7", L, {}},
          {2, "192.0.2.7", L, {}},
          {3, "192.0.2.7", C, {}},
          {4, "192.0.2.7", W, {"banned 192.0.2.7 +1804"}}},
         {{"192.0.2.7", true}}},
        {"an offence as old as the window counts no more",
         {{0, "192.0.2.7", W, {}},
          {60, "192.0.2.7", W, {}},
          {1800, "192.0.2.7", W, {}},  // the one at 0 has gone
          {1860, "192.0.2.7", W, {}}},
         {{"192.0.2.7", false}}},
        {"the window slides: failures within seconds ban wherever they fall",
         {{0, "192.0.2.7", W, {}},
          {1799, "192.0.2.7", W, {}},
          {1800, "192.0.2.7", W, {}},  // a window fixed at 0 would start afresh here
          {1801, "192.0.2.7", W, {"banned 192.0.2.7 +3601"}}},
         {{"192.0.2.7", true}}},
        {"offences of more seconds than it keeps apart all count",
         {{0, "192.0.2.7", C, {}},
          {10, "192.0.2.7", C, {}},
          {20, "192.0.2.7", C, {}},
          {30, "192.0.2.7", C, {}},
          {40, "192.0.2.7", C, {}},
          {50, "192.0.2.7", C, {}},
          {60, "192.0.2.7", C, {}},
          {70, "192.0.2.7", C, {}},
          {80, "192.0.2.7", C, {}},
          {90, "192.0.2.7", C, {}},
          {100, "192.0.2.7", L, {}},
          {110, "192.0.2.7", L, {}},
          {120, "192.0.2.7", C, {"banned 192.0.2.7 +1920"}}},
         {{"192.0.2.7", true}}},
        {"a clock that goes back forgets what it heard",
         {{1000, "192.0.2.7", W, {}},
          {1000, "192.0.2.7", W, {}},
          {500, "192.0.2.7", W, {}},
          {501, "192.0.2.7", W, {}}},
         {{"192.0.2.7", false}}},
        {"the ban ends at its time and the tick releases it",
         {{0, "192.0.2.7", W, {}},
          {0, "192.0.2.7", W, {}},
          {0, "192.0.2.7", W, {"banned 192.0.2.7 +1800"}},
          {1799, nullptr, W, {}},
          {1800, nullptr, W, {"released 192.0.2.7 0"}}},
         {{"192.0.2.7", false}}},
        {"offences while banned add nothing",
         {{0, "192.0.2.7", W, {}},
          {0, "192.0.2.7", W, {}},
          {0, "192.0.2.7", W, {"banned 192.0.2.7 +1800"}},
          {10, "192.0.2.7", W, {}},
          {20, "192.0.2.7", W, {}},
          {30, "192.0.2.7", W, {}},
          {1800, nullptr, W, {"released 192.0.2.7 0"}},
          {1801, "192.0.2.7", W, {}}},
         {{"192.0.2.7", false}}},
        {"a new ban within a day of the last one's end is twice as long",
         {{0, "192.0.2.7", W, {}},
          {0, "192.0.2.7", W, {}},
          {0, "192.0.2.7", W, {"banned 192.0.2.7 +1800"}},
          {1800, nullptr, W, {"released 192.0.2.7 0"}},
          {2000, "192.0.2.7", W, {}},
          {2000, "192.0.2.7", W, {}},
          {2000, "192.0.2.7", W, {"banned 192.0.2.7 +5600"}},  // an hour
          {5600, nullptr, W, {"released 192.0.2.7 0"}},
          {6000, "192.0.2.7", W, {}},
          {6000, "192.0.2.7", W, {}},
          {6000, "192.0.2.7", W, {"banned 192.0.2.7 +13200"}}},  // two hours
         {{"192.0.2.7", true}}},
        {"a ban more than a day after the last one's end is the first again",
         {{0, "192.0.2.7", W, {}},
          {0, "192.0.2.7", W, {}},
          {0, "192.0.2.7", W, {"banned 192.0.2.7 +1800"}},
          {1800, nullptr, W, {"released 192.0.2.7 0"}},
          {1800 + kDay + 1, "192.0.2.7", W, {}},
          {1800 + kDay + 1, "192.0.2.7", W, {}},
          {1800 + kDay + 1, "192.0.2.7", W, {"banned 192.0.2.7 +90001"}}},
         {{"192.0.2.7", true}}},
        {"safe addresses are never banned",
         {{0, "127.0.0.2", W, {}},
          {0, "127.0.0.2", W, {}},
          {0, "127.0.0.2", W, {}},
          {0, "127.0.0.2", W, {}},
          {0, "::1", W, {}},
          {0, "::1", W, {}},
          {0, "::1", W, {}},
          {0, "::1", W, {}}},
         {{"127.0.0.2", false}, {"::1", false}}},
        {"IPv6 is scored and banned by the /64",
         {{0, "2001:db8:1:2::a", W, {}},
          {0, "2001:db8:1:2::b", W, {}},
          {0, "2001:db8:1:2:ffff::c", W, {"banned 2001:db8:1:2::/64 +1800"}}},
         {{"2001:db8:1:2::1", true}, {"2001:db8:1:3::1", false}}},
        {"no numeric address, no score",
         {{0, "host.example", W, {}},
          {0, "host.example", W, {}},
          {0, "host.example", W, {}},
          {0, "host.example", W, {}}},
         {{"host.example", false}}},
        {"addresses are scored apart",
         {{0, "192.0.2.7", W, {}},
          {0, "192.0.2.8", W, {}},
          {0, "192.0.2.7", W, {}},
          {0, "192.0.2.8", W, {}}},
         {{"192.0.2.7", false}, {"192.0.2.8", false}}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        // A new defender for each row keeps scores and remembered bans from leaking into the next,
        // which matters because nearly all rows use the same address.
        TDefender defender;
        defender.Configure(Settings());
        Heard heard(defender);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // A step without an address stands for the tick. Its offence is only there to fill the
            // field and is not used.
            if (step.address == nullptr) {
                defender.Expire(kT0 + step.at);
            } else {
                defender.Record(step.address, step.offence, kT0 + step.at);
            }
            // The log is compared after every step, so an empty list is a check too: a ban that
            // comes one offence early fails at that step and not only at the end.
            EXPECT_EQ(heard.Take(), step.heard);
        }
        const TEpochSeconds end = kT0 + c.steps.back().at;
        for (const auto& [address, refused] : c.refusedAtEnd) {
            EXPECT_EQ(defender.Refuses(address, end), refused) << address;
        }
    }
}

// Commands refused before a log-in add up by address, whichever connections sent them.
TEST(Defender, RefusedCommandsAddUpByAddress) {
    // With the threshold and every score at 3, a single scored offence bans. What the table then
    // measures is how many refused commands make up one offence, which is ten.
    TDefenderSettings settings = Settings();
    settings.Threshold = 3;
    settings.Scores = {3, 3, 3, 3, 3, 3};
    const struct {
        const char* what;
        std::vector<TEpochSeconds> refusals;  // after kT0
        bool banned;
    } table[] = {
        {"nine", std::vector<TEpochSeconds>(9, 0), false},
        {"ten", std::vector<TEpochSeconds>(10, 0), true},
        {"ten, each within the window of the one before",
         {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000},
         true},
        {"ten, the last a window after the nine", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1800}, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        TDefender defender;
        defender.Configure(settings);
        std::optional<TDefenderBan> ban;
        for (const TEpochSeconds at : c.refusals) {
            // Only the result of the last call is kept, so the rows that ban need the ban to come
            // from the tenth refusal itself.
            ban = defender.RecordRefusedCommand("192.0.2.7", kT0 + at);
        }
        EXPECT_EQ(ban.has_value(), c.banned);
        if (ban) {
            EXPECT_EQ(ban->Reason, TOffence::RefusedCommands);
        }
        EXPECT_EQ(defender.Refuses("192.0.2.7", kT0 + c.refusals.back()), c.banned);
    }
    TDefender off;
    // Thirty refusals would be three offences at the usual ten each. With a score of 0 they ban no
    // one, and the count of tracked addresses shows that they do not take up room in the table
    // either.
    settings.Scores[static_cast<std::size_t>(TOffence::RefusedCommands)] = 0;
    off.Configure(settings);
    for (int i = 0; i < 30; ++i) {
        EXPECT_FALSE(off.RecordRefusedCommand("192.0.2.7", kT0));
    }
    EXPECT_EQ(off.Tracked(), 0u);
}

TEST(Defender, BanRecordsWhoWhyAndUntil) {
    TDefender defender;
    defender.Configure(Settings());
    defender.Record("198.51.100.4", TOffence::UnknownAccount, kT0);
    defender.Record("198.51.100.4", TOffence::UnknownAccount, kT0 + 1);
    // Record returns a ban only from the call that causes it. The score is 5 + 5 + 5 = 15, and the
    // reason is the offence that reached the threshold, not the more frequent one: two unknown
    // accounts came before this wrong password.
    const auto ban = defender.Record("198.51.100.4", TOffence::WrongPassword, kT0 + 2);
    ASSERT_TRUE(ban);
    EXPECT_EQ(ban->Address, "198.51.100.4");
    EXPECT_EQ(ban->Reason, TOffence::WrongPassword);
    EXPECT_EQ(ban->Score, 15);
    EXPECT_EQ(ban->Since, kT0 + 2);
    EXPECT_EQ(ban->Until, kT0 + 2 + 30 * kMinute);
    EXPECT_EQ(ban->Level, 1);
    EXPECT_EQ(defender.Bans(), std::vector<TDefenderBan>{*ban});
    EXPECT_EQ(defender.BanOf(ban->Key), ban);
}

// A ban past its time refuses no one even before the tick releases it.
TEST(Defender, ABanPastItsTimeRefusesNoOne) {
    TDefender defender;
    defender.Configure(Settings());
    for (int i = 0; i < 3; ++i) {
        defender.Record("192.0.2.7", TOffence::WrongPassword, kT0);
    }
    // Until is the first second that is free again: the ban holds at 1799 seconds and no longer at
    // 1800. The count below is still 1 because asking does not remove a ban; that is left to
    // Expire.
    EXPECT_TRUE(defender.Refuses("192.0.2.7", kT0 + 30 * kMinute - 1));
    EXPECT_FALSE(defender.Refuses("192.0.2.7", kT0 + 30 * kMinute));
    EXPECT_EQ(defender.BanCount(), 1u);
}

// Configure looks again at the bans in force: those the new safe list covers, or all of them when
// the defender is turned off, are released with their own cause. It does not judge old scores
// anew, so a ban made at 15 points stays when the threshold goes up to 100.
TEST(Defender, LiftAndSettingsEndBans) {
    struct Case {
        const char* what;
        std::function<void(TDefender&)> act;
        std::vector<std::string> heard;
        bool refused;
    };
    const Case table[] = {
        {"lifted",
         [](TDefender& d) { d.Lift(ParseAddressRange("192.0.2.7")); },
         {"released 192.0.2.7 1"},
         false},
        {"made permanent",
         [](TDefender& d) { d.Lift(ParseAddressRange("192.0.2.7"), TRelease::MadePermanent); },
         {"released 192.0.2.7 2"},
         false},
        {"lifting another changes nothing",
         [](TDefender& d) { d.Lift(ParseAddressRange("192.0.2.8")); },
         {},
         true},
        {"the safe list comes to cover it",
         [](TDefender& d) {
             TDefenderSettings s = Settings();
             s.SafeList = ParseAddressList("192.0.2.0/24");
             d.Configure(s);
         },
         {"released 192.0.2.7 3"},
         false},
        {"turned off",
         [](TDefender& d) {
             TDefenderSettings s = Settings();
             s.Enabled = false;
             d.Configure(s);
         },
         {"released 192.0.2.7 4"},
         false},
        {"other settings keep it",
         [](TDefender& d) {
             TDefenderSettings s = Settings();
             s.Threshold = 100;
             d.Configure(s);
         },
         {},
         true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        TDefender defender;
        defender.Configure(Settings());
        for (int i = 0; i < 3; ++i) {
            defender.Record("192.0.2.7", TOffence::WrongPassword, kT0);
        }
        // Subscribing only after the ban is made leaves its "banned" line out, so the log holds
        // just what the action caused.
        Heard heard(defender);
        c.act(defender);
        EXPECT_EQ(heard.Take(), c.heard);
        // One second after the ban its time is far from over, so only the action can have ended
        // it.
        EXPECT_EQ(defender.Refuses("192.0.2.7", kT0 + 1), c.refused);
    }
}

// At the usual 2 points, fifty time-outs would be 100 points, well past the threshold. A score of
// 0 must also leave no entry behind, or harmless events could push out addresses that matter.
TEST(Defender, ZeroScoresAndTheSwitchLetOffencesPass) {
    TDefenderSettings settings = Settings();
    settings.Scores[static_cast<std::size_t>(TOffence::LoginTimeOut)] = 0;
    TDefender defender;
    defender.Configure(settings);
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(defender.Record("192.0.2.7", TOffence::LoginTimeOut, kT0 + i));
    }
    EXPECT_EQ(defender.Tracked(), 0u);
    settings.Enabled = false;
    defender.Configure(settings);
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(defender.Record("192.0.2.7", TOffence::WrongPassword, kT0 + i));
    }
    EXPECT_FALSE(defender.Refuses("192.0.2.7", kT0 + 50));
}

// The table holds Capacity addresses: the oldest harmless ones go first, one that a recent ban
// taught something goes only when no harmless one is left; bans stay either way.
TEST(Defender, BoundedTableDropsTheOldestHarmlessFirst) {
    TDefenderSettings settings = Settings();
    settings.Capacity = 16;
    TDefender defender;
    defender.Configure(settings);
    // Time-outs are recorded before wrong passwords, and only the last call's result is returned.
    // A caller that expects a ban must choose counts that reach the threshold on the very last
    // offence.
    const auto failures = [&defender](const std::string& address, int timeOuts, int wrong,
                                      TEpochSeconds at) {
        std::optional<TDefenderBan> ban;
        for (int i = 0; i < timeOuts; ++i) {
            ban = defender.Record(address, TOffence::LoginTimeOut, at);
        }
        for (int i = 0; i < wrong; ++i) {
            ban = defender.Record(address, TOffence::WrongPassword, at);
        }
        return ban;
    };
    // 10.0.0.1 is heard of first: banned and lifted, it remembers its ban.
    ASSERT_TRUE(failures("10.0.0.1", 0, 3, kT0));
    // Lifting ends the ban but not the memory of it. That memory is what protects this entry, the
    // oldest of all, when room is made further down.
    defender.Lift(ParseAddressRange("10.0.0.1"));
    // 10.0.0.9 is banned, and stays banned.
    ASSERT_TRUE(failures("10.0.0.9", 0, 3, kT0 + 1));
    for (int n = 2; n <= 15; ++n) {
        if (n != 9) {
            failures("10.0.0." + std::to_string(n), 1, 0, kT0 + n);  // 2 points each
        }
    }
    failures("10.0.0.16", 1, 0, kT0 + 16);
    ASSERT_EQ(defender.Tracked(), 16u);
    // A newcomer drops two: the oldest harmless, 10.0.0.2 and 10.0.0.3.
    failures("10.0.1.1", 1, 0, kT0 + 100);
    // Two entries went and one came: 16 - 2 + 1 = 15.
    EXPECT_EQ(defender.Tracked(), 15u);
    EXPECT_TRUE(defender.Refuses("10.0.0.9", kT0 + 100));
    // 13 points more ban an address that kept its 2 and not one that lost them.
    EXPECT_FALSE(failures("10.0.0.2", 4, 1, kT0 + 101));
    EXPECT_TRUE(failures("10.0.0.4", 4, 1, kT0 + 101));
    // The first address kept its memory: its next ban is its second, an hour long.
    const auto again = failures("10.0.0.1", 0, 3, kT0 + 102);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Level, 2);
    EXPECT_EQ(again->Until, kT0 + 102 + kHour);
}

// Past Capacity bans, a new one ends the ban that would end first.
TEST(Defender, BoundedBansDropTheOneEndingFirst) {
    TDefenderSettings settings = Settings();
    settings.Capacity = 2;
    TDefender defender;
    defender.Configure(settings);
    Heard heard(defender);
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        for (int i = 0; i < 3; ++i) {
            // The eighth character is the last digit of the address, and its character code sets
            // the time: '1' is 49, so the first ban ends at 49 + 1800 = 1849, and the others one
            // and two seconds later. The different ends make it certain which ban has to go.
            defender.Record(address, TOffence::WrongPassword, kT0 + address[7]);
        }
    }
    // The order of the lines counts as well: the old ban is released before the new one is
    // announced, so a listener that mirrors the bans does not hold more than Capacity of them.
    EXPECT_EQ(heard.Take(),
              (std::vector<std::string>{"banned 10.0.0.1 +1849", "banned 10.0.0.2 +1850",
                                        "released 10.0.0.1 5", "banned 10.0.0.3 +1851"}));
    EXPECT_EQ(defender.BanCount(), 2u);
}

// What defender.ini holds, and that a restart takes back only what is still in force.
TEST(DefenderStore, BansSurviveARestartAndStaleOnesBanNoOne) {
    testing::TempFolder folder;
    const std::string path = folder.File("defender.ini");
    TDefender before;
    before.Configure(Settings());
    for (const char* address : {"192.0.2.7", "2001:db8:1:2::a"}) {
        for (int i = 0; i < 3; ++i) {
            before.Record(address, TOffence::WrongPassword, kT0);
        }
    }
    for (int i = 0; i < 3; ++i) {
        // This ban ran from an hour to half an hour before kT0. Expire is not called, so it is
        // still listed and gets saved, which gives the restart a stale ban to refuse.
        before.Record("198.51.100.1", TOffence::UnknownAccount, kT0 - kHour);  // over at kT0
    }
    SaveDefenderBans(path, before.Bans());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Sections come in the order of Bans(), by end first, so the stale ban leads. The section name
    // is the banned range, while Address keeps the address that was heard, which for IPv6 is more
    // exact than the /64.
    EXPECT_EQ(DefenderBansText(before.Bans()),
              "[198.51.100.1]\nAddress=198.51.100.1\nReason=UnknownAccount\nScore=15\n"
              "Since=1714554000\nUntil=1714555800\nLevel=1\n"
              "[192.0.2.7]\nAddress=192.0.2.7\nReason=WrongPassword\nScore=15\n"
              "Since=1714557600\nUntil=1714559400\nLevel=1\n"
              "[2001:db8:1:2::/64]\nAddress=2001:db8:1:2::a\nReason=WrongPassword\nScore=15\n"
              "Since=1714557600\nUntil=1714559400\nLevel=1\n");

    std::vector<std::string> skipped;
    const auto read = ReadDefenderBans(TIniFile(path), skipped);
    // Reading does not look at the clock: all three bans come back, the stale one too. It is
    // Restore that compares with the time it is given, and so takes 2 of 3.
    EXPECT_EQ(read, before.Bans());
    EXPECT_TRUE(skipped.empty());
    TDefender after;
    after.Configure(Settings());
    EXPECT_EQ(after.Restore(read, kT0 + kMinute), 2u);
    EXPECT_TRUE(after.Refuses("192.0.2.7", kT0 + kMinute));
    EXPECT_TRUE(after.Refuses("2001:db8:1:2::1", kT0 + kMinute));
    EXPECT_FALSE(after.Refuses("198.51.100.1", kT0 + kMinute));
    // A restored ban keeps its saved end. It does not start afresh at the restart, or it would
    // still hold here.
    EXPECT_FALSE(after.Refuses("192.0.2.7", kT0 + 30 * kMinute));  // a stale file bans no one
    // What a restored ban taught: the next ban of the address is its second.
    after.Expire(kT0 + 30 * kMinute);
    std::optional<TDefenderBan> next;
    for (int i = 0; i < 3; ++i) {
        next = after.Record("192.0.2.7", TOffence::WrongPassword, kT0 + kHour);
    }
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Level, 2);
}

TEST(DefenderStore, SectionsThatAreNoBansAreSkipped) {
    testing::TempFolder folder;
    const std::string path = folder.File("defender.ini");
    // Of the five sections, three are dropped: a name that is no address, a reason that is no
    // known id and an end that is no number. Missing Score, Level and Address lines are accepted,
    // and a level of 0 is read as 1.
    ReplaceWholeFile(path,
                     "[192.0.2.7]\nReason=WrongPassword\nSince=1\nUntil=2\n"
                     "[host.example]\nReason=WrongPassword\nSince=1\nUntil=2\n"
                     "[192.0.2.8]\nReason=Guessing\nSince=1\nUntil=2\n"
                     "[192.0.2.9]\nReason=WrongPassword\nSince=1\nUntil=soon\n"
                     "[192.0.2.10]\nAddress=10.0.0.1\nReason=NoTls\nSince=1\nUntil=2\nLevel=0\n");
    std::vector<std::string> skipped;
    const auto bans = ReadDefenderBans(TIniFile(path), skipped);
    EXPECT_EQ(skipped, (std::vector<std::string>{"host.example", "192.0.2.8", "192.0.2.9"}));
    // The lines below index the list, so a wrong size has to end the test before they run.
    ASSERT_EQ(bans.size(), 2u);
    EXPECT_EQ(bans[0].Address, "192.0.2.7");   // absent: the range's own address
    EXPECT_EQ(bans[1].Address, "192.0.2.10");  // one the ban does not cover is not taken
    EXPECT_EQ(bans[1].Level, 1);
}

// A defender.ini that is there but cannot be read is told apart from one that is not there: its
// bans must not be taken for none. A FIFO in its place does not hold the reader.
TEST(DefenderStore, AFileThatCannotBeReadIsTold) {
    testing::TempFolder folder;
    const std::string path = folder.File("defender.ini");
    EXPECT_EQ(DefenderFileProblem(path), std::nullopt);  // none: no bans
    ReplaceWholeFile(path, "");
    EXPECT_EQ(DefenderFileProblem(path), std::nullopt);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(DefenderFileProblem(path), "not a regular file");
    std::filesystem::remove(path);
    // Opening a FIFO to read normally waits for a writer, and here there is none. If the type were
    // not looked at without such a wait, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(DefenderFileProblem(path), "not a regular file");
    std::filesystem::remove(path);
    if (::geteuid() != 0) {  // the superuser reads a file of mode 0
        ReplaceWholeFile(path, "[192.0.2.7]\n");
        ::chmod(path.c_str(), 0);
        EXPECT_EQ(DefenderFileProblem(path), "Permission denied");
    }
}

// Bans that end in the same second are ordered by what they ban, as numbers.
TEST(Defender, BansEndingTogetherAreOrderedByAddress) {
    TDefenderSettings settings = Settings();
    // One offence is enough to ban at this threshold, so each address needs a single call and all
    // four bans end in the same second.
    settings.Threshold = 1;
    TDefender defender;
    defender.Configure(settings);
    for (const char* address : {"2001:db8::1", "192.0.2.10", "192.0.2.9", "10.0.0.1"}) {
        defender.Record(address, TOffence::WrongPassword, kT0);
    }
    defender.Record("192.0.2.1", TOffence::WrongPassword, kT0 - 1);
    std::vector<std::string> order;
    for (const TDefenderBan& ban : defender.Bans()) {
        order.push_back(FormatAddressRange(ban.Key));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"192.0.2.1", "10.0.0.1", "192.0.2.9", "192.0.2.10",
                                               "2001:db8::/64"}));
}

}  // namespace
}  // namespace halvik
