#include "platform/clock.h"

#include <ctime>
#include <sys/time.h>

namespace halvik {

namespace {

// Days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;

}  // namespace

TDateTime Now() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm local{};
    const time_t seconds = tv.tv_sec;
    ::localtime_r(&seconds, &local);
    // Shift by the zone's offset so the value reads as local wall-clock time.
    const double localSeconds = static_cast<double>(tv.tv_sec + local.tm_gmtoff) +
                                static_cast<double>(tv.tv_usec) / 1e6;
    return kUnixEpochDays + localSeconds / 86400.0;
}

}  // namespace halvik
