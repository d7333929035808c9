#pragma once

#include <optional>

namespace halvik {

// Where the TLS side of a connection stands. A connection starts in Off and comes back to it
// when its handle is released, whatever it went through.
enum class TTlsState {
    Off,              // no TLS: bytes go in the clear
    AwaitingClear,    // started while output was queued: that output goes out in the clear first
    Handshaking,      // output waits in the queue; input is read for the handshake only
    Established,      // bytes go through TLS both ways
    Closing,          // established, and the closing alert sent: input is still read
    HandshakeFailed,  // the handshake gave up; the connection closes next
};

// What moves a connection's TLS from one state to another.
enum class TTlsEvent {
    Start,            // StartTls with no output queued
    StartAfterClear,  // StartTls with output queued (the reply that announces TLS, say)
    ClearSent,        // the output queued before TLS began has gone out
    HandshakeDone,
    HandshakeFailed,
    CloseAlert,  // the connection stops sending: the peer is told it is no truncation
    Release,     // the handle is closed
};

// The state the event leads to, or nothing when the event cannot happen in that state (TLS
// started twice, a closing alert before the handshake is over, ...). Callers refuse or ignore
// such an event and keep the state.
std::optional<TTlsState> NextTlsState(TTlsState state, TTlsEvent event);

// TLS was started and never came to be established: output waits in the queue. A failed
// handshake stays here until the connection is released, as its failure is reported.
constexpr bool TlsBeforeEstablished(TTlsState state) {
    return state == TTlsState::AwaitingClear || state == TTlsState::Handshaking ||
           state == TTlsState::HandshakeFailed;
}

// Bytes go through TLS.
constexpr bool TlsCarriesData(TTlsState state) {
    return state == TTlsState::Established || state == TTlsState::Closing;
}

}  // namespace halvik
