/*
 * Finds or makes an account's shared pair of rate limits, and later moves the live pairs to new
 * rates. The map holds only weak pointers, so the pair For returns is what keeps the budgets
 * alive, and Refresh erases an entry once both of its pointers have expired.
 */
#include "policy/account_budgets.h"

#include "platform/ascii.h"

namespace halvik {

TAccountBudgets::TPair TAccountBudgets::For(std::string_view account, std::int64_t download,
                                            std::int64_t upload, TClockPoint now) {
    THeld& held = held_[UpperAscii(account)];
    TPair pair{held.Download.lock(), held.Upload.lock()};
    // An entry just added by the lookup has two empty pointers and lands here as well; one lost
    // half replaces both.
    if (!pair.Download || !pair.Upload) {
        pair = {std::make_shared<TRateLimit>(download, now),
                std::make_shared<TRateLimit>(upload, now)};
        // The name keeps the caller's letter case, and Refresh hands it to ratesOf.
        held = {std::string(account), pair.Download, pair.Upload};
        return pair;
    }
    if (pair.Download->Rate() != download) {
        pair.Download->SetRate(download, now);
    }
    if (pair.Upload->Rate() != upload) {
        pair.Upload->SetRate(upload, now);
    }
    return pair;
}

bool TAccountBudgets::Refresh(const std::function<TRates(const std::string& account)>& ratesOf,
                              TClockPoint now) {
    bool changed = false;
    const auto update = [&](const std::weak_ptr<TRateLimit>& weak, std::int64_t rate) {
        const std::shared_ptr<TRateLimit> budget = weak.lock();
        if (budget && budget->Rate() != rate) {
            budget->SetRate(rate, now);
            changed = true;
        }
    };
    for (auto it = held_.begin(); it != held_.end();) {
        THeld& held = it->second;
        if (held.Download.expired() && held.Upload.expired()) {
            // erase returns the next entry, so only the surviving path advances the iterator.
            it = held_.erase(it);
            continue;
        }
        const TRates rates = ratesOf(held.Name);
        update(held.Download, rates.Download);
        update(held.Upload, rates.Upload);
        ++it;
    }
    return changed;
}

}  // namespace halvik
