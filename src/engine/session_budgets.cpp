/*
 * Keeps, for each direction, a shared account budget and a throttle owned by the session, and
 * hands out those in force as raw pointers for a transfer to draw on.
 */
#include "engine/session_budgets.h"

namespace halvik {

void TSessionBudgets::SetAccount(std::shared_ptr<TRateLimit> download,
                                 std::shared_ptr<TRateLimit> upload) {
    account_[Index(TDirection::Download)] = std::move(download);
    account_[Index(TDirection::Upload)] = std::move(upload);
}

void TSessionBudgets::SetThrottle(TDirection direction, std::int64_t bytesPerSecond,
                                  TClockPoint now) {
    std::unique_ptr<TRateLimit>& own = own_[Index(direction)];
    if (bytesPerSecond <= 0) {
        // Frees the budget, so a pointer that Limits returned for it earlier must not be used
        // after this.
        own.reset();
    } else if (own) {
        own->SetRate(bytesPerSecond, now);
    } else {
        own = std::make_unique<TRateLimit>(bytesPerSecond, now);
    }
}

std::int64_t TSessionBudgets::Throttle(TDirection direction) const {
    const std::unique_ptr<TRateLimit>& own = own_[Index(direction)];
    return own ? own->Rate() : 0;
}

TSessionBudgets::TLimits TSessionBudgets::Limits(TDirection direction) const {
    TLimits limits;
    // Both levels apply together: with a throttle and an account budget both limited, Count is 2;
    // with neither, it is 0 and the array stays null.
    for (TRateLimit* budget : {own_[Index(direction)].get(), account_[Index(direction)].get()}) {
        if (budget != nullptr && budget->Limited()) {
            limits.Budgets[static_cast<std::size_t>(limits.Count++)] = budget;
        }
    }
    return limits;
}

}  // namespace halvik
