#include "platform/async_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <QTimer>
#include <QtGlobal>

#include "platform/readiness.h"
#include "platform/tls.h"
#include "platform/winsock_error.h"

namespace halvik {

namespace {

std::string FormatSocketError(std::string_view operation, std::uint16_t code,
                              std::string_view text) {
    std::string msg(operation);
    msg += ": ";
    msg += text;
    msg += " (#";
    msg += std::to_string(code);
    msg += ')';
    return msg;
}

[[noreturn]] void ThrowErrno(std::string_view operation, int err) {
    const auto code = WinsockErrorFromErrno(err);
    throw ESocketException(operation, code, WinsockErrorText(code));
}

[[noreturn]] void ThrowReserveReached(const TDescriptorReserve& reserve) {
    throw ESocketException("Accept", WSAEMFILE,
                           std::string(WinsockErrorText(WSAEMFILE)) + " (the last " +
                               std::to_string(reserve.Size) + " are kept for the program)");
}

// An address of either family with its length, as the socket calls take it.
struct TSockAddr {
    sockaddr_storage ss{};
    socklen_t len = 0;
    int Family() const { return ss.ss_family; }
    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&ss); }
};

std::uint16_t PortOf(const TSockAddr& a) {
    return a.Family() == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&a.ss)->sin6_port
                                  : reinterpret_cast<const sockaddr_in*>(&a.ss)->sin_port;
}

void SetPortOf(TSockAddr& a, std::uint16_t networkPort) {
    if (a.Family() == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&a.ss)->sin6_port = networkPort;
    } else {
        reinterpret_cast<sockaddr_in*>(&a.ss)->sin_port = networkPort;
    }
}

TSockAddr AnyAddress(int family) {
    TSockAddr a;
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.ss);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        a.len = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a.ss);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        a.len = sizeof(sockaddr_in);
    }
    return a;
}

bool IsAnyAddress(const TSockAddr& a) {
    if (a.Family() == AF_INET6) {
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&a.ss)->sin6_addr);
    }
    return reinterpret_cast<const sockaddr_in*>(&a.ss)->sin_addr.s_addr == htonl(INADDR_ANY);
}

bool SameHost(const TSockAddr& a, const TSockAddr& b) {
    if (a.Family() != b.Family()) {
        return false;
    }
    if (a.Family() == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a.ss)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&b.ss)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    }
    return reinterpret_cast<const sockaddr_in*>(&a.ss)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&b.ss)->sin_addr.s_addr;
}

// A numeric address of either family ("" and "0.0.0.0" are IPv4's any address, "::" IPv6's);
// a host name resolves to its first IPv4 address, else its first IPv6 one.
TSockAddr ResolveAddress(std::string_view operation, const std::string& host) {
    if (host.empty() || host == "0.0.0.0") {
        return AnyAddress(AF_INET);
    }
    TSockAddr a;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&a.ss);
        inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        a.len = sizeof(sockaddr_in);
        return a;
    }
    if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.ss);
        inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        a.len = sizeof(sockaddr_in6);
        return a;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        throw ESocketException(operation, WSAHOST_NOT_FOUND, WinsockErrorText(WSAHOST_NOT_FOUND));
    }
    const addrinfo* pick = found;
    for (const addrinfo* it = found; it != nullptr; it = it->ai_next) {
        if (it->ai_family == AF_INET) {
            pick = it;
            break;
        }
    }
    std::memcpy(&a.ss, pick->ai_addr, pick->ai_addrlen);
    a.len = static_cast<socklen_t>(pick->ai_addrlen);
    freeaddrinfo(found);
    return a;
}

TSockAddr MakeAddress(std::string_view operation, const std::string& host,
                      const std::string& port) {
    TSockAddr a = ResolveAddress(operation, host);
    try {
        SetPortOf(a, htons(ResolveServicePort(port)));
    } catch (const std::invalid_argument&) {
        throw ESocketException(operation, WSAEINVAL, "Unknown service '" + port + "'");
    }
    return a;
}

// As long a queue of connections not yet accepted as the system allows (net.core.somaxconn caps
// it; SOMAXCONN, 4096, would cap it below that): in a burst of more connections than the queue
// holds, those that find it full wait out a SYN retransmission of a second or more.
constexpr int kListenBacklog = 65535;

