#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"

namespace halvik {

// One settled transfer as the account policy closed it out: what a transfer log needs, with no
// view on how it is written.
struct TTransferRecord {
    TDateTime Start = 0;     // date and time the transfer was allowed
    TDateTime End = 0;       // date and time its data connection closed
    std::string Peer;        // the client's address
    std::int64_t Bytes = 0;  // what crossed the data connection
    // The file on the host; the drive-form path when it maps to no host folder.
    std::string Path;
    bool Binary = false;  // TYPE I
    bool Download = false;
    bool Anonymous = false;  // the account whose password is never compared
    std::string UserName;    // as typed
    bool Complete = false;
};

// Where settled transfers go; the host writes them to its transfer log. Must not throw: the
// client's transfer is over, and a log that cannot be written is no concern of the client's.
using TTransferSink = std::function<void(const TTransferRecord& record)>;

}  // namespace halvik
