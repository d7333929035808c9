#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/rate_limit.h"

namespace halvik {

// Which way a transfer's bytes go, for the budgets: downloads (and listings) to the client,
// uploads from it.
enum class TDirection { Download = 0, Upload = 1 };

// The bandwidth budgets one session's transfers draw on besides the server's caps: the
// session's own throttle and its account's budget, which the account's sessions share (the
// owner hands it over at log-in). Each direction apart; an absent budget is no limit at that
// level.
class TSessionBudgets {
public:
    using TClockPoint = TRateLimit::TClockPoint;

    // The account's budgets, shared with its other sessions; nullptr: none.
    void SetAccount(std::shared_ptr<TRateLimit> download, std::shared_ptr<TRateLimit> upload);
    // This session's own limit in bytes per second, 0 for none; a running transfer obeys the
    // new value at its next draw.
    void SetThrottle(TDirection direction, std::int64_t bytesPerSecond, TClockPoint now);
    std::int64_t Throttle(TDirection direction) const;

    // The budgets of one direction that hold a limit (at most two).
    struct TLimits {
        std::array<TRateLimit*, 2> Budgets{};
        int Count = 0;
    };
    TLimits Limits(TDirection direction) const;

private:
    static std::size_t Index(TDirection direction) { return static_cast<std::size_t>(direction); }

    std::array<std::shared_ptr<TRateLimit>, 2> account_;
    std::array<std::unique_ptr<TRateLimit>, 2> own_;
};

}  // namespace halvik
