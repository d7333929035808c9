#include "policy/account_budgets.h"

#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace halvik {
namespace {

using namespace std::chrono_literals;
const TAccountBudgets::TClockPoint kNow = TAccountBudgets::TClockPoint{} + 1000s;

TEST(AccountBudgetsTest, SessionsOfOneAccountShareOnePairInAnyLetterCase) {
    TAccountBudgets budgets;
    const auto first = budgets.For("bob", 1024, 0, kNow);
    const auto second = budgets.For("BOB", 1024, 0, kNow);
    const auto other = budgets.For("eve", 1024, 0, kNow);
    EXPECT_EQ(first.Download, second.Download);
    EXPECT_EQ(first.Upload, second.Upload);
    EXPECT_NE(first.Download, other.Download);
    EXPECT_EQ(first.Download->Rate(), 1024);
    EXPECT_FALSE(first.Upload->Limited());  // 0: a budget all the same, so a later limit reaches it
    // A log-in that reads other limits brings the shared pair to them.
    budgets.For("Bob", 2048, 512, kNow);
    EXPECT_EQ(first.Download->Rate(), 2048);
    EXPECT_EQ(first.Upload->Rate(), 512);
}

TEST(AccountBudgetsTest, RefreshSetsTheHeldPairsAndForgetsTheOthers) {
    TAccountBudgets budgets;
    auto bob = budgets.For("bob", 0, 0, kNow);
    budgets.For("eve", 100, 100, kNow);  // no session keeps it
    std::map<std::string, TAccountBudgets::TRates> file = {{"bob", {4096, 0}}, {"eve", {1, 1}}};
    std::map<std::string, int> asked;
    const auto ratesOf = [&](const std::string& account) {
        ++asked[account];
        return file[account];
    };
    EXPECT_TRUE(budgets.Refresh(ratesOf, kNow));
    EXPECT_EQ(bob.Download->Rate(), 4096);
    EXPECT_EQ(asked, (std::map<std::string, int>{{"bob", 1}}));  // eve's pair went with its session
    EXPECT_FALSE(budgets.Refresh(ratesOf, kNow + 1s));           // nothing changed
    file["bob"] = {0, 0};
    EXPECT_TRUE(budgets.Refresh(ratesOf, kNow + 2s));
    EXPECT_FALSE(bob.Download->Limited());
    bob = {};
    asked.clear();
    EXPECT_FALSE(budgets.Refresh(ratesOf, kNow + 3s));
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace halvik
