/*
 * saved_ grows with elapsed time in Earn and shrinks in Spend. SetRate, Available and ReadyAt call
 * Earn first, so they judge a balance that is up to date. A transfer asks Available, moves the
 * bytes and reports them to Spend; after a 0, ReadyAt tells when to ask again.
 */
#include "engine/rate_limit.h"

#include <algorithm>

namespace halvik {

void TRateLimit::SetRate(std::int64_t bytesPerSecond, TClockPoint now) {
    // Time up to now is credited at the old rate, before rate_ changes.
    Earn(now);
    const bool wasLimited = Limited();
    rate_ = std::max<std::int64_t>(bytesPerSecond, 0);
    // Earn leaves this alone while unlimited, so a new limit has to start its clock here.
    earnedUntil_ = now;
    // A budget that just began has saved nothing: its first slice costs its time, as every
    // other does, which keeps a short transfer as close to the rate as a long one.
    saved_ = wasLimited ? std::min(saved_, static_cast<double>(BurstBytes())) : 0.0;
}

std::int64_t TRateLimit::Available(std::int64_t want, TClockPoint now) {
    if (!Limited()) {
        return want;
    }
    Earn(now);
    const std::int64_t draw = std::min(std::max<std::int64_t>(want, 0), Slice());
    // All or nothing: at 1000000 bytes per second a slice is 20000, and 19999 saved still gives 0
    // for a larger want.
    return saved_ >= static_cast<double>(draw) ? draw : 0;
}

void TRateLimit::Spend(std::int64_t bytes) {
    if (Limited()) {
        saved_ -= static_cast<double>(bytes);
    }
}

TRateLimit::TClockPoint TRateLimit::ReadyAt(std::int64_t want, TClockPoint now) {
    if (!Limited()) {
        return now;
    }
    Earn(now);
    const double needed = static_cast<double>(std::min(std::max<std::int64_t>(want, 1), Slice()));
    if (saved_ >= needed) {
        return now;
    }
    // With 5000 of those 20000 saved, the wait is 15000 / 1000000 s, or 15 ms.
    const double seconds = (needed - saved_) / static_cast<double>(rate_);
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(seconds));
}

void TRateLimit::Earn(TClockPoint now) {
    if (!Limited() || now <= earnedUntil_) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - earnedUntil_).count();
    saved_ =
        std::min(saved_ + seconds * static_cast<double>(rate_), static_cast<double>(BurstBytes()));
    earnedUntil_ = now;
}

std::int64_t TRateLimit::Slice() const {
    return std::max(rate_ / kSlicesPerSecond, kMinSlice);
}

std::int64_t TRateLimit::BurstBytes() const {
    const std::int64_t burst = rate_ * kBurst.count() / 1000;
    // Without the slice as a floor, a rate of 10000 would cap savings at 1000, and a 4096-byte
    // slice could never be earned.
    return std::max(burst, Slice());
}

}  // namespace halvik
