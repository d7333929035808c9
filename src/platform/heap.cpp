#include "platform/heap.h"

#include <malloc.h>

namespace halvik {

namespace {
// Fixed thresholds also switch off the allocator's own adjustment of them.
constexpr int kTrimThreshold = 256 * 1024 * 1024;
// Blocks below this come from the heap and are reused; larger ones are rare and short-lived.
constexpr int kMmapThreshold = 32 * 1024 * 1024;
}  // namespace

void KeepHeapResident() {
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}

}  // namespace halvik
