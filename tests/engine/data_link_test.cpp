/*
 * Checks the state machine of a data connection by comparing NextDataLink with a table of allowed
 * transitions, for each pairing of the listed states and events. Short sequences of events are
 * then run from Idle through the same function, to show that the single steps join up into whole
 * connections. The table is the expected side, so a change to the transition function has to be
 * matched by a row here. The predicates IsPassive and IsDataConnected are held against a second
 * table, and Name turns values into words for the failure messages.
 */
#include "engine/data_link.h"

#include "support/transition_table.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>

namespace halvik {
namespace {

using S = TDataLink;
using E = TDataEvent;

// The sizes of both arrays come from their initialisers, so nothing here notices a new enumerator.
// One that is added to the enum but not to these lists is never tried against the table.
constexpr std::array kStates = {
    S::Idle,      S::Connecting,       S::PassiveListening, S::PassiveWaiting, S::PassiveAccepted,
    S::Connected, S::WaitingForBudget, S::Finishing};
constexpr std::array kEvents = {E::ListenerOpened,  E::ListenerLost,   E::TransferCommand,
                                E::ClientConnected, E::ConnectStarted, E::Connected,
                                E::ConnectFailed,   E::BudgetSpent,    E::BudgetRenewed,
                                E::EndOfData,       E::Closed};

// The switch has no default label on purpose of use: compilers that warn about unhandled
// enumerators can then point at a missing case.
std::string Name(S state) {
    switch (state) {
        case S::Idle:
            return "Idle";
        case S::Connecting:
            return "Connecting";
        case S::PassiveListening:
            return "PassiveListening";
        case S::PassiveWaiting:
            return "PassiveWaiting";
        case S::PassiveAccepted:
            return "PassiveAccepted";
        case S::Connected:
            return "Connected";
        case S::WaitingForBudget:
            return "WaitingForBudget";
        case S::Finishing:
            return "Finishing";
    }
    // Reached only by a value without a case above, which then shows as a question mark in the
    // failure text.
    return "?";
}

std::string Name(E event) {
    switch (event) {
        case E::ListenerOpened:
            return "ListenerOpened";
        case E::ListenerLost:
            return "ListenerLost";
        case E::TransferCommand:
            return "TransferCommand";
        case E::ClientConnected:
            return "ClientConnected";
        case E::ConnectStarted:
            return "ConnectStarted";
        case E::Connected:
            return "Connected";
        case E::ConnectFailed:
            return "ConnectFailed";
        case E::BudgetSpent:
            return "BudgetSpent";
        case E::BudgetRenewed:
            return "BudgetRenewed";
        case E::EndOfData:
            return "EndOfData";
        case E::Closed:
            return "Closed";
    }
    return "?";
}

// Every allowed transition; any pair of state and event not listed is refused.
constexpr testing::TTransition<S, E> kAllowed[] = {
    // PASV or EPSV: whatever passive set-up there was gives way to the new listener.
    {S::Idle, E::ListenerOpened, S::PassiveListening},
    {S::PassiveListening, E::ListenerOpened, S::PassiveListening},
    {S::PassiveWaiting, E::ListenerOpened, S::PassiveListening},
    {S::PassiveAccepted, E::ListenerOpened, S::PassiveListening},
    // A transfer command that finds the listener gone ends passive mode.
    {S::PassiveListening, E::ListenerLost, S::Idle},
    {S::PassiveWaiting, E::ListenerLost, S::Idle},
    {S::PassiveListening, E::TransferCommand, S::PassiveWaiting},
    {S::PassiveWaiting, E::TransferCommand, S::PassiveWaiting},
    {S::PassiveListening, E::ClientConnected, S::PassiveAccepted},
    {S::Idle, E::ConnectStarted, S::Connecting},
    {S::Connecting, E::Connected, S::Connected},
    {S::PassiveWaiting, E::Connected, S::Connected},
    {S::PassiveAccepted, E::Connected, S::Connected},
    {S::Connecting, E::ConnectFailed, S::Idle},
    {S::PassiveWaiting, E::ConnectFailed, S::Idle},
    {S::Connected, E::BudgetSpent, S::WaitingForBudget},
    {S::WaitingForBudget, E::BudgetRenewed, S::Connected},
    {S::Connected, E::EndOfData, S::Finishing},
    // A close ends any connection; a passive set-up stays for the next transfer command.
    {S::Idle, E::Closed, S::Idle},
    {S::Connecting, E::Closed, S::Idle},
    {S::PassiveListening, E::Closed, S::PassiveListening},
    {S::PassiveWaiting, E::Closed, S::PassiveListening},
    {S::PassiveAccepted, E::Closed, S::PassiveListening},
    {S::Connected, E::Closed, S::Idle},
    {S::WaitingForBudget, E::Closed, S::Idle},
    {S::Finishing, E::Closed, S::Idle},
};

// Name is overloaded, and an overload set cannot be passed where the parameter's type is deduced.
// This lambda is a single object that picks the overload when it is called, so one argument serves
// states and events alike.
const auto kName = [](auto value) { return Name(value); };

// Eight states times eleven events make 88 pairs. The table has a row for 26 of them, and the
// other 62 must be refused.
TEST(DataLinkTest, EveryStateAndEventGivesTheTabledOutcome) {
    testing::ExpectOnlyTabledTransitions(kStates, kEvents, kAllowed, NextDataLink, kName);
}

// What the engine and the account policy read of each state.
struct StateTraits {
    S state;
    bool passive;
    bool connected;
};

// No state is both passive and connected, and Idle and Connecting are neither. WaitingForBudget
// and Finishing still count as connected, although the link has left the Connected state itself.
TEST(DataLinkTest, StatesSayWhetherPassiveAndWhetherConnected) {
    constexpr StateTraits kTraits[] = {
        {S::Idle, false, false},
        {S::Connecting, false, false},
        {S::PassiveListening, true, false},
        {S::PassiveWaiting, true, false},
        {S::PassiveAccepted, true, false},
        {S::Connected, false, true},
        {S::WaitingForBudget, false, true},
        {S::Finishing, false, true},
    };
    for (const StateTraits& t : kTraits) {
        EXPECT_EQ(IsPassive(t.state), t.passive) << Name(t.state);
        EXPECT_EQ(IsDataConnected(t.state), t.connected) << Name(t.state);
    }
}

struct Life {
    std::string name;
    // The list does not own its events. It works here because each Life is initialised in place
    // inside a local array, which keeps the events alive as long as the array. A Life returned
    // from a function would be left pointing at events that are gone.
    std::initializer_list<E> events;
    S end;
};

// Whole lives of a data connection, event by event: each event is allowed where it comes.
TEST(DataLinkTest, WholeLivesFollowTheTable) {
    // In SecondPasvWhileWaiting the states run PassiveListening, PassiveWaiting, back to
    // PassiveListening on Closed, and stay there on the second ListenerOpened.
    // ActiveConnectRefused is in Idle again after ConnectFailed, and the Closed that follows is
    // allowed there and changes nothing.
    const Life lives[] = {
        {"ActiveDownload", {E::ConnectStarted, E::Connected, E::EndOfData, E::Closed}, S::Idle},
        {"ActiveConnectRefused", {E::ConnectStarted, E::ConnectFailed, E::Closed}, S::Idle},
        {"PassiveCommandFirst",
         {E::ListenerOpened, E::TransferCommand, E::Connected, E::Closed},
         S::Idle},
        {"PassiveClientFirst",
         {E::ListenerOpened, E::ClientConnected, E::Connected, E::Closed},
         S::Idle},
        {"ThrottledUpload",
         {E::ListenerOpened, E::TransferCommand, E::Connected, E::BudgetSpent, E::BudgetRenewed,
          E::Closed},
         S::Idle},
        {"SecondPasvWhileWaiting",
         {E::ListenerOpened, E::TransferCommand, E::Closed, E::ListenerOpened},
         S::PassiveListening},
        {"ListenerGivenUp", {E::ListenerOpened, E::ListenerLost, E::ConnectStarted}, S::Connecting},
    };
    for (const Life& life : lives) {
        // Both sides are compared as names, so a failure prints words and not bare enum values.
        EXPECT_EQ(Name(testing::RunEvents(S::Idle, life.events, NextDataLink, kName)),
                  Name(life.end))
            << life.name;
    }
}

}  // namespace
}  // namespace halvik
