// The fuzz targets that run the engine link with --wrap=connect and --wrap=bind, so every call
// the libraries make lands here: a fuzzed session may ask for an active data connection to any
// port of this host (PORT, or the default data port), and nothing it asks for may reach another
// program. Outgoing connections are refused as an unreachable client would refuse them, and a
// listener asked for on every interface (PASV) listens on loopback only. The harness's own
// connections call __real_connect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstring>

extern "C" {

int __real_bind(int fd, const sockaddr* addr, socklen_t len);

int __wrap_connect(int /*fd*/, const sockaddr* /*addr*/, socklen_t /*len*/) {
    errno = ECONNREFUSED;
    return -1;
}

int __wrap_bind(int fd, const sockaddr* addr, socklen_t len) {
    if (addr != nullptr && addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        sockaddr_in local{};
        std::memcpy(&local, addr, sizeof local);
        if (local.sin_addr.s_addr == htonl(INADDR_ANY)) {
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        return __real_bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    return __real_bind(fd, addr, len);
}

}  // extern "C"
