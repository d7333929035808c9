/*
 * Runs the server side of TLS over non-blocking sockets with OpenSSL. A context is loaded from PEM
 * files, and each stream makes its SSL object from it, then goes through Handshake before Read,
 * Write or SendFile; Outcome turns OpenSSL's results into counts and errno values as sockets give
 * them. Owner tokens tie connections together: OfferResumption puts one into a ticket or a cached
 * session, and the Handshake of a later stream checks it against the owners its rules accept.
 * OpenSSL's error queue belongs to the thread, not to a stream, so it is emptied before calls
 * whose errors are examined.
 */
#include "platform/tls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace halvik {

namespace {

// TLS 1.2 suites with forward secrecy and authenticated encryption only; TLS 1.3 has nothing
// else.
constexpr const char* kCipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr int kCertificateDays = 3650;
constexpr std::size_t kOwnerBytes = 32;

// The reason OpenSSL left for the last failure, emptying its queue.
std::string LastSslError(std::string_view fallback) {
    std::string text;
    // ERR_get_error takes the oldest entry first, so with three queued errors the text of the
    // third remains.
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        text = line;  // the last is the most specific
    }
    return text.empty() ? std::string(fallback) : text;
}

// The release function is part of the type, so the deleter has no state and a unique_ptr needs
// only the raw pointer. Free must return void, which BIO_free_all does and BIO_free does not.
template <typename T, void (*Free)(T*)>
struct TFree {
    void operator()(T* p) const { Free(p); }
};
using TPKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TX509 = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TBio = std::unique_ptr<BIO, TFree<BIO, BIO_free_all>>;

// The bytes 0x0A 0xFF give "0A:FF"; a count of 0 gives empty text.
std::string HexPairs(const unsigned char* bytes, unsigned count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned i = 0; i < count; ++i) {
        if (i > 0) {
            text += ':';
        }
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

// SHA-256 gives 32 bytes, so the text is 32 pairs and 31 colons, 95 characters.
std::string FingerprintOf(const X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
        throw ETlsError("Cannot take the certificate's fingerprint: " + LastSslError("digest"));
    }
    return HexPairs(digest, length);
}

// Writes text to path through a temporary file in the same folder and a rename, so the file is
// whole or absent; the temporary file is made with mode from the start.
void WriteWhole(const std::string& path, const std::string& text, mode_t mode) {
    const std::string temp = path + ".new";
    // O_TRUNC empties a leftover temporary file, and O_NOFOLLOW makes the open fail if that name
    // is a symbolic link, so the text cannot land in the link's target.
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        throw ETlsError("Cannot write " + path + ": " + std::strerror(errno));
    }
    ::fchmod(fd, mode);  // a leftover temporary file may have had other bits
    std::size_t done = 0;
    // One write may take only part of the text; done marks where the next one starts. An
    // interrupted call has written nothing and is repeated.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Kept at once, because close and unlink may change errno before the message is built.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw ETlsError("Cannot write " + path + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // The order matters: the contents reach the disk before the rename gives them their final
    // name. A failed step stops the chain, so whatever stood at path stays as it was.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw ETlsError("Cannot write " + path + ": " + std::strerror(err));
    }
}

// The write function must return 1 for success, as OpenSSL's PEM_write_bio functions do.
std::string PemOf(const std::function<int(BIO*)>& write) {
    TBio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) {
        throw ETlsError("Cannot encode PEM: " + LastSslError("PEM"));
    }
    char* data = nullptr;
    // data points into the BIO's own buffer, so the text is copied out before bio frees it.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// A ticket is made: it carries the owner of the connection that issues it, where that
// connection has one to give.
int MarkTicket(SSL* ssl, void* /*unused*/) {
    // The constructor of TTlsStream stores this pointer; it is how a callback shared by the whole
    // context finds its connection.
    const auto* stream = static_cast<const TTlsStream*>(SSL_get_app_data(ssl));
    SSL_SESSION* session = SSL_get_session(ssl);
    // Returning 1 without setting anything lets the ticket go out with whatever mark its session
    // already has, which is how a resumed TLS 1.2 session keeps its first owner.
    if (stream == nullptr || session == nullptr || !stream->MarksSessions()) {
        return 1;
    }
    const std::string& owner = stream->Owner();
    return SSL_SESSION_set1_ticket_appdata(session, owner.data(), owner.size());
}

