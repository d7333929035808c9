/*
 * Holds the TLS life cycle as a pure function of state and event: it keeps nothing, so the caller
 * stores the result. Each case returns for the events it accepts and breaks for the others, which
 * end at the empty result.
 */
#include "platform/tls_state.h"

namespace halvik {

std::optional<TTlsState> NextTlsState(TTlsState state, TTlsEvent event) {
    using S = TTlsState;
    using E = TTlsEvent;
    if (event == E::Release) {
        return S::Off;  // from anywhere: the stream goes with the handle
    }
    switch (state) {
        case S::Off:
            if (event == E::Start) {
                return S::Handshaking;
            }
            if (event == E::StartAfterClear) {
                return S::AwaitingClear;
            }
            break;
        case S::AwaitingClear:
            if (event == E::ClearSent) {
                return S::Handshaking;
            }
            break;
        case S::Handshaking:
            if (event == E::HandshakeDone) {
                return S::Established;
            }
            if (event == E::HandshakeFailed) {
                return S::HandshakeFailed;
            }
            break;
        case S::Established:
            if (event == E::CloseAlert) {
                return S::Closing;
            }
            break;
        // Only Release, handled above, leaves these two. A second closing alert is therefore
        // refused.
        case S::Closing:
        case S::HandshakeFailed:
            break;
    }
    return std::nullopt;
}

}  // namespace halvik
