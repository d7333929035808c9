#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// OpenSSL's types, declared here so that users of the socket layer need not see its headers.
struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;

namespace halvik {

// A TLS set-up that cannot be used: a certificate or key that does not load, a key that does
// not match its certificate, a file that cannot be written. The message says which and why.
class ETlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server side of TLS as every connection of one server uses it: certificate and key, TLS 1.2
// and 1.3 only, forward-secret AEAD ciphers, a session cache for resumed data connections.
// Immutable once made; shared by the connections that use it.
class TTlsContext {
public:
    // Loads a PEM certificate (chain) and its PEM private key. Throws ETlsError.
    static std::shared_ptr<TTlsContext> FromFiles(const std::string& certificatePath,
                                                  const std::string& keyPath);
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    // The SHA-256 fingerprint of the certificate, as colon-separated upper-case hex pairs.
    const std::string& Fingerprint() const { return fingerprint_; }
    ssl_ctx_st* Handle() const { return ctx_; }

private:
    TTlsContext(ssl_ctx_st* ctx, std::string fingerprint);
    ssl_ctx_st* ctx_;
    std::string fingerprint_;
};

// Makes a self-signed certificate for commonName and its private key (P-256), valid for ten
// years, written as PEM files; the key file is readable by its owner only (0600) from its
// creation on. Each file appears whole or not at all. Throws ETlsError.
void MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath,
                               std::string_view commonName);

// Every session and ticket the server issues is marked with its owner: a token that names the
// connection or the client it was issued to. The mark travels inside the ticket, which only the
// server can read and none can alter, or stays in the server's cache with a session kept by its
// id, so a client that resumes a session shows whose it is.
//
// A fresh random owner (32 bytes), for a connection that does not yet know its client.
std::string NewTlsOwner();

// What one connection asks of TLS beyond its context's rules.
struct TTlsConnectionRules {
    // Whether the handshake hands the client session tickets to resume with later (TLS 1.3;
    // OfferResumption sends them in any case). A data connection resumes a session its control
    // connection offered and needs none; a client that never reads on an upload would also leave
    // them unread, and its close would then reset the connection before the server had read the
    // last of the file. A control connection gives none before its client has logged in:
    // clients that share their sessions between connections would hand such a ticket, whose
    // owner is a connection nobody knows yet, to the data connection of another.
    bool IssueTickets = true;
    // Whether what this connection issues carries its owner: not on a data connection, whose
    // tickets (a TLS 1.2 renewal) keep the mark of the session it resumed.
    bool MarkSessions = true;
    // Empty: any handshake is taken. Otherwise the handshake fails unless it resumes a session
    // issued to one of these owners. On a data connection this proves that the client on it is
    // the one of the control connection: any other client from the same address could otherwise
    // take a protected transfer by connecting to its port first with a handshake of its own.
    std::vector<std::string> ResumeOwners;
    // An end of the stream without the peer's closing alert is a failure, not an end: it may
    // have been cut by anyone on the path, so an upload that ends so cannot be called whole.
    bool RequireCloseNotify = false;

    // The control connection: tickets for its data connections once offered, and a client may
    // leave without its alert (the session ends either way).
    static TTlsConnectionRules Control() {
        return {.IssueTickets = false, .MarkSessions = true, .ResumeOwners = {}};
    }
    // A data connection of a protected session, which must resume a session of one of owners
    // (none: any handshake is taken).
    static TTlsConnectionRules Data(std::vector<std::string> owners) {
        return {.IssueTickets = false,
                .MarkSessions = false,
                .ResumeOwners = std::move(owners),
                .RequireCloseNotify = true};
    }
};

// The failure a data connection that did not resume a session of its client reports.
inline constexpr std::string_view kTlsNotResumed = "no TLS session reuse on the data connection";

// One server-side TLS connection over a non-blocking socket handle it does not own. TLS writes to
// the handle with write(2): the process must ignore SIGPIPE, as both programs do.
// Read and Write report as recv and send do: a count, 0 for the end of the stream (Read), or -1
// with errno EAGAIN when TLS waits for the handle (WantsRead/WantsWrite tell which way) and
// ECONNABORTED when the connection failed (Failure() says why).
class TTlsStream {
public:
    // The sessions and tickets this connection issues belong to owner.
    TTlsStream(const TTlsContext& context, int handle, std::string owner,
               TTlsConnectionRules rules);
    ~TTlsStream();
    TTlsStream(const TTlsStream&) = delete;
    TTlsStream& operator=(const TTlsStream&) = delete;

    enum class TStep { Done, Waiting, Failed };
    // Takes the handshake as far as the handle allows.
    TStep Handshake();
    bool Established() const { return established_; }
    ssize_t Read(void* buffer, std::size_t count);
    ssize_t Write(const void* data, std::size_t count);
    // The kernel encrypts what is sent (kernel TLS), so SendFile can go zero-copy.
    bool KernelSend() const;
    // As sendfile(2) from offset, for KernelSend() connections only.
    ssize_t SendFile(int fileHandle, off_t offset, std::size_t count);
    // Decrypted bytes, or the end of the stream, wait inside: the handle's readiness cannot
    // show them.
    bool Pending() const;
    // Sends the closing alert once, as far as the handle takes it without waiting.
    void Close();
    bool Resumed() const;
    // Makes sure the client can resume this connection's TLS on its next data connection, under
    // owner, which from now on also owns what this connection issues: TLS 1.3 sends a fresh
    // ticket before the next bytes (a client uses each ticket once, and sends no ticket it has
    // used); a TLS 1.2 session with an id is kept in the server's cache, renewed, until this
    // stream ends. Only these enter the cache: handshakes of strangers, which anyone can make
    // by the thousand, can never push out the session of a client that logged in.
    void OfferResumption(std::string owner);
    // Whose session this connection resumed; empty when none or when it bears no owner.
    std::string ResumedOwner() const;
    const std::string& Owner() const { return owner_; }
    // Whether tickets made now carry this connection's owner: as its rules say, and never for a
    // TLS 1.2 session it resumed (one shared with the cache, marked where it was made).
    bool MarksSessions() const;
    // Whether any byte has come from the peer, of the handshake or after it.
    bool HeardPeer() const;
    bool WantsRead() const { return wantsRead_; }
    bool WantsWrite() const { return wantsWrite_; }
    const std::string& Failure() const { return failure_; }

private:
    bool ResumedFromOwner() const;
    // Sorts the outcome of a call that returned rc; -1 with errno set unless it succeeded.
    ssize_t Outcome(int rc);

    ssl_st* ssl_;
    TTlsConnectionRules rules_;
    std::string owner_;
    ssl_session_st* cached_ = nullptr;  // the session OfferResumption put in the cache
    std::optional<std::pair<ssize_t, int>> deferredEnd_;  // outcome and errno, for the next Read
    bool established_ = false;
    bool closed_ = false;
    bool wantsRead_ = false;
    bool wantsWrite_ = false;
    std::string failure_;
};

}  // namespace halvik