// A ticket came back: what the server's keys open is used as OpenSSL would use it; its owner
// mark is read once the handshake is over.
SSL_TICKET_RETURN ReadTicket(SSL* /*ssl*/, SSL_SESSION* /*session*/,
                             const unsigned char* /*keyName*/, size_t /*keyNameLength*/,
                             SSL_TICKET_STATUS status, void* /*unused*/) {
    // A missing, empty or undecipherable ticket is no error: it is ignored, and the client goes
    // through a full handshake. Only an unexpected status ends the connection.
    switch (status) {
        case SSL_TICKET_SUCCESS:
            return SSL_TICKET_RETURN_USE;
        case SSL_TICKET_SUCCESS_RENEW:
            return SSL_TICKET_RETURN_USE_RENEW;
        case SSL_TICKET_NONE:
        case SSL_TICKET_EMPTY:
        case SSL_TICKET_NO_DECRYPT:
            return SSL_TICKET_RETURN_IGNORE_RENEW;
        default:
            return SSL_TICKET_RETURN_ABORT;
    }
}

}  // namespace

TTlsContext::TTlsContext(ssl_ctx_st* ctx, std::string fingerprint)
    : ctx_(ctx), fingerprint_(std::move(fingerprint)) {}

TTlsContext::~TTlsContext() {
    // Drops one reference. Each SSL object made from the context holds its own, so streams still
    // open keep working after this object has gone.
    SSL_CTX_free(ctx_);
}

// Until the last line ctx is a bare pointer, so every way out before it has to free ctx, through
// fail or the catch block.
std::shared_ptr<TTlsContext> TTlsContext::FromFiles(const std::string& certificatePath,
                                                    const std::string& keyPath) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        throw ETlsError("TLS is not available: " + LastSslError("SSL_CTX_new"));
    }
    // Always throws, so nothing after a failed check runs.
    auto fail = [ctx](const std::string& what) {
        SSL_CTX_free(ctx);
        throw ETlsError(what + ": " + LastSslError("unknown reason"));
    };
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) {
        fail("Cannot set the cipher list");
    }
    // Ignoring an unexpected EOF makes a connection closed without the TLS alert count as an
    // ordinary end. That is the default for the context; a stream whose rules require the alert
    // clears the option for itself.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                 SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF |
                                 SSL_OP_ENABLE_KTLS);
    // The send queue grows and moves while a record waits for the socket.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Sessions enter the cache only as TTlsStream::OfferResumption puts them there. Every
    // connection shares one session context: whose a resumed session is, its owner mark says.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    static const unsigned char kSessionContext[] = "halvik";
    // The size less one leaves out the terminating zero, so the context is the six letters.
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    if (SSL_CTX_set_session_ticket_cb(ctx, MarkTicket, ReadTicket, nullptr) != 1) {
        fail("Cannot mark session tickets");
    }
    if (SSL_CTX_use_certificate_chain_file(ctx, certificatePath.c_str()) != 1) {
        fail("Cannot load the certificate " + certificatePath);
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, keyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
        fail("Cannot load the key " + keyPath);
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        fail("The key " + keyPath + " does not belong to the certificate " + certificatePath);
    }
    std::string fingerprint;
    // FingerprintOf throws on its own, not through fail, so ctx is freed here before the exception
    // goes on.
    try {
        fingerprint = FingerprintOf(SSL_CTX_get0_certificate(ctx));
    } catch (...) {
        SSL_CTX_free(ctx);
        throw;
    }
    // make_shared cannot reach the private constructor, hence the plain new. From here the object
    // owns ctx.
    return std::shared_ptr<TTlsContext>(new TTlsContext(ctx, std::move(fingerprint)));
}

void MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath,
                               std::string_view commonName) {
    ERR_clear_error();
    // EVP_EC_gen's expansion casts the constness of its argument away; the curve's name is
    // handed over as the array it expects instead.
    char curve[] = "P-256";
    TPKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    TX509 cert(X509_new());
    if (!key || !cert) {
        throw ETlsError("Cannot make a key: " + LastSslError("EVP_EC_gen"));
    }
    // Sixteen random bytes keep the serials of repeated certificates for one name apart. Clearing
    // the top bit below leaves 127 random bits: a first byte of 0xF3 becomes 0x73.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        throw ETlsError("No random numbers: " + LastSslError("RAND_bytes"));
    }
    serial[0] &= 0x7F;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const std::string name(commonName);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    // The chain stops at the first step that fails, so one flag covers them all. Version 2 is how
    // X.509 v3 is encoded, the subject serves as issuer too, and the signature comes last because
    // it covers every field set before it.
    const bool ok =
        number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) &&
        X509_set_version(cert.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), kCertificateDays, 0, nullptr) != nullptr &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                                   0) == 1 &&
        X509_set_issuer_name(cert.get(), subject) == 1 &&
        X509_set_pubkey(cert.get(), key.get()) == 1 &&
        X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    // The certificate has its own copy of the serial number, so this one is freed on success and
    // failure alike; BN_free accepts null.
    BN_free(number);
    if (!ok) {
        throw ETlsError("Cannot make a certificate: " + LastSslError("X509"));
    }
    // Both texts are complete before the first file is written, so a failure to encode leaves both
    // paths untouched.
    const std::string keyPem = PemOf([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const std::string certPem =
        PemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
    WriteWhole(keyPath, keyPem, 0600);
    WriteWhole(certificatePath, certPem, 0644);
}

// The owner is raw bytes, not text: it may contain zeros, so it must travel with its length and
// never as a C string.
std::string NewTlsOwner() {
    std::string owner(kOwnerBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(owner.data()),
                   static_cast<int>(owner.size())) != 1) {
        throw ETlsError("No random numbers: " + LastSslError("RAND_bytes"));
    }
    return owner;
}

