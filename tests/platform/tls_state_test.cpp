/*
 * Checks the TLS state machine against tables written out by hand. NextTlsState is compared with
 * kAllowed over the states and events listed here, then driven through a few whole sequences from
 * Off. The two predicates that say whether output waits or goes through TLS have a table of their
 * own.
 */
#include "platform/tls_state.h"

#include "support/transition_table.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>

namespace halvik {
namespace {

using S = TTlsState;
using E = TTlsEvent;

// Six states and seven events make 42 pairs, of which kAllowed lists 12 and leaves 30 to be
// refused. A new enumerator must be added to these arrays by hand, or the table test is never
// given it.
constexpr std::array kStates = {S::Off,         S::AwaitingClear, S::Handshaking,
                                S::Established, S::Closing,       S::HandshakeFailed};
constexpr std::array kEvents = {E::Start,         E::StartAfterClear, E::ClearSent,
                                E::HandshakeDone, E::HandshakeFailed, E::CloseAlert,
                                E::Release};

// With no default case, a compiler can warn when an enumerator has no name here. The final return
// serves values outside the enumeration.
std::string Name(S state) {
    switch (state) {
        case S::Off:
            return "Off";
        case S::AwaitingClear:
            return "AwaitingClear";
        case S::Handshaking:
            return "Handshaking";
        case S::Established:
            return "Established";
        case S::Closing:
            return "Closing";
        case S::HandshakeFailed:
            return "HandshakeFailed";
    }
    return "?";
}

std::string Name(E event) {
    switch (event) {
        case E::Start:
            return "Start";
        case E::StartAfterClear:
            return "StartAfterClear";
        case E::ClearSent:
            return "ClearSent";
        case E::HandshakeDone:
            return "HandshakeDone";
        case E::HandshakeFailed:
            return "HandshakeFailed";
        case E::CloseAlert:
            return "CloseAlert";
        case E::Release:
            return "Release";
    }
    return "?";
}

// Every allowed transition; any pair of state and event not listed is refused.
constexpr testing::TTransition<S, E> kAllowed[] = {
    {S::Off, E::Start, S::Handshaking},
    {S::Off, E::StartAfterClear, S::AwaitingClear},
    {S::AwaitingClear, E::ClearSent, S::Handshaking},
    {S::Handshaking, E::HandshakeDone, S::Established},
    {S::Handshaking, E::HandshakeFailed, S::HandshakeFailed},
    {S::Established, E::CloseAlert, S::Closing},
    {S::Off, E::Release, S::Off},
    {S::AwaitingClear, E::Release, S::Off},
    {S::Handshaking, E::Release, S::Off},
    {S::Established, E::Release, S::Off},
    {S::Closing, E::Release, S::Off},
    {S::HandshakeFailed, E::Release, S::Off},
};

// Name is overloaded, so it cannot be passed by itself to a template that deduces its argument;
// this generic lambda picks the overload by the value's type.
const auto kName = [](auto value) { return Name(value); };

TEST(TlsStateTest, EveryStateAndEventGivesTheTabledOutcome) {
    testing::ExpectOnlyTabledTransitions(kStates, kEvents, kAllowed, NextTlsState, kName);
}

// Which states let bytes through TLS and which hold output back for the handshake.
struct StateTraits {
    S state;
    // No row sets both flags, and Off sets neither, since without TLS output neither waits nor is
    // encrypted.
    bool beforeEstablished;
    bool carriesData;
};

TEST(TlsStateTest, StatesSayWhetherOutputWaitsOrGoesThroughTls) {
    // A failed handshake still counts as before established, so output held for TLS is not let out
    // in the clear.
    constexpr StateTraits kTraits[] = {
        {S::Off, false, false},        {S::AwaitingClear, true, false},
        {S::Handshaking, true, false}, {S::Established, false, true},
        {S::Closing, false, true},     {S::HandshakeFailed, true, false},
    };
    for (const StateTraits& t : kTraits) {
        EXPECT_EQ(TlsBeforeEstablished(t.state), t.beforeEstablished) << Name(t.state);
        EXPECT_EQ(TlsCarriesData(t.state), t.carriesData) << Name(t.state);
    }
}

// A TLS session's usual lives, event by event, end where they should.
TEST(TlsStateTest, WholeLivesFollowTheTable) {
    // Each sequence starts from Off, and the state after its last event is compared.
    const auto run = [](std::initializer_list<E> events) {
        return testing::RunEvents(S::Off, events, NextTlsState, kName);
    };
    EXPECT_EQ(run({E::StartAfterClear, E::ClearSent, E::HandshakeDone}), S::Established);
    EXPECT_EQ(run({E::Start, E::HandshakeDone, E::CloseAlert}), S::Closing);
    EXPECT_EQ(run({E::Start, E::HandshakeFailed, E::Release}), S::Off);
    // Release leads back to Off, from which a new Start is allowed: Handshaking, Established, Off,
    // Handshaking.
    EXPECT_EQ(run({E::Start, E::HandshakeDone, E::Release, E::Start}), S::Handshaking);
}

}  // namespace
}  // namespace halvik
