#pragma once

#include "engine/ctrl_socket.h"

namespace halvik {

// What tests and fuzz targets write in a session's engine groups to set up a state that the
// commands making it would cost them (a file name a transfer left, a log-in the case assumes).
// Only they define and use it; the engine writes these groups itself.
struct TSessionTestAccess {
    static TSessionConnection& Connection(TFtpCtrlSocket& session) { return session.connection_; }
    static TSessionLogin& Login(TFtpCtrlSocket& session) { return session.login_; }
    static TSessionTransfer& Transfer(TFtpCtrlSocket& session) { return session.transfer_; }
};

}  // namespace halvik