TTlsStream::TTlsStream(const TTlsContext& context, int handle, std::string owner,
                       TTlsConnectionRules rules)
    : ssl_(SSL_new(context.Handle())), rules_(std::move(rules)), owner_(std::move(owner)) {
    if (ssl_ == nullptr || SSL_set_fd(ssl_, handle) != 1) {
        // No destructor runs for an object whose constructor throws, so the SSL object is freed
        // here; SSL_free accepts null.
        SSL_free(ssl_);
        throw ETlsError("Cannot start TLS: " + LastSslError("SSL_new"));
    }
    // MarkTicket reads this pointer back. It stays valid because a stream can be neither copied
    // nor moved.
    SSL_set_app_data(ssl_, this);
    if (!rules_.IssueTickets) {
        SSL_set_num_tickets(ssl_, 0);
    }
    if (rules_.RequireCloseNotify) {
        SSL_clear_options(ssl_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    }
    SSL_set_accept_state(ssl_);
}

TTlsStream::~TTlsStream() {
    // cached_ holds no reference of its own, and the context is found through ssl_, so the removal
    // has to come before SSL_free.
    if (cached_ != nullptr) {
        SSL_CTX_remove_session(SSL_get_SSL_CTX(ssl_), cached_);
    }
    SSL_free(ssl_);
}

ssize_t TTlsStream::Outcome(int rc) {
    wantsRead_ = false;
    wantsWrite_ = false;
    // SSL_get_error also looks at the thread's error queue: an entry left by an earlier call would
    // make a mere wait look like a failure, which is why callers clear the queue first.
    const int err = SSL_get_error(ssl_, rc);
    switch (err) {
        case SSL_ERROR_WANT_READ:
            wantsRead_ = true;
            errno = EAGAIN;
            return -1;
        case SSL_ERROR_WANT_WRITE:
            wantsWrite_ = true;
            errno = EAGAIN;
            return -1;
        // The peer sent its closing alert: an orderly end, with no failure text.
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_SYSCALL: {
            // Callers set errno to 0 before the OpenSSL call, so a 0 here means that the system
            // named no error; it is then reported as ECONNRESET. An interrupted call becomes
            // EAGAIN, which leaves callers one code for trying again.
            const int cause = errno;
            if (cause == EINTR || cause == EAGAIN) {
                errno = EAGAIN;
                wantsRead_ = true;
                return -1;
            }
            failure_ = cause != 0 ? std::strerror(cause) : "connection closed";
            ERR_clear_error();
            errno = cause != 0 ? cause : ECONNRESET;
            return -1;
        }
        default:
            failure_ = LastSslError("TLS failure");
            errno = ECONNABORTED;
            return -1;
    }
}

// Called again whenever the handle is ready, until it gives Done or Failed; after Done, further
// calls change nothing.
TTlsStream::TStep TTlsStream::Handshake() {
    if (established_) {
        return TStep::Done;
    }
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_do_handshake(ssl_);
    if (rc == 1) {
        // The owner is checked before established_ is set, so a refused connection never counts as
        // established, and Close sends nothing on it.
        if (!rules_.ResumeOwners.empty() && !ResumedFromOwner()) {
            failure_ = kTlsNotResumed;
            return TStep::Failed;
        }
        established_ = true;
        wantsRead_ = false;
        wantsWrite_ = false;
        return TStep::Done;
    }
    if (Outcome(rc) < 0 && errno == EAGAIN) {
        return TStep::Waiting;
    }
    // Outcome gives 0 and no text when the peer's closing alert comes before the handshake is
    // over.
    if (failure_.empty()) {
        failure_ = "connection closed during the handshake";
    }
    return TStep::Failed;
}

// A record at a time is what OpenSSL gives; the caller asked for as much as there is, as recv
// gives it, so that a short count still means that the handle holds no more just now.
ssize_t TTlsStream::Read(void* buffer, std::size_t count) {
    // The end kept back by the previous call is reported once, without asking OpenSSL again, and
    // with the errno that belonged to it.
    if (deferredEnd_) {
        const auto [outcome, err] = *deferredEnd_;
        deferredEnd_.reset();
        errno = err;
        return outcome;
    }
    auto* bytes = static_cast<char*>(buffer);
    std::size_t total = 0;
    // With room for 40000 bytes and records of 16384 and 5000 waiting, two rounds collect 21384,
    // the third finds nothing, and 21384 is returned.
    while (total < count) {
        ERR_clear_error();
        errno = 0;
        std::size_t got = 0;
        const int rc = SSL_read_ex(ssl_, bytes + total, count - total, &got);
        if (rc != 1) {
            const ssize_t outcome = Outcome(rc);
            // Data already collected goes to the caller first. If 5000 bytes are followed by the
            // closing alert, this call returns 5000 and the next one 0.
            if (total == 0) {
                return outcome;
            }
            if (outcome == 0 || errno != EAGAIN) {
                // TLS has taken the end (or the failure) off the handle, whose readiness will
                // not tell of it again: the next call reports it.
                deferredEnd_.emplace(outcome, errno);
            }
            break;
        }
        total += got;
        wantsRead_ = false;
        wantsWrite_ = false;
    }
    return static_cast<ssize_t>(total);
}

// With partial writes on, OpenSSL returns after each record; the caller wants what send gives.
ssize_t TTlsStream::Write(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t total = 0;
    // A count of 40000 goes out as records of 16384, 16384 and 7232 bytes; if the socket is full
    // after the second, the call returns 32768.
    while (total < count) {
        ERR_clear_error();
        errno = 0;
        std::size_t written = 0;
        const int rc = SSL_write_ex(ssl_, bytes + total, count - total, &written);
        if (rc != 1) {
            const ssize_t outcome = Outcome(rc);
            // A failure is reported even after some records have gone out, while a wait after
            // progress gives the short count. The caller must go on with the very bytes that
            // follow, though their address may change, because OpenSSL may already hold a record
            // encrypted from them.
            if (total == 0 || (outcome < 0 && errno != EAGAIN)) {
                return outcome;
            }
            break;
        }
        total += written;
        wantsRead_ = false;
        wantsWrite_ = false;
    }
    return static_cast<ssize_t>(total);
}

// The context's option only permits kernel TLS; the write BIO tells whether it is in effect for
// this connection.
bool TTlsStream::KernelSend() const {
    return BIO_get_ktls_send(SSL_get_wbio(ssl_)) != 0;
}

ssize_t TTlsStream::SendFile(int fileHandle, off_t offset, std::size_t count) {
    ERR_clear_error();
    errno = 0;
    const ossl_ssize_t n = SSL_sendfile(ssl_, fileHandle, offset, count, 0);
    if (n >= 0) {
        // May be less than count; the caller moves offset on by this much.
        return n;
    }
    // Sorted by errno instead of through Outcome. An interrupted call is treated like a full
    // socket: wait for writability and try again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        wantsWrite_ = true;
        errno = EAGAIN;
        return -1;
    }
    failure_ = LastSslError(std::strerror(errno));
    return -1;
}

