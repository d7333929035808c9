#pragma once

#include <optional>

namespace halvik {

// Where a session's data connection stands, from its set-up to its close. The data socket tells
// what the system has (a listener, a connection, a TLS handshake); this tells what the session
// made of it.
enum class TDataLink {
    // No passive set-up and no connection: a transfer connects to the client (the address and
    // port PORT or EPRT gave, else the peer's address and "ftp-data").
    Idle,
    // An active transfer's connection is being opened (and its TLS handshake made).
    Connecting,
    // PASV or EPSV opened a listener and no transfer command came yet. The listener may have been
    // given up since, or the client's connection be in its TLS handshake: the socket tells.
    PassiveListening,
    // A transfer command waits for the client to connect to the listener.
    PassiveWaiting,
    // The client connected (its TLS handshake done) before the transfer command; its bytes wait
    // in the system until the command comes.
    PassiveAccepted,
    // The transfer's connection is open and moves its bytes.
    Connected,
    // Connected, and the transfer waits for its bandwidth budget: a download sends nothing, an
    // upload reads nothing, until the server's budget timer lets it go on.
    WaitingForBudget,
    // Connected, and a download has handed over its last byte; the close is posted.
    Finishing,
};

// What moves a data connection from one state to another.
enum class TDataEvent {
    ListenerOpened,   // PASV or EPSV opened a listener
    ListenerLost,     // a transfer command found neither listener nor connection
    TransferCommand,  // a transfer command, the passive connection not made yet
    ClientConnected,  // the client connected to the listener, no transfer command given yet
    ConnectStarted,   // an active transfer began to connect
    Connected,        // the transfer's connection is made
    ConnectFailed,    // the transfer's connection could not be made
    BudgetSpent,
    BudgetRenewed,
    EndOfData,  // a download has nothing more to send
    Closed,     // the connection, or a listener a transfer waited on, closed (it is no more)
};

// Why a transfer failed; a download's closing reply takes its code from it (RFC 959): 425 when
// its connection could not be opened, 426 when the connection was cut or the transfer aborted
// (ABOR, a kick, a data time-out), 451 for a local error (the file could not be opened or read).
enum class TTransferFailure {
    None,
    NoConnection,
    Cut,
    LocalError,
    // An upload stopped at a limit its owner gave: its file would pass its largest size (552,
    // storage allocation exceeded), or its folder's disk would keep less free space than it
    // must (452, insufficient storage). What it wrote is removed in the atomic modes.
    StorageExceeded,
    NoSpace,
};

// The state the event leads to, or nothing when the event cannot happen in that state; the
// caller then keeps the state.
std::optional<TDataLink> NextDataLink(TDataLink state, TDataEvent event);

// A passive set-up is in force: transfers use the listener or its connection.
constexpr bool IsPassive(TDataLink state) {
    return state == TDataLink::PassiveListening || state == TDataLink::PassiveWaiting ||
           state == TDataLink::PassiveAccepted;
}

// A transfer's data connection is open.
constexpr bool IsDataConnected(TDataLink state) {
    return state == TDataLink::Connected || state == TDataLink::WaitingForBudget ||
           state == TDataLink::Finishing;
}

}  // namespace halvik
