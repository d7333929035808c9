// Load generator for the benchmarks: N threads, each running whole FTP sessions back to back
// against host:port until the total is reached. A session is connect, banner, NOOP, QUIT, close;
// with USER and PASS it logs in instead of NOOP, and with FILE and SIZE it then downloads FILE
// over a passive connection and checks that SIZE bytes and a 226 arrived.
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

struct SessionPlan {
    std::string user;  // empty: NOOP instead of a log-in
    std::string pass;
    std::string file;  // empty: no download
    long long size = 0;
};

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
bool Exchange(int fd, std::string& pending, const std::string& command, char expected,
              std::string& reply) {
    if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(command.size())) {
        return false;
    }
    return ReadReply(fd, pending, reply) && (expected == 0 || reply[0] == expected);
}

bool Exchange(int fd, std::string& pending, const std::string& command, char expected) {
    std::string reply;
    return Exchange(fd, pending, command, expected, reply);
}

int Connect(const sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" -> the data port on the server's address.
bool PassiveAddress(const std::string& reply, sockaddr_in& address) {
    const std::size_t open = reply.find('(');
    unsigned h[4];
    unsigned p[2];
    if (open == std::string::npos || std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h[0],
                                                 &h[1], &h[2], &h[3], &p[0], &p[1]) != 6) {
        return false;
    }
    address.sin_port = htons(static_cast<std::uint16_t>(p[0] * 256 + p[1]));
    return true;
}

bool Download(int fd, std::string& pending, sockaddr_in data, const SessionPlan& plan) {
    std::string reply;
    if (!Exchange(fd, pending, "TYPE I\r\n", '2') ||
        !Exchange(fd, pending, "PASV\r\n", '2', reply) || !PassiveAddress(reply, data)) {
        return false;
    }
    const int data_fd = Connect(data);
    if (data_fd < 0) {
        return false;
    }
    bool ok = Exchange(fd, pending, "RETR " + plan.file + "\r\n", '1');
    long long received = 0;
    char buf[65536];
    for (ssize_t n; ok && (n = ::recv(data_fd, buf, sizeof buf, 0)) > 0;) {
        received += n;
    }
    ::close(data_fd);
    return ok && ReadReply(fd, pending, reply) && reply[0] == '2' && received == plan.size;
}

bool OneSession(const sockaddr_in& server, const SessionPlan& plan) {
    const int fd = Connect(server);
    if (fd < 0) {
        return false;
    }
    std::string pending;
    std::string reply;
    bool ok = ReadReply(fd, pending, reply) && reply[0] == '2';
    if (plan.user.empty()) {
        ok = ok && Exchange(fd, pending, "NOOP\r\n", 0);
    } else {
        ok = ok && Exchange(fd, pending, "USER " + plan.user + "\r\n", 0) &&
             Exchange(fd, pending, "PASS " + plan.pass + "\r\n", '2');
    }
    if (ok && !plan.file.empty()) {
        ok = Download(fd, pending, server, plan);
    }
    ok = ok && Exchange(fd, pending, "QUIT\r\n", '2');
    char buf[256];
    while (ok && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 7 && argc != 9) {
        std::fprintf(stderr, "usage: %s HOST PORT SESSIONS PARALLEL [USER PASS [FILE SIZE]]\n",
                     argv[0]);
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
    SessionPlan plan;
    if (argc >= 7) {
        plan.user = argv[5];
        plan.pass = argv[6];
    }
    if (argc == 9) {
        plan.file = argv[7];
        plan.size = std::atoll(argv[8]);
    }
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < parallel; ++t) {
        workers.emplace_back([&] {
            while (next.fetch_add(1) < total) {
                if (!OneSession(server, plan)) {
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
    std::printf("sessions=%d seconds=%.3f rate=%.1f failures=%d\n", total, seconds, total / seconds,
                failures.load());
    return failures.load() == 0 ? 0 : 1;
}