// Replies are small and often follow each other (a "150", the data, then "226"); waiting for
// the peer's delayed acknowledgement before sending the second would add tens of milliseconds.
void SetNoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string Dotted(const in_addr& addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

// The text form of an address: dotted for IPv4 (also for an IPv4 address mapped into IPv6),
// the shortest standard form for IPv6. Empty for any other family.
std::string AddressText(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET) {
        return Dotted(reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr);
    }
    if (ss.ss_family != AF_INET6) {
        return {};
    }
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        in_addr v4{};
        std::memcpy(&v4, &v6.s6_addr[12], 4);
        return Dotted(v4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return text;
}

// Events run from Qt's event loop, which cannot carry C++ exceptions; one escaping a handler
// is reported here and goes no further.
template <typename Fn>
void Guarded(const TCustomAsyncSocket& socket, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        qWarning("%s: unhandled error in socket event: %s", socket.Name.c_str(), e.what());
    }
}

// getservbyname opens and scans the services database at every call, and every active data
// connection asks for "ftp-data" (and the client's port when no PORT was given); the database is
// part of the system's setup, read once per name while the program runs. Names come from the
// settings and the engine, never from a client, and a name past the first kRemembered is looked
// up every time. Any thread; getservbyname's own buffer is shared, hence the lock.
std::optional<std::uint16_t> LookUpService(const std::string& name) {
    constexpr std::size_t kRemembered = 16;
    static std::mutex guard;
    static std::map<std::string, std::optional<std::uint16_t>, std::less<>> known;
    const std::lock_guard lock(guard);
    if (const auto found = known.find(name); found != known.end()) {
        return found->second;
    }
    std::optional<std::uint16_t> port;
    if (const servent* entry = getservbyname(name.c_str(), "tcp"); entry != nullptr) {
        port = ntohs(static_cast<std::uint16_t>(entry->s_port));
    }
    if (known.size() < kRemembered) {
        known.emplace(name, port);
    }
    return port;
}

}  // namespace

ESocketException::ESocketException(std::string_view operation, std::uint16_t code,
                                   std::string_view text)
    : std::runtime_error(FormatSocketError(operation, code, text)), code_(code) {}

std::uint16_t ResolveServicePort(std::string_view service) {
    unsigned value = 0;
    const char* end = service.data() + service.size();
    if (!service.empty()) {
        auto [ptr, ec] = std::from_chars(service.data(), end, value);
        if (ec == std::errc() && ptr == end) {
            if (value > 65535) {
                throw std::invalid_argument("port out of range");
            }
            return static_cast<std::uint16_t>(value);
        }
    }
    const std::string name(service);
    if (const auto port = LookUpService(name)) {
        return *port;
    }
    if (name == "ftp") {
        return 21;
    }
    if (name == "ftp-data") {
        return 20;
    }
    throw std::invalid_argument("unknown service");
}

void CloseAcceptedHandle(int handle) {
    if (handle >= 0) {
        ::close(handle);
    }
}

std::string PeerAddressOf(int handle) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(handle, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        return {};
    }
    return AddressText(ss);
}

std::string NormalizeAddress(std::string_view text, int family) {
    const std::string host(text);
    sockaddr_storage ss{};
    if (family == 4 &&
        inet_pton(AF_INET, host.c_str(), &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
        ss.ss_family = AF_INET;
        return AddressText(ss);
    }
    if (family == 6 &&
        inet_pton(AF_INET6, host.c_str(), &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr) == 1) {
        ss.ss_family = AF_INET6;
        return AddressText(ss);
    }
    return {};
}

std::optional<std::array<std::uint8_t, 4>> ResolveIPv4(std::string_view host) {
    const std::string name(host);
    std::array<std::uint8_t, 4> bytes{};
    in_addr addr{};
    if (inet_pton(AF_INET, name.c_str(), &addr) == 1) {
        std::memcpy(bytes.data(), &addr, 4);
        return bytes;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, 4);
    freeaddrinfo(found);
    return bytes;
}

bool IsIPv6Text(std::string_view address) {
    return address.find(':') != std::string_view::npos;
}

bool HostHasIPv6() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in6 loop{};
    loop.sin6_family = AF_INET6;
    loop.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&loop), sizeof loop) == 0;
    ::close(fd);
    return ok;
}

std::vector<std::string> LocalIPList() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        ThrowErrno("LocalIPList", errno);
    }
    std::vector<std::string> result;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET ||
            (it->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        result.push_back(Dotted(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr));
    }
    freeifaddrs(list);
    return result;
}

