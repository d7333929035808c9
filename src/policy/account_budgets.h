#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/rate_limit.h"

namespace halvik {

// The bandwidth budgets of accounts: one pair (downloads, uploads) per account that has a
// session logged in, shared by all of that account's sessions, so that together they stay under
// the account's limits. A pair lives as long as a session holds it. Every session gets one, with
// a rate of 0 while the account has no limit: a limit written later then reaches the sessions
// already logged in.
class TAccountBudgets {
public:
    using TClockPoint = TRateLimit::TClockPoint;
    struct TPair {
        std::shared_ptr<TRateLimit> Download;
        std::shared_ptr<TRateLimit> Upload;
    };

    // The account's pair at these rates (bytes per second, 0: no limit); names match in any
    // letter case, as log-in names do.
    TPair For(std::string_view account, std::int64_t download, std::int64_t upload,
              TClockPoint now);
    // The limits an account has now, bytes per second each way (0: none).
    struct TRates {
        std::int64_t Download = 0;
        std::int64_t Upload = 0;
    };
    // Sets the rates of every pair a session holds to what ratesOf gives for its account now,
    // and forgets the pairs no session holds; true when a rate changed.
    bool Refresh(const std::function<TRates(const std::string& account)>& ratesOf, TClockPoint now);

private:
    struct THeld {
        std::string Name;
        std::weak_ptr<TRateLimit> Download;
        std::weak_ptr<TRateLimit> Upload;
    };
    std::map<std::string, THeld> held_;  // by upper-cased name
};

}  // namespace halvik
