/*
 * Converts between calendar fields, Unix seconds and a day count held in a double. Encoding and
 * decoding meet in a count of days since 1970, shifted by the epoch constant. The functions that
 * start from a clock reading or a Unix second skip the calendar and add the zone's offset instead.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace halvik {

namespace {

// Days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;

}  // namespace

namespace {

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years run from March here, so the leap day comes last and one formula covers the month
    // lengths. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080
    // - 719468 gives 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    // Division truncates toward zero, so a negative z is first moved down; era then rounds
    // downward and doe stays within 0 to 146096.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

}  // namespace

TDateTime EncodeDateTime(const TDateTimeParts& p) {
    const double days = static_cast<double>(
        DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)));
    const double ms = ((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.Millisecond;
    return days + kUnixEpochDays + ms / 86400000.0;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    if (!std::isfinite(value) || value < -693593.0 || value >= 2958466.0) {
        throw std::invalid_argument("Invalid date");
    }
    // Whole milliseconds, rounded, so 13:45:00 never decodes as 13:44:59.999.
    const long long totalMs = std::llround(value * 86400000.0);
    long long dayNumber = totalMs / 86400000;
    long long msOfDay = totalMs % 86400000;
    // Before the base date the remainder is negative and is borrowed from the day: -0.25 gives
    // -21600000 ms, which becomes day -1 at 64800000 ms, 18:00 on 29 December 1899.
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --dayNumber;
    }
    TDateTimeParts p;
    CivilFromDays(dayNumber - static_cast<long long>(kUnixEpochDays), p.Year, p.Month, p.Day);
    p.Hour = static_cast<int>(msOfDay / 3600000);
    p.Minute = static_cast<int>(msOfDay / 60000 % 60);
    p.Second = static_cast<int>(msOfDay / 1000 % 60);
    p.Millisecond = static_cast<int>(msOfDay % 1000);
    return p;
}

TDateTime Now() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm local{};
    const time_t seconds = tv.tv_sec;
    ::localtime_r(&seconds, &local);
    // Shift by the zone's offset so the value reads as local wall-clock time.
    const double localSeconds =
        static_cast<double>(tv.tv_sec + local.tm_gmtoff) + static_cast<double>(tv.tv_usec) / 1e6;
    return kUnixEpochDays + localSeconds / 86400.0;
}

std::int64_t EpochSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

TDateTime LocalDateTimeOf(std::int64_t epochSeconds) {
    const time_t seconds = static_cast<time_t>(epochSeconds);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The offset is the one in force at that second, not today's, so a summer time stays right
    // when read in winter.
    return kUnixEpochDays + static_cast<double>(epochSeconds + local.tm_gmtoff) / 86400.0;
}

}  // namespace halvik
