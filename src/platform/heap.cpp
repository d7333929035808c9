#include "platform/heap.h"

#include <malloc.h>

#include <utility>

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

void ReturnFreeHeap() {
    malloc_trim(0);
}

TQuietHeapTrim::TQuietHeapTrim(std::function<void()> trim) : trim_(std::move(trim)) {}

void TQuietHeapTrim::Tick(int openSessions, int lastSessionNumber) {
    if (openSessions > 0 || lastSessionNumber == trimmedAfter_) {
        return;
    }
    trimmedAfter_ = lastSessionNumber;
    if (trim_) {
        trim_();
    }
}

}  // namespace halvik
