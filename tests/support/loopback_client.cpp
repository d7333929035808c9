/*
 * Drives a plain TCP socket from the thread that also runs the server's Qt events, so waiting here
 * means processing events until something arrives. Send writes bytes and ReadLine takes reply
 * lines out of pending_, which FillBuffer fills without blocking; bytes beyond the current line
 * stay there for the next call. Once the peer has closed, closed_ stays set and reading stops.
 */
#include "loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <QCoreApplication>
#include <QEventLoop>

namespace halvik::test {

// The condition is tested before any event is processed, so one that already holds returns at
// once.
bool PumpUntil(const std::function<bool()>& done, int guardMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // A last try, since the condition may itself read from the socket.
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

std::uint16_t PassivePort(std::string_view reply) {
    int h1 = 0, h2 = 0, h3 = 0, h4 = 0, p1 = 0, p2 = 0;
    if (std::sscanf(std::string(reply).c_str(), "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d).",
                    &h1, &h2, &h3, &h4, &p1, &p2) != 6) {
        return 0;
    }
    // The port arrives as two bytes, high one first: 19 and 137 give 19 * 256 + 137 = 5001.
    return static_cast<std::uint16_t>(p1 * 256 + p2);
}

void PumpPending() {
    // Handling one event may post another, hence several rounds.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
    }
}

LoopbackClient::LoopbackClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The listener's backlog completes the handshake without the server's event loop.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        throw std::runtime_error("cannot connect to the test server");
    }
}

LoopbackClient::~LoopbackClient() {
    Close();
}

void LoopbackClient::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second Close, as from the destructor, do nothing.
        fd_ = -1;
    }
}

void LoopbackClient::Abort() {
    // Lingering for zero seconds makes close reset the connection instead of ending it in order.
    linger reset{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    Close();
}

void LoopbackClient::Send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            throw std::runtime_error("send failed on the test connection");
        }
        // The server's receive buffer is full: let it read.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// True means the connection is still open, even if nothing was read.
bool LoopbackClient::FillBuffer() {
    if (closed_) {
        return false;
    }
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        closed_ = true;
        return false;
    }
    return true;
}

std::string LoopbackClient::ReadLine() {
    PumpUntil([&] {
        // One read may bring several lines, so the buffer is searched before the socket.
        if (pending_.find("\r\n") != std::string::npos) {
            return true;
        }
        const bool open = FillBuffer();
        return !open || pending_.find("\r\n") != std::string::npos;
    });
    const std::size_t eol = pending_.find("\r\n");
    // Reached on timeout or when the peer closed in mid-line.
    if (eol == std::string::npos) {
        throw std::runtime_error("no reply line; received so far: '" + pending_ + "'");
    }
    std::string line = pending_.substr(0, eol);
    pending_.erase(0, eol + 2);
    return line;
}

bool LoopbackClient::WaitClosed() {
    return PumpUntil([&] {
        FillBuffer();
        return closed_;
    });
}

}  // namespace halvik::test
