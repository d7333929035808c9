#pragma once

#include <cstdint>

namespace halvik {

// Days since 30 December 1899 plus the fraction of the day, in local time.
using TDateTime = double;

// The current local date and time.
TDateTime Now();

struct TDateTimeParts {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

TDateTime EncodeDateTime(const TDateTimeParts& parts);
// Throws std::invalid_argument for a value outside the years 1 to 9999.
TDateTimeParts DecodeDateTime(TDateTime value);

// A source of the current time; components take one so tests can move time by hand.
using TClock = TDateTime (*)();

// Seconds since 1970-01-01 UTC, as the system clock has it: times that are kept across restarts
// and time zones.
std::int64_t EpochSeconds();
using TEpochClock = std::int64_t (*)();
// The local date and time of such a second.
TDateTime LocalDateTimeOf(std::int64_t epochSeconds);

}  // namespace halvik
