#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace halvik {

// One logged-in session as the registry keeps it: its number, the user name as typed and the
// peer address. Nothing here points at the engine's session, which a release may free.
struct TRegistryEntry {
    int Number = 0;
    std::string UserName;
    std::string Address;
    TDateTime TransferStartedAt = 0;  // date and time the current transfer was allowed
};

// "<number> - <USER> - <address>": the entry as the connected-users list shows it.
std::string EntryText(const TRegistryEntry& entry);

enum class TRegistryChange { Added, Removed, Changed };

// The connected-users list: one entry per logged-in session in the order of their (last)
// log-in, keyed by session number, with notifications for whoever shows it.
//
// Listeners run synchronously after the list changed; they may read it but must not change it.
class TSessionRegistry {
public:
    using TListener = std::function<void(TRegistryChange change, int number)>;

    const std::vector<TRegistryEntry>& Entries() const { return entries_; }
    // The list's texts, in order.
    std::vector<std::string> Texts() const;
    // nullptr when no entry has the number.
    const TRegistryEntry* Find(int number) const;

    // Appends the entry (Added).
    void Add(TRegistryEntry entry);
    // Removes the entry with the number, if any (Removed); returns whether there was one.
    bool Remove(int number);
    // Reports a change of what the entry's session shows (Changed).
    void Touch(int number);
    // Records when the entry's transfer started (Changed).
    void SetTransferStart(int number, TDateTime when);

    // Returns a token for Unsubscribe.
    int Subscribe(TListener listener);
    void Unsubscribe(int token);

private:
    void Notify(TRegistryChange change, int number) const;

    std::vector<TRegistryEntry> entries_;
    std::vector<std::pair<int, TListener>> listeners_;
    int nextToken_ = 1;
};

// Direction of a session's running transfer.
enum class TTransferDirection { None, Download, Upload };

// What the session monitor shows of one entry, read from its session at one moment.
struct TSessionSnapshot {
    int Number = 0;
    std::string UserName;  // as typed
    std::string Address;
    bool Live = false;  // the session is still in the server's list
    TDateTime ConnectTime = 0;
    TDateTime LastActivity = 0;
    bool Transferring = false;
    TTransferDirection Direction = TTransferDirection::None;
    std::string File;             // the name the client asked for; empty without a transfer
    std::int64_t BytesMoved = 0;  // this session's bytes sent or received so far
    std::int64_t FileSize = 0;    // size of the file at the transfer's path, 0 when none
    TDateTime TransferStart = 0;  // date and time the transfer was allowed
    std::int64_t TotalDown = 0;
    std::int64_t TotalUp = 0;
    // The operator's throttle of this session, bytes per second; 0: none.
    std::int64_t ThrottleDown = 0;
    std::int64_t ThrottleUp = 0;
    std::string ClientName;  // what CLNT named; empty when it did not
};

}  // namespace halvik