TCustomAsyncSocket::TCustomAsyncSocket()
    : watch_(std::make_unique<TReadinessWatch>(
          [this] { Guarded(*this, [this] { ReadReady(); }); },
          [this] { Guarded(*this, [this] { WriteReady(); }); })) {}

TCustomAsyncSocket::~TCustomAsyncSocket() {
    ReleaseHandle();
}

void TCustomAsyncSocket::WatchRead(bool on) {
    watch_->WatchRead(on);
}

void TCustomAsyncSocket::WatchWrite(bool on) {
    watch_->WatchWrite(on);
}

// Closes the handle without raising events; the object is ready for a new Listen or Connect.
void TCustomAsyncSocket::ReleaseHandle() {
    watch_->SetHandle(-1);
    if (tls_) {
        if (!tls_->Failure().empty()) {
            tlsFailure_ = tls_->Failure();
        }
        tls_->Close();
        tls_.reset();
    }
    tlsContext_.reset();
    tlsDone_ = nullptr;
    tlsClearEnd_ = 0;
    MoveTls(TTlsEvent::Release);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    std::string().swap(sendBuf_);  // a queue that once held a chunk gives its memory back
    sendPos_ = 0;
    sendError_ = 0;
    readParked_ = false;
    readShut_ = false;
    writeShut_ = false;
}

void TCustomAsyncSocket::ChangeState(TSocketState newState) {
    const TSocketState old = state_;
    state_ = newState;
    if (old != newState) {
        TriggerChangeState(old, newState);
    }
}

