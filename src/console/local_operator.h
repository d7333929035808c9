/*
 * Implements the operator interface within the server's process, holding a reference to the host
 * and no copy of its state. Events come in through two Qt connections and one registry
 * subscription, and go out through TListeners::Call. What the class owns is those three hooks and
 * the listener lists, tied together by their tokens.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QMetaObject>

#include "console/operator.h"

namespace halvik {

class TServerHost;

// The operator interface over the server this process runs.
//
// Contract: lives no longer than the host; listeners still watching when it ends are dropped.
class TLocalOperator final : public TOperator {
public:
    explicit TLocalOperator(TServerHost& host);
    ~TLocalOperator() override;
    // A copy would hold the same hooks, whose callbacks point at the first object, and its
    // destructor would cut them off.
    TLocalOperator(const TLocalOperator&) = delete;
    TLocalOperator& operator=(const TLocalOperator&) = delete;

    TOperatorStatus Status() const override;
    std::vector<TSessionSnapshot> Sessions() const override;
    std::optional<TSessionSnapshot> Session(int number) const override;
    bool Kick(int number) override;
    bool BanAddress(int number) override;
    bool Throttle(int number, std::int64_t download, std::int64_t upload) override;
    std::vector<TDefenderBan> TemporaryBans() const override;
    bool LiftBan(const TAddressRange& key) override;
    bool MakeBanPermanent(const TAddressRange& key) override;
    bool Reload() override;
    bool Start() override;
    void Stop() override;
    std::optional<TRightsReport> WhyRefused(const std::string& account,
                                            const std::string& path) const override;
    std::vector<std::string> LogLines(std::size_t count) const override;
    int WatchLog(TLineListener listener) override;
    void UnwatchLog(int token) override;
    int WatchSessions(TSessionListener listener) override;
    void UnwatchSessions(int token) override;
    int WatchTicks(std::function<void()> listener) override;
    void UnwatchTicks(int token) override;

private:
    // Listeners by token; a call walks a copy, so a listener may unwatch itself.
    template <typename TListener>
    struct TListeners {
        // In order of watching, which is also the order of the calls.
        std::vector<std::pair<int, TListener>> entries;
        template <typename... TArgs>
        void Call(TArgs&&... args) const {
            // The round is fixed here: a listener added during it is first called in the next one,
            // and one removed during it still gets this call if its turn has not come.
            const auto copy = entries;
            for (const auto& [token, listener] : copy) {
                // Passed on as named values, not forwarded: a moved argument would reach the
                // second listener empty.
                listener(args...);
            }
        }
        void Remove(int token) {
            std::erase_if(entries, [token](const auto& entry) { return entry.first == token; });
        }
    };

    TServerHost& host_;
    // Shared by the three lists. It starts at 1, so 0 is not handed out first.
    int nextToken_ = 1;
    TListeners<TLineListener> lineListeners_;
    TListeners<TSessionListener> sessionListeners_;
    TListeners<std::function<void()>> tickListeners_;
    QMetaObject::Connection lineConnection_;
    QMetaObject::Connection tickConnection_;
    // Given by the session registry and unrelated to the tokens handed out here.
    int registryToken_ = 0;
};

}  // namespace halvik
