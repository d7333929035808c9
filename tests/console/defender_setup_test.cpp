// The defender's settings as "Setup" holds them, and the texts of its log lines.
#include "console/defender_setup.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/temp_folder.h"
#include "time_zone.h"

namespace halvik {
namespace {

using testing::TempFolder;
using testing::WriteFileText;

// Writes the lines under a "[Setup]" header into a config.ini of a folder made for this call, so
// keys of one case cannot reach the next. The overload used here takes no failure list: the first
// bad value leaves it as std::invalid_argument.
TDefenderSettings ReadSetup(const std::string& lines) {
    TempFolder folder;
    const std::string path = folder.File("config.ini");
    WriteFileText(path, "[Setup]\n" + lines);
    return ReadDefenderSettings(TIniFile(path));
}

// An empty string leaves only the section header, so each value checked here is the reader's own
// default.
TEST(DefenderSetupTest, AbsentKeysAreTheSafeDefaults) {
    const TDefenderSettings s = ReadSetup("");
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s.Threshold, 15);
    EXPECT_EQ(s.Window, 1800);
    EXPECT_EQ(s.BanTime, 1800);
    EXPECT_EQ(s.MaxBanTime, 86400);
    // One score for each offence kind. With the default threshold of 15, five offences at 3 points
    // add up to exactly the threshold.
    EXPECT_EQ(s.Scores, (std::array<int, kOffenceKinds>{3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(s.IPv6PrefixBits, 64);
    EXPECT_EQ(s.Capacity, 100000u);
    // Compared as parsed ranges, so the spelling of the default list does not matter, only the
    // addresses it covers.
    EXPECT_EQ(s.SafeList, ParseAddressList("127.0.0.0/8 ::1"));
}

TEST(DefenderSetupTest, ValuesAreReadAndCheckedTogether) {
    struct Case {
        const char* lines;
        // Called only for rows without an error. The refusal rows leave it null, and calling an
        // empty std::function would throw std::bad_function_call.
        std::function<bool(const TDefenderSettings&)> holds;
        const char* error;  // nullptr: read
    };
    // A text that is no number ("many") falls back to the default 15, while a number out of range
    // is refused. DefenderScoreLogIn fills the first two scores, so 5, 0, 1, 2, 4 become {5, 5, 0,
    // 1, 2, 4}. The lower bound of DefenderMaxBanTime is the ban time read with it: 60 fails
    // against 600. An empty DefenderSafeList gives an empty list, unlike an absent one, which
    // gives the loopback ranges.
    const Case table[] = {
        {"Defender=0\n", [](const auto& s) { return !s.Enabled; }, nullptr},
        {"DefenderThreshold=3\nDefenderWindow=60\nDefenderBanTime=2\nDefenderMaxBanTime=8\n",
         [](const auto& s) {
             return s.Threshold == 3 && s.Window == 60 && s.BanTime == 2 && s.MaxBanTime == 8;
         },
         nullptr},
        {"DefenderScoreLogIn=5\nDefenderScoreNoTLS=0\nDefenderScoreTLSFailure=1\n"
         "DefenderScoreLoginTimeOut=2\nDefenderScoreCommands=4\n",
         [](const auto& s) { return s.Scores == std::array<int, kOffenceKinds>{5, 5, 0, 1, 2, 4}; },
         nullptr},
        {"DefenderSafeList=\n", [](const auto& s) { return s.SafeList.empty(); }, nullptr},
        {"DefenderSafeList=10.0.0.0/8, 2001:db8::/32\n",
         [](const auto& s) { return s.SafeList == ParseAddressList("10.0.0.0/8 2001:db8::/32"); },
         nullptr},
        {"DefenderIPv6Prefix=48\nDefenderMaxAddresses=10\n",
         [](const auto& s) { return s.IPv6PrefixBits == 48 && s.Capacity == 10u; }, nullptr},
        {"DefenderThreshold=many\n", [](const auto& s) { return s.Threshold == 15; }, nullptr},
        {"DefenderThreshold=0\n", nullptr, "DefenderThreshold: 0 is less than 1"},
        {"DefenderWindow=-5\n", nullptr, "DefenderWindow: -5 is less than 1"},
        {"DefenderBanTime=0\n", nullptr, "DefenderBanTime: 0 is less than 1"},
        {"DefenderBanTime=600\nDefenderMaxBanTime=60\n", nullptr,
         "DefenderMaxBanTime: 60 is less than 600"},
        {"DefenderScoreLogIn=-1\n", nullptr, "DefenderScoreLogIn: -1 is less than 0"},
        {"DefenderIPv6Prefix=0\n", nullptr, "DefenderIPv6Prefix: 0 is less than 1"},
        {"DefenderIPv6Prefix=129\n", nullptr, "DefenderIPv6Prefix: 129 is more than 128"},
        {"DefenderMaxAddresses=0\n", nullptr, "DefenderMaxAddresses: 0 is less than 1"},
        {"DefenderSafeList=10.0.0.0/8, intranet\n", nullptr,
         "DefenderSafeList: \"intranet\" is no IPv4 or IPv6 address"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.lines);
        if (c.error == nullptr) {
            EXPECT_TRUE(c.holds(ReadSetup(c.lines)));
            continue;
        }
        try {
            ReadSetup(c.lines);
            // Reached only when the read returned; without it, a value wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << "read";
        } catch (const std::invalid_argument& e) {
            // The exception joins key and reason with ": "; the gathering overload below hands out
            // the two apart.
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// A check of the file hears of every value the server would stop at, not only the first, each
// under its key, and the values that load are still read.
TEST(DefenderSetupTest, GatheringFailuresNamesEveryKeyAndKeepsTheRest) {
    TempFolder folder;
    const std::string path = folder.File("config.ini");
    WriteFileText(path,
                  "[Setup]\nDefenderThreshold=0\nDefenderWindow=60\nDefenderBanTime=0\n"
                  "DefenderScoreNoTLS=-2\nDefenderIPv6Prefix=200\nDefenderSafeList=intranet\n");
    // In this mode a bad value is recorded and reading goes on, so one call can report five
    // failures.
    TLoadFailures failures(TLoadFailures::TMode::GatherAll);
    const TDefenderSettings s = ReadDefenderSettings(TIniFile(path), failures);
    std::vector<std::pair<std::string, std::string>> found;
    // Copied into pairs so that one comparison covers the count, the order and both texts.
    for (const TLoadFailure& f : failures.All()) {
        found.emplace_back(f.key, f.reason);
    }
    // DefenderMaxBanTime is absent from the file and gets no entry of its own, although the ban
    // time it is checked against was refused.
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                         {"DefenderThreshold", "0 is less than 1"},
                         {"DefenderBanTime", "0 is less than 1"},
                         {"DefenderScoreNoTLS", "-2 is less than 0"},
                         {"DefenderIPv6Prefix", "200 is more than 128"},
                         {"DefenderSafeList", "\"intranet\" is no IPv4 or IPv6 address"},
                     }));
    EXPECT_EQ(s.Window, 60);
    EXPECT_EQ(s.Threshold, 15);  // a failed key stands as its default
}

// The text uses the largest unit that divides the seconds without a remainder: 5400 is no whole
// number of hours and stays "90 min", 90000 is 25 whole hours but no whole day, and 90001 falls
// back to seconds. Zero, which every unit divides, is given in seconds.
TEST(DefenderSetupTest, DurationTexts) {
    const std::pair<TEpochSeconds, const char*> table[] = {
        {0, "0 s"},       {45, "45 s"},  {60, "1 min"},  {1800, "30 min"}, {3600, "1 h"},
        {5400, "90 min"}, {7200, "2 h"}, {86400, "1 d"}, {90000, "25 h"},  {90001, "90001 s"},
    };
    for (const auto& [seconds, text] : table) {
        EXPECT_EQ(DurationText(seconds), text) << seconds;
    }
}

using DefenderTextTest = test::TimeZoneTest;

TEST_F(DefenderTextTest, BanAndReleaseLines) {
    SetZone("UTC");
    TDefenderBan ban;
    ban.Key = ParseAddressRange("192.0.2.7");
    ban.Address = "192.0.2.7";
    ban.Reason = TOffence::WrongPassword;
    ban.Score = 15;
    ban.Since = 1714557600;  // 2024-05-01 10:00:00 UTC
    ban.Until = ban.Since + 1800;
    EXPECT_EQ(BanLogText(ban),
              "Defender: 192.0.2.7 banned until 2024-05-01 10:30:00 (30 min), score 15, last: "
              "wrong password");
    // Only the key changes, and the line then names the range: the text is built from Key, not
    // from Address, which still holds 192.0.2.7.
    ban.Key = ParseAddressRange("2001:db8:1:2::/64");
    ban.Reason = TOffence::LoginTimeOut;
    ban.Until = ban.Since + 3600;
    // A repeated ban adds its number to the brackets; the first text, with the level left at its
    // default, has none.
    ban.Level = 2;
    EXPECT_EQ(BanLogText(ban),
              "Defender: 2001:db8:1:2::/64 banned until 2024-05-01 11:00:00 (1 h, ban 2 within a "
              "day), score 15, last: no log-in in time");
    const std::pair<TRelease, const char*> releases[] = {
        {TRelease::Expired, "ban ended"},
        {TRelease::Lifted, "lifted by the operator"},
        {TRelease::MadePermanent, "made permanent in the ban list"},
        {TRelease::SafeListed, "on the safe list"},
        {TRelease::TurnedOff, "defender turned off"},
        {TRelease::Displaced, "too many bans, a newer one took its place"},
    };
    for (const auto& [why, cause] : releases) {
        EXPECT_EQ(ReleaseLogText(ban, why),
                  "Defender: 2001:db8:1:2::/64 released (" + std::string(cause) + ")");
    }
    // A POSIX zone rule: one hour ahead of UTC, two from the last Sunday of March to the last
    // Sunday of October. The first of May lies in between, so 10:00 UTC shows as 12:00.
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(DefenderTimeText(1714557600), "2024-05-01 12:00:00");  // summer time
}

}  // namespace
}  // namespace halvik