void TCustomAsyncSocket::ApplyLinger() const {
    if (LingerOnOff == lingerNoSet || fd_ < 0) {
        return;
    }
    linger value{};
    value.l_onoff = LingerOnOff == lingerOn ? 1 : 0;
    value.l_linger = LingerTimeout;
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

void TCustomAsyncSocket::SetHSocket(int handle) {
    if (fd_ >= 0) {
        ReleaseHandle();
    }
    fd_ = handle;
    readCount_ = 0;
    if (fd_ < 0) {
        ChangeState(ssClosed);
        return;
    }
    // Accepted handles are non-blocking already; a system call per session is worth saving.
    if (const int flags = ::fcntl(fd_, F_GETFL); flags >= 0 && (flags & O_NONBLOCK) == 0) {
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    }
    ApplyLinger();
    SetNoDelay(fd_);
    watch_->SetHandle(fd_);
    WatchRead(true);
    ChangeState(ssConnected);
}

void TCustomAsyncSocket::Listen() {
    if (state_ != ssClosed) {
        throw ESocketException("Listen", WSAEISCONN, "socket already in use");
    }
    if (Proto != "tcp") {
        throw ESocketException("Listen", WSAEPROTONOSUPPORT, "protocol '" + Proto + "'");
    }
    const TSockAddr sa = MakeAddress("Listen", Addr, Port);
    const int fd = ::socket(sa.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ThrowErrno("Listen", errno);
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (sa.Family() == AF_INET6) {
        // IPv6 only: IPv4 clients have a listener of their own, and keep their dotted
        // addresses everywhere (ban list, limits, PORT) instead of mapped IPv6 ones.
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    if (::bind(fd, sa.Raw(), sa.len) != 0 || ::listen(fd, kListenBacklog) != 0) {
        const int err = errno;
        ::close(fd);
        ThrowErrno("Listen", err);
    }
    fd_ = fd;
    readCount_ = 0;
    reserve_ = CurrentDescriptorReserve();
    lookBeforeAccepting_ = true;  // nothing is known of the table yet
    watch_->SetHandle(fd_);
    WatchRead(true);
    ChangeState(ssListening);
}

int TCustomAsyncSocket::Accept() {
    std::string peer;
    return Accept(peer);
}

int TCustomAsyncSocket::Accept(std::string& peerAddress) {
    if (state_ != ssListening) {
        throw ESocketException("Accept", WSAEINVAL, "socket is not listening");
    }
    // Near the reserve, look before taking: a connection left in the backlog waits for a free
    // descriptor, while one taken into the reserve would have to be closed.
    if (lookBeforeAccepting_ && !DescriptorFreeBelow(reserve_.First, fd_)) {
        ThrowReserveReached(reserve_);
    }
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    const int handle =
        ::accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0) {
        ThrowErrno("Accept", errno);
    }
    if (handle >= reserve_.First) {
        // Other descriptors (files, data connections, the toolkit's) filled the table since
        // the last accept: this one connection is closed, the rest wait.
        ::close(handle);
        lookBeforeAccepting_ = true;
        ThrowReserveReached(reserve_);
    }
    lookBeforeAccepting_ = handle >= reserve_.First - reserve_.Size;
    peerAddress = AddressText(sa);
    return handle;
}

bool TCustomAsyncSocket::ConnectionsWaiting() const {
    if (state_ != ssListening) {
        return false;
    }
    pollfd waiting{fd_, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

namespace {

// A fresh non-blocking TCP socket bound to local. A fixed port that cannot be bound, for whatever
// reason (no privilege for the data port 20, another process's socket on it, even one in
// TIME_WAIT bound without reuse), gives way to one the system picks: the connection matters, its
// source port does not; portGivenUp is then the errno of the refusal, else 0. Sets selfConnect
// when the socket got the very address and port it is to reach: connecting would then open a
// connection to itself (a simultaneous open) and, say, send a file into its own receive buffer
// for ever.
int OpenBoundSocket(TSockAddr local, const TSockAddr& remote, bool& selfConnect, int& portGivenUp) {
    const int fd = ::socket(remote.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ThrowErrno("Connect", errno);
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    portGivenUp = 0;
    int rc = ::bind(fd, local.Raw(), local.len);
    if (rc != 0 && PortOf(local) != 0) {
        portGivenUp = errno;
        SetPortOf(local, 0);
        rc = ::bind(fd, local.Raw(), local.len);
    }
    if (rc != 0) {
        const int bindError = errno;
        ::close(fd);
        ThrowErrno("Connect", bindError);
    }
    TSockAddr bound;
    bound.len = sizeof bound.ss;
    selfConnect = ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound.ss), &bound.len) == 0 &&
                  PortOf(bound) == PortOf(remote) && SameHost(bound, remote);
    return fd;
}

// Starts connecting fd to remote; 0 when the connection is made or under way, else the errno.
int StartConnect(int fd, const TSockAddr& remote) {
    if (::connect(fd, remote.Raw(), remote.len) == 0 || errno == EINPROGRESS) {
        return 0;
    }
    return errno;
}

}  // namespace

void TCustomAsyncSocket::Connect() {
    if (state_ != ssClosed) {
        throw ESocketException("Connect", WSAEISCONN, "socket already in use");
    }
    if (Proto != "tcp") {
        throw ESocketException("Connect", WSAEPROTONOSUPPORT, "protocol '" + Proto + "'");
    }
    const TSockAddr remote = MakeAddress("Connect", Addr, Port);
    const bool bindLocal = !LocalAddr.empty() || !LocalPort.empty();
    TSockAddr local;
    if (bindLocal) {
        local = MakeAddress("Connect", LocalAddr, LocalPort.empty() ? "0" : LocalPort);
        if (local.Family() != remote.Family() && IsAnyAddress(local)) {
            const std::uint16_t port = PortOf(local);
            local = AnyAddress(remote.Family());  // "any" of the family the remote needs
            SetPortOf(local, port);
        }
    }
    bool selfConnect = false;
    int fd = -1;
    localPortGivenUp_ = 0;
    if (bindLocal) {
        int givenUp = 0;
        fd = OpenBoundSocket(local, remote, selfConnect, givenUp);
        localPortGivenUp_ = givenUp != 0 ? WinsockErrorFromErrno(givenUp) : 0;
    } else {
        fd = ::socket(remote.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ThrowErrno("Connect", errno);
        }
    }
    int err = selfConnect ? ECONNREFUSED : 0;  // a failure known before connecting
    if (err == 0) {
        err = StartConnect(fd, remote);
        if (err == EADDRNOTAVAIL && bindLocal && PortOf(local) != 0) {
            // The connection from the fixed local port to this very client address and port
            // may still wait out TIME_WAIT from an earlier transfer; the system picks a port.
            ::close(fd);
            SetPortOf(local, 0);
            int unused = 0;
            fd = OpenBoundSocket(local, remote, selfConnect, unused);
            err = selfConnect ? ECONNREFUSED : StartConnect(fd, remote);
            localPortGivenUp_ = WSAEADDRNOTAVAIL;
        }
    }
    fd_ = fd;
    readCount_ = 0;
    ApplyLinger();
    SetNoDelay(fd_);
    watch_->SetHandle(fd_);
    ChangeState(ssConnecting);
    if (err == 0) {
        WatchWrite(true);  // completion (or failure) shows as writability
        return;
    }
    // Failed at once: the caller still hears of it from the event loop, as for a slow failure.
    QTimer::singleShot(0, watch_->Context(), [this, err] {
        Guarded(*this, [this, err] {
            if (state_ == ssConnecting) {
                ConnectFinished(err);
            }
        });
    });
}

void TCustomAsyncSocket::ConnectFinished(int err) {
    WatchWrite(false);
    if (err == 0) {
        WatchRead(true);
        ChangeState(ssConnected);
        TriggerSessionConnected(0);
        return;
    }
    TriggerSessionConnected(WinsockErrorFromErrno(err));
    // A socket whose connection attempt failed is closed by the component itself.
    if (state_ != ssClosed) {
        Close();
    }
}

void TCustomAsyncSocket::Close() {
    CloseWithError(0);
}

void TCustomAsyncSocket::CloseWithError(std::uint16_t error) {
    if (state_ == ssClosed && fd_ < 0) {
        return;
    }
    ReleaseHandle();
    ChangeState(ssClosed);
    TriggerSessionClosed(error);
}

void TCustomAsyncSocket::Shutdown(int how) {
    if (fd_ < 0) {
        return;
    }
    if (how == 0 || how == 2) {
        ::shutdown(fd_, how == 0 ? SHUT_RD : SHUT_RDWR);
        readShut_ = true;
        readParked_ = false;
        WatchRead(false);
    }
    if (how == 1 || how == 2) {
        if (how == 1) {
            if (NextTlsState(tlsState_, TTlsEvent::CloseAlert)) {
                tls_->Close();  // the peer learns that the end is no truncation
                MoveTls(TTlsEvent::CloseAlert);
            }
            ::shutdown(fd_, SHUT_WR);
        }
        writeShut_ = true;
        sendBuf_.clear();
        sendPos_ = 0;
    }
}

int TCustomAsyncSocket::Send(const void* data, int count) {
    if (state_ != ssConnected || writeShut_ || count < 0) {
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    if (AllSent() && sendError_ == 0 && !TlsHandshaking()) {
        const ssize_t n = RawSend(bytes, static_cast<std::size_t>(count));
        if (n >= 0) {
            done = static_cast<std::size_t>(n);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            sendError_ = WinsockErrorFromErrno(errno);
            done = static_cast<std::size_t>(count);  // the connection is lost; nothing to queue
        }
    }
    if (done < static_cast<std::size_t>(count)) {
        if (sendPos_ > 0 && sendPos_ == sendBuf_.size()) {
            sendBuf_.clear();
            sendPos_ = 0;
        }
        sendBuf_.append(bytes + done, static_cast<std::size_t>(count) - done);
        WatchWrite(true);  // the rest goes once the kernel takes it, then OnDataSent
    } else {
        watch_->ReportWritableSoon();  // OnDataSent (or the failure) comes from the event loop
    }
    return count;
}

int TCustomAsyncSocket::SendStr(std::string_view text) {
    return Send(text.data(), static_cast<int>(text.size()));
}

int TCustomAsyncSocket::SendFile(int fileHandle, int maxBytes, int maxQueued) {
    if (state_ != ssConnected || writeShut_ || maxBytes < 0 || maxQueued < 0) {
        return -1;
    }
    std::size_t handed = 0;
    if (tlsState_ != TTlsState::Off && (TlsHandshaking() || !tls_->KernelSend())) {
        // TLS encrypts in user space: the file goes through the queue a chunk at a time, and
        // out at once instead of a turn of the loop later.
        if (maxQueued == 0) {
            return 0;
        }
        const bool idle = AllSent() && sendError_ == 0 && !TlsHandshaking();
        handed = QueueFromFile(fileHandle, maxQueued);
        if (idle) {
            FlushSendQueue();
        }
        if (handed > 0) {
            WatchWrite(true);  // the rest, a failure, or OnDataSent comes from the loop
        }
        return static_cast<int>(handed);
    }
    if (AllSent() && sendError_ == 0) {
        while (handed < static_cast<std::size_t>(maxBytes)) {
            const ssize_t n = tlsState_ != TTlsState::Off
                                  ? KernelTlsSendFile(fileHandle, maxBytes - handed)
                                  : ::sendfile(fd_, fileHandle, nullptr,
                                               static_cast<std::size_t>(maxBytes) - handed);
            if (n > 0) {
                handed += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINVAL &&
                errno != ENOSYS) {
                sendError_ = WinsockErrorFromErrno(errno);  // reported as a close from the loop
                WatchWrite(true);
                return maxBytes;
            }
            break;  // the socket is full, or the file is at its end
        }
    }
    if (handed == 0 && maxQueued > 0) {
        // Nothing went out zero-copy (a full socket, or a file sendfile cannot take): read
        // one bounded chunk into the queue, as a Send would leave it.
        handed = QueueFromFile(fileHandle, maxQueued);
    }
    if (handed > 0) {
        WatchWrite(true);
    }
    return static_cast<int>(handed);
}

std::size_t TCustomAsyncSocket::QueueFromFile(int fileHandle, int maxCount) {
    if (sendPos_ > 0 && sendPos_ == sendBuf_.size()) {
        sendBuf_.clear();
        sendPos_ = 0;
    }
    const std::size_t old = sendBuf_.size();
    sendBuf_.resize(old + static_cast<std::size_t>(maxCount));
    ssize_t n;
    do {
        n = ::read(fileHandle, sendBuf_.data() + old, static_cast<std::size_t>(maxCount));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int err = errno;
        sendBuf_.resize(old);
        throw std::runtime_error(std::string("Read error: ") + std::strerror(err));
    }
    sendBuf_.resize(old + static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
}

// sendfile through kernel TLS from the file's current position, which it moves on as sendfile
// does.
ssize_t TCustomAsyncSocket::KernelTlsSendFile(int fileHandle, std::size_t count) {
    const off_t at = ::lseek(fileHandle, 0, SEEK_CUR);
    if (at < 0) {
        return -1;
    }
    const ssize_t n = tls_->SendFile(fileHandle, at, count);
    if (n > 0) {
        ::lseek(fileHandle, at + n, SEEK_SET);
    }
    return n;
}

int TCustomAsyncSocket::Receive(void* buffer, int maxCount) {
    receiveCalled_ = true;
    if (fd_ < 0 || state_ != ssConnected || maxCount <= 0) {
        return -1;
    }
    const ssize_t n = RawReceive(buffer, static_cast<std::size_t>(maxCount));
    NoteReceived(n, maxCount);
    return static_cast<int>(n);
}

void TCustomAsyncSocket::NoteReceived(ssize_t n, int asked) {
    const int err = errno;
    if (readParked_ && !readShut_) {
        readParked_ = false;
        WatchRead(true);
    }
    if (n > 0) {
        readCount_ += n;
        // Less than asked: the system held no more just now. What arrives later comes with
        // the next turn of the loop, after the other sockets' turns.
        drained_ = n < asked;
    } else if (n == 0 && !readShut_) {
        peerClosed_ = true;  // reported as a close once the current event is over
    } else if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
        drained_ = true;
    } else if (n < 0 && err != EINTR) {
        readError_ = WinsockErrorFromErrno(err);
    }
}

void TCustomAsyncSocket::HoldReading() {
    if ((state_ == ssConnected || state_ == ssListening) && !readShut_) {
        readParked_ = true;
        if (!TlsHandshaking()) {
            WatchRead(false);  // a handshake reads on; its end applies the hold
        }
    }
}

void TCustomAsyncSocket::ResumeReading() {
    if ((state_ == ssConnected || state_ == ssListening) && readParked_ && !readShut_) {
        readParked_ = false;
        if (!TlsHandshaking()) {
            WatchRead(true);
            ReadPendingSoon();
        }
    }
}

void TCustomAsyncSocket::FlushSendQueue() {
    const bool clear = tlsState_ == TTlsState::AwaitingClear;
    const std::size_t end = clear ? tlsClearEnd_ : sendBuf_.size();
    while (sendPos_ < end) {
        const ssize_t n =
            clear ? ::send(fd_, sendBuf_.data() + sendPos_, end - sendPos_, MSG_NOSIGNAL)
                  : RawSend(sendBuf_.data() + sendPos_, end - sendPos_);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                sendError_ = WinsockErrorFromErrno(errno);
            }
            return;
        }
        sendPos_ += static_cast<std::size_t>(n);
    }
    if (sendPos_ == sendBuf_.size()) {
        sendBuf_.clear();
        sendPos_ = 0;
    }
}

ssize_t TCustomAsyncSocket::RawReceive(void* buffer, std::size_t count) {
    if (tlsState_ != TTlsState::Off) {
        if (!TlsCarriesData(tlsState_)) {
            errno = EAGAIN;
            return -1;
        }
        return tls_->Read(buffer, count);
    }
    return ::recv(fd_, buffer, count, MSG_DONTWAIT);
}

ssize_t TCustomAsyncSocket::RawSend(const void* data, std::size_t count) {
    if (tlsState_ != TTlsState::Off) {
        if (!TlsCarriesData(tlsState_)) {
            errno = EAGAIN;
            return -1;
        }
        return tls_->Write(data, count);
    }
    return ::send(fd_, data, count, MSG_NOSIGNAL);
}

bool TCustomAsyncSocket::TlsHandshaking() const {
    return TlsBeforeEstablished(tlsState_);
}

void TCustomAsyncSocket::MoveTls(TTlsEvent event) {
    const std::optional<TTlsState> next = NextTlsState(tlsState_, event);
    Q_ASSERT(next.has_value());
    if (next) {
        tlsState_ = *next;
    }
}

void TCustomAsyncSocket::StartTls(std::shared_ptr<const TTlsContext> context, std::string owner,
                                  TErrorEvent done, TTlsConnectionRules rules) {
    const std::optional<TTlsState> next =
        NextTlsState(tlsState_, AllSent() ? TTlsEvent::Start : TTlsEvent::StartAfterClear);
    if (state_ != ssConnected || !next || !context) {
        throw ESocketException("StartTls", WSAEINVAL,
                               !next ? "TLS already started" : "socket is not connected");
    }
    tls_ = std::make_unique<TTlsStream>(*context, fd_, std::move(owner), std::move(rules));
    tlsState_ = *next;
    tlsContext_ = std::move(context);
    tlsDone_ = std::move(done);
    tlsFailure_.clear();
    if (tlsState_ == TTlsState::AwaitingClear) {
        tlsClearEnd_ = sendBuf_.size();
        WatchRead(false);
        WatchWrite(true);
        return;
    }
    // Begun from the loop: the outcome never reaches the caller inside this call.
    watch_->ReportWritableSoon();
}

void TCustomAsyncSocket::DriveHandshake() {
    switch (tls_->Handshake()) {
        case TTlsStream::TStep::Waiting:
            WatchRead(tls_->WantsRead());
            WatchWrite(tls_->WantsWrite());
            return;
        case TTlsStream::TStep::Done: {
            MoveTls(TTlsEvent::HandshakeDone);
            WatchRead(!readParked_ && !readShut_);
            WatchWrite(!AllSent());
            const TErrorEvent done = std::move(tlsDone_);
            tlsDone_ = nullptr;
            if (done) {
                done(*this, 0);
            }
            if (state_ == ssConnected) {
                ReadPendingSoon();
            }
            return;
        }
        case TTlsStream::TStep::Failed:
            FailHandshake(tls_->Failure());
            return;
    }
}

void TCustomAsyncSocket::FailHandshake(std::string failure) {
    MoveTls(TTlsEvent::HandshakeFailed);
    tlsFailure_ = std::move(failure);
    const TErrorEvent done = std::move(tlsDone_);
    tlsDone_ = nullptr;
    if (done) {
        done(*this, WSAECONNABORTED);
    }
    if (state_ != ssClosed) {
        CloseWithError(WSAECONNABORTED);
    }
}

void TCustomAsyncSocket::GiveUpTls(const std::string& reason) {
    if (tlsState_ == TTlsState::Handshaking) {
        FailHandshake(reason);
    }
}

void TCustomAsyncSocket::OfferTlsResumption(std::string owner) {
    if (TlsCarriesData(tlsState_)) {
        tls_->OfferResumption(std::move(owner));  // a ticket goes out before the next bytes
    }
}

void TCustomAsyncSocket::ReadPendingSoon() {
    if (!TlsCarriesData(tlsState_) || readPendingPosted_ || readParked_ || readShut_ ||
        !tls_->Pending()) {
        return;
    }
    readPendingPosted_ = true;
    QTimer::singleShot(0, watch_->Context(), [this] {
        readPendingPosted_ = false;
        Guarded(*this, [this] {
            if (state_ == ssConnected && !readParked_) {
                ReadReady();
            }
        });
    });
}

bool TCustomAsyncSocket::TlsEstablished() const {
    return TlsCarriesData(tlsState_);
}

bool TCustomAsyncSocket::TlsResumed() const {
    return tls_ && tls_->Resumed();
}

bool TCustomAsyncSocket::HeardPeer() const {
    return readCount_ > 0 || (tls_ && tls_->HeardPeer());
}

std::string TCustomAsyncSocket::TlsFailure() const {
    return tls_ && !tls_->Failure().empty() ? tls_->Failure() : tlsFailure_;
}

void TCustomAsyncSocket::ReadReady() {
    if (state_ == ssListening) {
        TriggerSessionAvailable(0);
        return;
    }
    if (state_ != ssConnected) {
        return;
    }
    if (TlsHandshaking()) {
        if (tlsState_ == TTlsState::Handshaking) {
            DriveHandshake();
        }
        return;
    }
    for (int reads = 0; reads < kReadsPerEvent; ++reads) {
        receiveCalled_ = false;
        readError_ = 0;
        peerClosed_ = false;
        drained_ = false;
        TriggerDataAvailable(0);
        if (state_ != ssConnected || readShut_) {
            return;
        }
        if (peerClosed_ || readError_ != 0) {
            CloseWithError(readError_);  // Receive met the end of the stream or a reset
            return;
        }
        if (!receiveCalled_) {
            // Nobody read. Readable may mean the peer has gone; otherwise wait for Receive
            // instead of spinning on the same bytes.
            char probe = 0;
            const ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0) {
                CloseWithError(0);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                CloseWithError(WinsockErrorFromErrno(errno));
            } else {
                readParked_ = true;
                WatchRead(false);
            }
            return;
        }
        if (drained_ || readParked_ || (ComponentOptions & asoNoReceiveLoop) != 0) {
            // The notifier fires again while data remains, unless reading is held.
            ReadPendingSoon();
            return;
        }
    }
    ReadPendingSoon();
}

void TCustomAsyncSocket::WriteReady() {
    if (state_ == ssConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            err = errno;
        }
        ConnectFinished(err);
        return;
    }
    if (state_ != ssConnected) {
        WatchWrite(false);
        return;
    }
    if (tlsState_ == TTlsState::Handshaking) {
        DriveHandshake();
        return;
    }
    if (sendError_ == 0) {
        FlushSendQueue();
    }
    if (tlsState_ == TTlsState::AwaitingClear && sendError_ == 0) {
        if (sendPos_ < tlsClearEnd_) {
            return;  // the clear output is not out yet
        }
        // What was queued after the clear output waits for the handshake.
        sendBuf_.erase(0, sendPos_);
        sendPos_ = 0;
        tlsClearEnd_ = 0;
        MoveTls(TTlsEvent::ClearSent);
        DriveHandshake();
        return;
    }
    if (sendError_ != 0) {
        CloseWithError(sendError_);
        return;
    }
    if (AllSent()) {
        WatchWrite(false);
        TriggerDataSent(0);
    }
}

