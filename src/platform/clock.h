#pragma once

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

}  // namespace halvik
