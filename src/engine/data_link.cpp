/*
 * Holds the transition rules of a session's data connection as a pure function: the result depends
 * on the two arguments alone, and storing it is left to the caller. A passive download, for
 * example, goes through PassiveListening, PassiveWaiting, Connected and Finishing, and Closed then
 * leads to Idle. An event met in a state its case does not accept breaks out of the switch to the
 * empty result at the end.
 */
#include "engine/data_link.h"

namespace halvik {

std::optional<TDataLink> NextDataLink(TDataLink state, TDataEvent event) {
    using S = TDataLink;
    using E = TDataEvent;
    switch (event) {
        case E::ListenerOpened:
            // A connection still open was closed before the listener opened.
            if (state == S::Idle || IsPassive(state)) {
                return S::PassiveListening;
            }
            break;
        case E::ListenerLost:
            if (state == S::PassiveListening || state == S::PassiveWaiting) {
                return S::Idle;
            }
            break;
        case E::TransferCommand:
            // A repeated command while one waits is accepted and changes nothing. PassiveAccepted
            // is left out: its connection exists already, and the Connected event takes it on.
            if (state == S::PassiveListening || state == S::PassiveWaiting) {
                return S::PassiveWaiting;
            }
            break;
        case E::ClientConnected:
            if (state == S::PassiveListening) {
                return S::PassiveAccepted;
            }
            break;
        case E::ConnectStarted:
            if (state == S::Idle) {
                return S::Connecting;
            }
            break;
        case E::Connected:
            if (state == S::Connecting || state == S::PassiveWaiting ||
                state == S::PassiveAccepted) {
                return S::Connected;
            }
            break;
        case E::ConnectFailed:
            // Failure while waiting ends the passive set-up, whereas Closed in that same state
            // returns to PassiveListening.
            if (state == S::Connecting || state == S::PassiveWaiting) {
                return S::Idle;
            }
            break;
        case E::BudgetSpent:
            if (state == S::Connected) {
                return S::WaitingForBudget;
            }
            break;
        case E::BudgetRenewed:
            if (state == S::WaitingForBudget) {
                return S::Connected;
            }
            break;
        case E::EndOfData:
            if (state == S::Connected) {
                return S::Finishing;
            }
            break;
        case E::Closed:
            // A passive set-up outlives its connection: the next transfer command finds the
            // listener gone and says so.
            return IsPassive(state) ? S::PassiveListening : S::Idle;
    }
    return std::nullopt;
}

}  // namespace halvik