std::string TCustomAsyncSocket::PeerAddr() const {
    return fd_ < 0 ? std::string() : PeerAddressOf(fd_);
}

TSockName TCustomAsyncSocket::GetSockName() const {
    TSockAddr sa;
    sa.len = sizeof sa.ss;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa.ss), &sa.len) != 0) {
        ThrowErrno("GetSockName", fd_ < 0 ? ENOTSOCK : errno);
    }
    TSockName name;
    if (sa.Family() == AF_INET) {
        std::memcpy(name.Addr, &reinterpret_cast<const sockaddr_in*>(&sa.ss)->sin_addr.s_addr, 4);
    }
    name.IPv6 = sa.Family() == AF_INET6;
    name.Port = ntohs(PortOf(sa));
    return name;
}

std::string TCustomAsyncSocket::OwnAddress() const {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return {};
    }
    return AddressText(sa);
}

void TCustomAsyncSocket::TriggerSessionAvailable(std::uint16_t error) {
    if (OnSessionAvailable) {
        OnSessionAvailable(*this, error);
    }
}

void TCustomAsyncSocket::TriggerSessionConnected(std::uint16_t error) {
    if (OnSessionConnected) {
        OnSessionConnected(*this, error);
    }
}

void TCustomAsyncSocket::TriggerSessionClosed(std::uint16_t error) {
    if (OnSessionClosed) {
        OnSessionClosed(*this, error);
    }
}

void TCustomAsyncSocket::TriggerDataAvailable(std::uint16_t error) {
    if (OnDataAvailable) {
        OnDataAvailable(*this, error);
    }
}

void TCustomAsyncSocket::TriggerDataSent(std::uint16_t error) {
    if (OnDataSent) {
        OnDataSent(*this, error);
    }
}

void TCustomAsyncSocket::TriggerChangeState(TSocketState oldState, TSocketState newState) {
    if (OnChangeState) {
        OnChangeState(*this, oldState, newState);
    }
}

}  // namespace halvik
