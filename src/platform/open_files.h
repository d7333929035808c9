#pragma once

#include <cstdint>

namespace halvik {

// Raises the soft limit on open descriptors to the hard limit. Each session holds two or three
// descriptors (control, data, file) and the usual soft limit of 1,024 would cap the server at a
// few hundred sessions while the hard limit allows far more. Call once, at start, before the
// first listener opens (listeners take the limit they will guard at their listen).
void RaiseOpenFileLimit();

// The top of the descriptor table that accepts leave alone: the process's own needs (its event
// loop, a thread a pool starts to paint or to look up a name, the daily log file, the setup
// files) must find a descriptor however many clients connect, or the log loses lines and the
// toolkit ends the process. Numbers from First on are the reserve.
struct TDescriptorReserve {
    int First = 0;
    int Size = 0;
};

// Descriptors kept for the process's own needs: a fixed share, and one per processor for the
// thread pools that size themselves by it (each new thread's event loop takes a descriptor);
// at most a quarter of a small limit, which must still leave room to serve.
inline constexpr int kReservedDescriptors = 64;
inline constexpr int kLargestReserveShare = 4;  // the reserve is at most 1/4 of the limit
int ReservedDescriptors(std::uint64_t softLimit, unsigned processors);

// The reserve under the current soft limit.
TDescriptorReserve CurrentDescriptorReserve();

// Whether some descriptor number below first is free: the system hands out the lowest free
// number, so a duplicate of anyOpen shows it. Costs two system calls.
bool DescriptorFreeBelow(int first, int anyOpen);

}  // namespace halvik
