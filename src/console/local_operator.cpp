/*
 * Answers operator requests by passing them to the host, its policy or its defender, and relays
 * the host's events to listeners. The constructor hooks into three sources: the host's log lines,
 * its ticks and the session registry. Each source feeds its own listener list, and the destructor
 * unhooks all three. Requests run directly in the caller's call, with no queue between.
 */
#include "console/local_operator.h"

#include <algorithm>

#include "config/accounts.h"
#include "config/version.h"
#include "console/server_host.h"
#include "platform/ascii.h"
#include "platform/ini_file.h"

namespace halvik {

TLocalOperator::TLocalOperator(TServerHost& host) : host_(host) {
    // No context object is given to connect, so Qt cannot end this connection when the operator
    // dies. The handle is kept for the destructor to do so.
    lineConnection_ =
        QObject::connect(&host_, &TServerHost::lineAdded,
                         [this](const std::string& line) { lineListeners_.Call(line); });
    tickConnection_ =
        QObject::connect(&host_, &TServerHost::ticked, [this] { tickListeners_.Call(); });
    // The registry calls back through a plain function instead of a Qt signal, hence a token in
    // place of a connection handle.
    registryToken_ = host_.Policy().Sessions.Subscribe(
        [this](TRegistryChange change, int number) { sessionListeners_.Call(change, number); });
}

// The three callbacks capture this, so they must be gone before the listener lists are. The host
// is used here and must still be alive.
TLocalOperator::~TLocalOperator() {
    QObject::disconnect(lineConnection_);
    QObject::disconnect(tickConnection_);
    host_.Policy().Sessions.Unsubscribe(registryToken_);
}

TOperatorStatus TLocalOperator::Status() const {
    TOperatorStatus status;
    status.Listening = host_.Listening();
    status.Port = host_.Server().Port;
    status.Sessions = host_.ClientCount();
    status.Version = std::string(kProductVersion);
    status.Folder = host_.Folder();
    return status;
}

std::vector<TSessionSnapshot> TLocalOperator::Sessions() const {
    return host_.Policy().Snapshots();
}

std::optional<TSessionSnapshot> TLocalOperator::Session(int number) const {
    return host_.Policy().Snapshot(number);
}

bool TLocalOperator::Kick(int number) {
    return host_.Policy().DisconnectUser(number);
}

bool TLocalOperator::BanAddress(int number) {
    return host_.Policy().BanIp(number);
}

bool TLocalOperator::Throttle(int number, std::int64_t download, std::int64_t upload) {
    return host_.Policy().ThrottleSession(number, download, upload);
}

std::vector<TDefenderBan> TLocalOperator::TemporaryBans() const {
    return host_.Defender().Bans();
}

bool TLocalOperator::LiftBan(const TAddressRange& key) {
    return host_.LiftBan(key);
}

bool TLocalOperator::MakeBanPermanent(const TAddressRange& key) {
    return host_.MakeBanPermanent(key);
}

bool TLocalOperator::Reload() {
    return host_.ReloadSettings();
}

bool TLocalOperator::Start() {
    return host_.Start();
}

void TLocalOperator::Stop() {
    host_.Stop();
}

std::optional<TRightsReport> TLocalOperator::WhyRefused(const std::string& account,
                                                        const std::string& path) const {
    const TIniFile users(host_.UsersPath());
    for (const std::string& section : ListAccounts(users)) {
        // Letter case is ignored, so "anna" finds the section "Anna". The first match wins, and
        // ExplainRights gets the section's stored spelling, not the caller's.
        if (UpperAscii(section) == UpperAscii(account)) {
            return ExplainRights(users, TIniFile(host_.ConfigPath()), section, path);
        }
    }
    // No such account, as opposed to a report about one.
    return std::nullopt;
}

std::vector<std::string> TLocalOperator::LogLines(std::size_t count) const {
    std::vector<std::string> lines = host_.Log().Lines();
    if (lines.size() > count) {
        // The front is cut because the oldest lines come first: of 1000 lines and a count of 200,
        // the first 800 go. The size test above keeps end() minus count from falling before
        // begin().
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    }
    return lines;
}

int TLocalOperator::WatchLog(TLineListener listener) {
    // The entry is stored under the current number before the counter moves on, so the token
    // returned is the one stored. The three lists share the counter, so no two watches get the
    // same token, but each must be given back to the Unwatch method of its own kind.
    lineListeners_.entries.emplace_back(nextToken_, std::move(listener));
    return nextToken_++;
}

void TLocalOperator::UnwatchLog(int token) {
    // A token that is not in this list removes nothing, so unwatching twice does no harm.
    lineListeners_.Remove(token);
}

int TLocalOperator::WatchSessions(TSessionListener listener) {
    sessionListeners_.entries.emplace_back(nextToken_, std::move(listener));
    return nextToken_++;
}

void TLocalOperator::UnwatchSessions(int token) {
    sessionListeners_.Remove(token);
}

int TLocalOperator::WatchTicks(std::function<void()> listener) {
    tickListeners_.entries.emplace_back(nextToken_, std::move(listener));
    return nextToken_++;
}

void TLocalOperator::UnwatchTicks(int token) {
    tickListeners_.Remove(token);
}

}  // namespace halvik
