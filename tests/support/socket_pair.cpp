/*
 * Makes connected TCP sockets inside one process and finds the opposite end of such a connection
 * by comparing socket addresses.
 */
#include "socket_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace halvik::test {

std::pair<int, int> TcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one at bind; getsockname then writes it into sa
    // for the connect below.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        throw std::runtime_error("cannot make a loopback listener");
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Completes before accept4 runs because the kernel queues the connection in the backlog, so
    // one thread can do both.
    if (::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        throw std::runtime_error("cannot connect the loopback pair");
    }
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    return {server, client};
}

int PeerEndOf(int handle) {
    sockaddr_storage own{};
    socklen_t ownLength = sizeof own;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) {
        return -1;
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int candidate = std::stoi(entry.path().filename().string());
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        // If handle is local port 50000 connected to 40000, its other end reports 50000 as its
        // peer. Descriptors that are not connected sockets fail getpeername and are passed over.
        if (candidate != handle &&
            ::getpeername(candidate, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
            peerLength == ownLength && std::memcmp(&peer, &own, ownLength) == 0) {
            return candidate;
        }
    }
    return -1;
}

}  // namespace halvik::test
