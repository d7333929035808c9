/*
 * Raises the process's descriptor limit and splits the numbers below it into a part for serving
 * and a reserve at the top. The split follows the limit in force when asked, so raise it first.
 */
#include "platform/open_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <thread>

namespace halvik {

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int ReservedDescriptors(std::uint64_t softLimit, unsigned processors) {
    const std::uint64_t wanted = std::uint64_t{kReservedDescriptors} + processors;
    // With 8 processors, a limit of 1,024 reserves 64 + 8 = 72, so the reserve starts at 952; a
    // limit of 100 reserves 100 / 4 = 25.
    return static_cast<int>(std::min(wanted, softLimit / kLargestReserveShare));
}

TDescriptorReserve CurrentDescriptorReserve() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
        return {INT_MAX, 0};  // no limit that a descriptor number could reach
    }
    const int size = ReservedDescriptors(limit.rlim_cur, std::thread::hardware_concurrency());
    return {static_cast<int>(limit.rlim_cur) - size, size};
}

bool DescriptorFreeBelow(int first, int anyOpen) {
    const int lowest = ::fcntl(anyOpen, F_DUPFD_CLOEXEC, 0);
    if (lowest < 0) {
        return false;  // none free at all
    }
    ::close(lowest);
    return lowest < first;
}

}  // namespace halvik
