#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace halvik {

// An upload that has succeeded (its 226 sent, its file in place), as the account policy's
// accounting settles it: what runs after an upload is told these facts.
struct TUploadFinished {
    std::string Account;    // the log-in name as typed
    std::string HostPath;   // the file on the host; the drive-form path when it maps to none
    std::string FtpPath;    // the name as the client gave it, with '/' separators
    std::int64_t Size = 0;  // the file's size now (an APPE's or resume's whole file)
    std::string Address;    // the client's address
    // The account's own "UploadAction" and "UploadWebhook"; empty: the server's.
    std::string Action;
    std::string Webhook;
};

// Where settled uploads go; the host runs what is set for them. Must not throw and must not
// wait: the client's upload is over, and nothing done for it may hold the loop or fail it.
using TUploadSink = std::function<void(const TUploadFinished& upload)>;

}  // namespace halvik
