#pragma once

#include "platform/clock.h"

namespace halvik::test {

// A date-time value from its parts, for clocks that tests set by hand.
inline TDateTime DateTimeOf(int year, int month, int day, int hour, int minute, int second) {
    TDateTimeParts p;
    p.Year = year;
    p.Month = month;
    p.Day = day;
    p.Hour = hour;
    p.Minute = minute;
    p.Second = second;
    return EncodeDateTime(p);
}

}  // namespace halvik::test