bool TTlsStream::Pending() const {
    // A small buffer can leave part of a record inside OpenSSL: reading 1000 bytes of a 16384-byte
    // record leaves 15384 there, while the socket itself may be empty.
    return deferredEnd_.has_value() || SSL_pending(ssl_) > 0;
}

void TTlsStream::Close() {
    // Before the handshake is over there is no session to close, so nothing is sent.
    if (closed_ || !established_) {
        return;
    }
    closed_ = true;
    ERR_clear_error();
    SSL_shutdown(ssl_);  // the alert goes if the socket takes it now; nobody waits for the answer
    // An error left by the shutdown must not be taken for that of another stream on this thread.
    ERR_clear_error();
}

bool TTlsStream::Resumed() const {
    return SSL_session_reused(ssl_) == 1;
}

bool TTlsStream::ResumedFromOwner() const {
    const std::string owner = ResumedOwner();
    // A session without a mark is refused even if the list were to contain an empty owner.
    return !owner.empty() && std::find(rules_.ResumeOwners.begin(), rules_.ResumeOwners.end(),
                                       owner) != rules_.ResumeOwners.end();
}

std::string TTlsStream::ResumedOwner() const {
    SSL_SESSION* session = SSL_get_session(ssl_);
    void* data = nullptr;
    std::size_t length = 0;
    // Resumed comes first because a fresh session may carry this connection's own mark, which says
    // nothing about an earlier one.
    if (!Resumed() || session == nullptr ||
        SSL_SESSION_get0_ticket_appdata(session, &data, &length) != 1 || data == nullptr) {
        return {};
    }
    return std::string(static_cast<const char*>(data), length);
}

bool TTlsStream::MarksSessions() const {
    return rules_.MarkSessions && !(Resumed() && SSL_version(ssl_) < TLS1_3_VERSION);
}

void TTlsStream::OfferResumption(std::string owner) {
    // Set before any early return and before a ticket is made: MarkTicket reads owner_ at that
    // moment.
    owner_ = std::move(owner);
    if (!established_ || closed_) {
        return;
    }
    if (SSL_version(ssl_) >= TLS1_3_VERSION) {
        // Only queues the ticket, which goes out with the next write.
        SSL_new_session_ticket(ssl_);
        return;
    }
    SSL_SESSION* session = SSL_get_session(ssl_);
    unsigned idLength = 0;
    // Without an id the cache would have nothing to find the session by.
    if (session == nullptr || SSL_SESSION_get_id(session, &idLength) == nullptr || idLength == 0 ||
        SSL_SESSION_set1_ticket_appdata(session, owner_.data(), owner_.size()) != 1) {
        return;
    }
    // The lifetime counts from now, so each further offer renews the session.
    SSL_SESSION_set_time(session, static_cast<long>(std::time(nullptr)));
    // A repeated offer updates the mark and time but does not add the session again. cached_ is
    // set only if this call added it, so the destructor leaves alone a session that was already in
    // the cache.
    if (cached_ == nullptr && SSL_CTX_add_session(SSL_get_SSL_CTX(ssl_), session) == 1) {
        cached_ = session;
    }
}

bool TTlsStream::HeardPeer() const {
    BIO* const bio = SSL_get_rbio(ssl_);
    // Counts raw bytes taken from the socket, below TLS, so even part of a first handshake message
    // is enough.
    return bio != nullptr && BIO_number_read(bio) > 0;
}

}  // namespace halvik
