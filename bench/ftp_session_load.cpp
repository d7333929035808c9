// Load generator for the benchmarks: N threads, each running whole FTP sessions back to back
// (connect, banner, NOOP, QUIT, close) against host:port until the total is reached.
// Prints "sessions=<n> seconds=<s> rate=<sessions per second> failures=<n>".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads one complete reply (the last line of a multi-line reply starts "ddd "); false on EOF.
bool ReadReply(int fd, std::string& pending, std::string& reply) {
    for (;;) {
        std::size_t start = 0;
        for (std::size_t eol; (eol = pending.find("\r\n", start)) != std::string::npos;
             start = eol + 2) {
            const std::string line = pending.substr(start, eol - start);
            if (line.size() >= 4 && line[3] == ' ') {
                reply = line;
                pending.erase(0, eol + 2);
                return true;
            }
        }
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return false;
        }
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

// Sends a command and reads its reply; expected is the reply's first digit, or 0 for any reply
// (a server may refuse NOOP before a log-in; the round trip is what is measured).
bool Exchange(int fd, std::string& pending, const char* command, char expected) {
    const std::size_t len = std::char_traits<char>::length(command);
    if (::send(fd, command, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) {
        return false;
    }
    std::string reply;
    return ReadReply(fd, pending, reply) && (expected == 0 || reply[0] == expected);
}

bool OneSession(const sockaddr_in& server) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
    std::string pending;
    std::string reply;
    ok = ok && ReadReply(fd, pending, reply) && reply[0] == '2';
    ok = ok && Exchange(fd, pending, "NOOP\r\n", 0);
    ok = ok && Exchange(fd, pending, "QUIT\r\n", '2');
    char buf[256];
    while (ok && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HOST PORT SESSIONS PARALLEL\n", argv[0]);
        return 2;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &server.sin_addr) != 1) {
        std::fprintf(stderr, "bad address %s\n", argv[1]);
        return 2;
    }
    const int total = std::atoi(argv[3]);
    const int parallel = std::atoi(argv[4]);
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < parallel; ++t) {
        workers.emplace_back([&] {
            while (next.fetch_add(1) < total) {
                if (!OneSession(server)) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sessions=%d seconds=%.3f rate=%.1f failures=%d\n", total, seconds,
                total / seconds, failures.load());
    return failures.load() == 0 ? 0 : 1;
}
