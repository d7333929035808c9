#include "engine/rate_limit.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session_budgets.h"

namespace halvik {
namespace {

using namespace std::chrono_literals;
using TClockPoint = TRateLimit::TClockPoint;

const TClockPoint kStart = TClockPoint{} + 1000s;

// Draws as a transfer does, in steps of `step` of simulated time, for `span`; returns the bytes
// moved. Each step takes what the budget offers, as often as it offers.
std::int64_t Drain(TRateLimit& budget, std::chrono::milliseconds span,
                   std::chrono::milliseconds step, std::int64_t want = 256 * 1024) {
    std::int64_t moved = 0;
    for (TClockPoint now = kStart; now < kStart + span; now += step) {
        while (const std::int64_t n = budget.Available(want, now)) {
            budget.Spend(n);
            moved += n;
        }
    }
    return moved;
}

TEST(RateLimitTest, MovesTheRateOverTimeWhateverTheStep) {
    struct Case {
        std::int64_t rate;
        std::chrono::milliseconds step;
    };
    // Steps up to the burst (a waiting transfer wakes at its turn, well within it).
    const std::vector<Case> table = {
        {50 << 20, 1ms},   {50 << 20, 7ms},  {50 << 20, 100ms}, {100 << 10, 3ms},
        {100 << 10, 50ms}, {10 << 10, 13ms}, {1 << 10, 100ms},
    };
    for (const Case& c : table) {
        TRateLimit budget(c.rate, kStart);
        const std::int64_t moved = Drain(budget, 10s, c.step);
        // Ten seconds' worth, give or take the slice the end cuts off.
        const std::int64_t slice =
            std::max(c.rate / TRateLimit::kSlicesPerSecond, TRateLimit::kMinSlice);
        EXPECT_LE(moved, c.rate * 10) << c.rate << " B/s in steps of " << c.step.count() << " ms";
        EXPECT_GE(moved, c.rate * 10 - slice - c.rate * c.step.count() / 1000)
            << c.rate << " B/s in steps of " << c.step.count() << " ms";
    }
}

TEST(RateLimitTest, DrawsWholeSlicesOrNothing) {
    TRateLimit budget(1 << 20, kStart);  // a slice is 1/50 s: 20,971 bytes
    const std::int64_t slice = (1 << 20) / TRateLimit::kSlicesPerSecond;
    EXPECT_EQ(budget.Available(1 << 20, kStart), 0);  // nothing saved at the start
    const TClockPoint ready = budget.ReadyAt(1 << 20, kStart);
    EXPECT_GT(ready, kStart + 19ms);
    EXPECT_LE(ready, kStart + 20ms);
    EXPECT_EQ(budget.Available(1 << 20, kStart + 10ms), 0);  // half a slice earned
    EXPECT_EQ(budget.Available(1 << 20, kStart + 20ms), slice);
    EXPECT_EQ(budget.Available(100, kStart + 20ms), 100);  // less than a slice when less is wanted
    budget.Spend(slice);
    EXPECT_EQ(budget.Available(1 << 20, kStart + 20ms), 0);
}

TEST(RateLimitTest, SavesAtMostTheBurstWhileQuiet) {
    TRateLimit budget(1 << 20, kStart);
    const std::int64_t burst = (1 << 20) * TRateLimit::kBurst.count() / 1000;
    const TClockPoint later = kStart + 60s;  // a minute without a draw
    std::int64_t moved = 0;
    while (const std::int64_t n = budget.Available(1 << 20, later)) {
        budget.Spend(n);
        moved += n;
    }
    EXPECT_LE(moved, burst);
    EXPECT_GT(moved, burst - (1 << 20) / TRateLimit::kSlicesPerSecond);
}

TEST(RateLimitTest, ZeroIsNoLimitAndANewRateCountsFromItsChange) {
    TRateLimit none;
    EXPECT_FALSE(none.Limited());
    EXPECT_EQ(none.Available(12345, kStart), 12345);
    EXPECT_EQ(none.ReadyAt(12345, kStart), kStart);

    TRateLimit budget(1 << 10, kStart);
    EXPECT_EQ(Drain(budget, 10s, 10ms), 8192);  // 1 KiB/s: whole 4 KiB slices, at 4 s and 8 s
    budget.SetRate(0, kStart + 10s);
    EXPECT_EQ(budget.Available(1 << 30, kStart + 10s), 1 << 30);
    budget.SetRate(1 << 20, kStart + 10s);  // limited again: starts with nothing saved
    EXPECT_EQ(budget.Available(1 << 20, kStart + 10s), 0);
}

TEST(RateLimitTest, SharersTakingTurnsGetEqualShares) {
    TRateLimit shared(4 << 20, kStart);
    std::vector<std::int64_t> moved(4, 0);
    std::size_t next = 0;
    for (TClockPoint now = kStart; now < kStart + 10s; now += 1ms) {
        // Each wakes in turn and takes one draw, as the budget timer resumes them in order.
        for (std::size_t tries = 0; tries < moved.size(); ++tries) {
            const std::int64_t n = shared.Available(256 * 1024, now);
            if (n == 0) {
                break;
            }
            shared.Spend(n);
            moved[next] += n;
            next = (next + 1) % moved.size();
        }
    }
    const std::int64_t fair = (4 << 20) * 10 / 4;
    for (const std::int64_t share : moved) {
        EXPECT_NEAR(static_cast<double>(share), static_cast<double>(fair), fair * 0.02);
    }
}

TEST(SessionBudgetsTest, ListsOnlyTheBudgetsThatLimit) {
    TSessionBudgets budgets;
    EXPECT_EQ(budgets.Limits(TDirection::Download).Count, 0);
    auto account = std::make_shared<TRateLimit>(1 << 20, kStart);
    auto unlimited = std::make_shared<TRateLimit>();
    budgets.SetAccount(account, unlimited);
    budgets.SetThrottle(TDirection::Upload, 0, kStart);
    EXPECT_EQ(budgets.Limits(TDirection::Download).Count, 1);
    EXPECT_EQ(budgets.Limits(TDirection::Download).Budgets[0], account.get());
    EXPECT_EQ(budgets.Limits(TDirection::Upload).Count, 0);

    budgets.SetThrottle(TDirection::Download, 5000, kStart);
    EXPECT_EQ(budgets.Throttle(TDirection::Download), 5000);
    EXPECT_EQ(budgets.Limits(TDirection::Download).Count, 2);
    budgets.SetThrottle(TDirection::Download, 0, kStart);
    EXPECT_EQ(budgets.Throttle(TDirection::Download), 0);
    EXPECT_EQ(budgets.Limits(TDirection::Download).Count, 1);
}

}  // namespace
}  // namespace halvik
