#pragma once

#include <memory>
#include <string>
#include <vector>

namespace halvik {

class TIniFile;
class TTlsContext;

// The FTPS settings of "Setup" as the server takes them.
struct TTlsSetup {
    std::shared_ptr<const TTlsContext> context;  // none: TLS is off
    bool requireTls = false;
    bool requireSessionReuse = true;  // on protected data connections
    std::string implicitPort;         // empty: none
    // The certificate made on this call for want of one, else empty.
    std::string madeCertificate;
};

// The files the server makes for itself in its folder when TLSCertificate and TLSKey are empty.
inline constexpr const char* kOwnCertificateFile = "tls-certificate.pem";
inline constexpr const char* kOwnKeyFile = "tls-key.pem";

// Reads TLS, TLSCertificate, TLSKey, ImplicitTLSPort, RequireTLS and RequireTLSReuse; folder ends
// with '/'. With TLS on and no files named, makes a self-signed certificate and its key (0600) in
// folder the first time and reuses them after. Throws std::invalid_argument naming the key when a
// setting is unusable: one of the two files named without the other, a file that is not a
// regular one (a FIFO would hold the caller), a file that does not load, a port that is no number
// from 1 to 65535.
// With LeaveMissing (a check of the files) no certificate is made: a missing pair of the
// server's own files is what the next start makes, and the setup then has no context.
enum class TOwnCertificate { MakeWhenMissing, LeaveMissing };
TTlsSetup LoadTlsSetup(const TIniFile& config, const std::string& folder,
                       TOwnCertificate own = TOwnCertificate::MakeWhenMissing);

}  // namespace halvik
