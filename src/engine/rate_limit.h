#pragma once

#include <chrono>
#include <cstdint>

namespace halvik {

// A budget of bytes per second that the transfers drawing on it share: one session's throttle,
// one account's sessions, or every session of the server. A token bucket: bytes are earned at
// the rate, up to kBurst's worth saved, and spent as they move. A rate of 0 is no limit.
//
// Pure: the caller says what time it is, so tests never sleep.
class TRateLimit {
public:
    using TClockPoint = std::chrono::steady_clock::time_point;

    // How much a quiet transfer may save up and then move at once.
    static constexpr std::chrono::milliseconds kBurst{100};
    // The most one draw takes, as a share of a second's budget (with a floor of kMinSlice): the
    // transfers sharing a budget take turns in slices this size, so none runs ahead.
    static constexpr int kSlicesPerSecond = 50;
    static constexpr std::int64_t kMinSlice = 4096;

    TRateLimit() = default;
    TRateLimit(std::int64_t bytesPerSecond, TClockPoint now) { SetRate(bytesPerSecond, now); }

    std::int64_t Rate() const { return rate_; }
    bool Limited() const { return rate_ > 0; }
    // A new rate from now on; what was saved stays, within the new rate's burst.
    void SetRate(std::int64_t bytesPerSecond, TClockPoint now);

    // The bytes one draw may take now: `want` or a slice, whichever is less, once that much has
    // been earned; 0 until then. Whole slices keep draws few and large. Unlimited budgets offer
    // `want`.
    std::int64_t Available(std::int64_t want, TClockPoint now);
    // `bytes` moved (after Available offered at least that many).
    void Spend(std::int64_t bytes);
    // When a slice (or `want`, if less) will be available again.
    TClockPoint ReadyAt(std::int64_t want, TClockPoint now);

private:
    void Earn(TClockPoint now);
    std::int64_t Slice() const;
    std::int64_t BurstBytes() const;

    std::int64_t rate_ = 0;
    double saved_ = 0;  // bytes earned and not spent (fractions carry over between draws)
    TClockPoint earnedUntil_{};
};

}  // namespace halvik
