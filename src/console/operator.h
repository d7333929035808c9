#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "policy/address_range.h"
#include "policy/defender.h"
#include "policy/rights_report.h"
#include "policy/session_registry.h"

namespace halvik {

// What an operator sees of a running server at one moment.
struct TOperatorStatus {
    bool Listening = false;
    std::string Port;     // the FTP port of config.ini the listener took (or takes at the start)
    int Sessions = 0;     // connections, logged in or not
    std::string Version;  // of the server program
    std::string Folder;   // its program folder, ending in '/'
};

// The operations an operator performs on a running server, answered with values: what the
// window's monitor, its Bans tab and its Server menu do, and what the admin endpoint offers to
// halvik-admin and scripts. One implementation runs the server in this process
// (TLocalOperator); a front end that attaches to a service would have another over the admin
// protocol (docs/admin-protocol.md), so the views need not know which they steer.
//
// Contract:
// - Every call runs on the event loop of the server; none blocks. Listeners are called on the
//   same loop after the change happened; they may call back in, but must not unwatch another
//   listener from within the call.
// - Sessions are named by their number (the monitor's "<number> - <USER> - <address>"); an
//   operation on a number with no logged-in session answers false and changes nothing.
// - Temporary bans are the defender's, named by their key (one IPv4 address, an IPv6 prefix).
class TOperator {
public:
    using TLineListener = std::function<void(const std::string& viewLine)>;
    using TSessionListener = std::function<void(TRegistryChange change, int number)>;

    virtual ~TOperator() = default;

    virtual TOperatorStatus Status() const = 0;

    // Every logged-in session, in the order of their log-in, as the monitor shows it.
    virtual std::vector<TSessionSnapshot> Sessions() const = 0;
    virtual std::optional<TSessionSnapshot> Session(int number) const = 0;
    // "Disconect User".
    virtual bool Kick(int number) = 0;
    // "Ban IP": the session's address added to the ban list of config.ini, then the session
    // disconnected.
    virtual bool BanAddress(int number) = 0;
    // The session's limit, bytes per second each way (0: none), while it lasts.
    virtual bool Throttle(int number, std::int64_t download, std::int64_t upload) = 0;

    // The defender's bans in force, soonest end first.
    virtual std::vector<TDefenderBan> TemporaryBans() const = 0;
    virtual bool LiftBan(const TAddressRange& key) = 0;
    // Throws EIniFileError when config.ini cannot be written; the ban then stays.
    virtual bool MakeBanPermanent(const TAddressRange& key) = 0;

    // config.ini read again as on SIGHUP; whether the settings were taken.
    virtual bool Reload() = 0;
    // The listener started (whether it listens afterwards) and stopped, as the menu's "Start"
    // and "Stop" do: a stop disconnects every client.
    virtual bool Start() = 0;
    virtual void Stop() = 0;

    // "Why refused?": the server's judgement of the account's file commands on the path, as its
    // client would type it, on the files as saved; nothing when no account has the name (any
    // letter case).
    virtual std::optional<TRightsReport> WhyRefused(const std::string& account,
                                                    const std::string& path) const = 0;

    // The last count lines of the event log's buffer, oldest first (the view's form).
    virtual std::vector<std::string> LogLines(std::size_t count) const = 0;

    // Listeners of the log's new lines, of the session list's changes and of the one-second
    // tick (after which a session's figures may have moved). Each returns a token to unwatch.
    virtual int WatchLog(TLineListener listener) = 0;
    virtual void UnwatchLog(int token) = 0;
    virtual int WatchSessions(TSessionListener listener) = 0;
    virtual void UnwatchSessions(int token) = 0;
    virtual int WatchTicks(std::function<void()> listener) = 0;
    virtual void UnwatchTicks(int token) = 0;
};

}  // namespace halvik
