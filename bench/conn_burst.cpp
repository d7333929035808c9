// Connection burst for the benchmarks: opens N control connections to host:port at once (and,
// with USER and PASS, logs each in), then measures, while all N are held open:
//   fresh   seconds from the start of the burst until one more client, connected right after
//           the burst was issued, has its banner;
//   burst   seconds until every one of the N has its banner (and its 230 when logging in);
//   noop    round trip of NOOP on one more session for 2.5 s (so that work a server does once a
//           second, such as an idle check over every session, is met): median, 99th
//           percentile and longest, in microseconds.
// Prints "n=<N> burst=<s> fresh=<s> noop_p50_us=<x> noop_p99_us=<x> noop_max_us=<x>
// failures=<n> retries=<n>" and "held", then keeps the sessions open until standard input ends, so
// the caller can read the server's memory with every session in place.
//
// A server whose accept queue overflows can lose a connection that the client already counts as
// open (a SYN cookie whose ACK finds the queue full is dropped, and nothing is retransmitted);
// since an FTP client waits for the server to speak first, it would wait forever. Every
// connection that has no banner yet keeps TCP keep-alive on, so such a lost connection is reset
// by the server's kernel within seconds and opened again, as a real client would after its
// timeout; "retries" counts those. Keep-alive goes off once the banner arrives, so held sessions
// cost no probes.
// Usage: conn_burst HOST PORT N [USER PASS]   (a "%d" in USER becomes the session's index, 0 to
// N-1, so each session can log in as an account of its own)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Stage { Banner, User, Pass, Done, Failed };

struct Session {
    int fd = -1;
    Stage stage = Stage::Banner;
    int retries = 0;
    std::string pending;
};

constexpr int kKeepAliveIdleSeconds = 2;
constexpr int kKeepAliveIntervalSeconds = 1;
constexpr int kKeepAliveProbes = 2;
constexpr int kMaxRetriesPerSession = 20;
constexpr int kNoProgressMs = 60000;

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int OpenConnection(const sockaddr_in& addr, bool blocking) {
    const int fd =
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) {
        std::perror("socket");
        std::exit(2);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds,
                 sizeof kKeepAliveIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
                 sizeof kKeepAliveIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
        std::perror("connect");
        std::exit(2);
    }
    return fd;
}

void StopKeepAlive(int fd) {
    const int zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &zero, sizeof zero);
}

// The last line of a complete reply ("ddd text"), taken out of pending; empty when incomplete.
std::string TakeReply(std::string& pending) {
    std::size_t start = 0;
    for (std::size_t eol; (eol = pending.find("\r\n", start)) != std::string::npos;
         start = eol + 2) {
        if (eol - start >= 4 && pending[start + 3] == ' ') {
            std::string line = pending.substr(start, eol - start);
            pending.erase(0, eol + 2);
            return line;
        }
    }
    return {};
}

std::string BlockingReply(int fd) {
    std::string pending;
    char buf[4096];
    for (;;) {
        std::string reply = TakeReply(pending);
        if (!reply.empty()) {
            return reply;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return {};
        }
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

// A blocking connection's banner, reconnecting while the server resets lost connections.
bool FreshBanner(const sockaddr_in& addr, int& fd, int& retries) {
    for (int attempt = 0; attempt <= kMaxRetriesPerSession; ++attempt) {
        if (attempt > 0) {
            ::close(fd);
            fd = OpenConnection(addr, true);
            ++retries;
        }
        const std::string banner = BlockingReply(fd);
        if (!banner.empty()) {
            StopKeepAlive(fd);
            return banner.rfind("220", 0) == 0;
        }
    }
    return false;
}

std::string UserOf(const std::string& pattern, std::size_t index) {
    std::string user = pattern;
    if (const std::size_t at = user.find("%d"); at != std::string::npos) {
        user.replace(at, 2, std::to_string(index));
    }
    return user;
}

void SendText(int fd, const std::string& text) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: %s HOST PORT N [USER PASS]\n", argv[0]);
        return 2;
    }
    RaiseOpenFileLimit();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    ::inet_pton(AF_INET, argv[1], &addr.sin_addr);
    const int count = std::atoi(argv[3]);
    const bool logIn = argc == 6;
    const std::string user = logIn ? argv[4] : "";
    const std::string pass = logIn ? argv[5] : "";

    const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Session> sessions(static_cast<std::size_t>(count));
    const auto open = [&](std::size_t i) {
        sessions[i].fd = OpenConnection(addr, false);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, sessions[i].fd, &ev);
    };
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        open(i);
    }
    // One more client right behind the burst: how long a newcomer waits while it is taken.
    int retries = 0;
    int fresh = OpenConnection(addr, true);
    const bool freshOk = FreshBanner(addr, fresh, retries);
    const double freshSeconds = Seconds(start, Clock::now());

    int done = 0;
    int failures = freshOk ? 0 : 1;
    std::vector<epoll_event> events(1024);
    char buf[4096];
    while (done + failures < count + (freshOk ? 0 : 1)) {
        const int n =
            ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), kNoProgressMs);
        if (n <= 0) {
            std::fprintf(stderr, "no progress for %d s\n", kNoProgressMs / 1000);
            break;
        }
        for (int k = 0; k < n; ++k) {
            const std::size_t index = events[static_cast<std::size_t>(k)].data.u64;
            Session& s = sessions[index];
            const ssize_t got = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got < 0 && (errno == ECONNRESET || errno == ETIMEDOUT) &&
                s.stage == Stage::Banner && s.retries < kMaxRetriesPerSession) {
                ::close(s.fd);
                s.pending.clear();
                ++s.retries;
                ++retries;
                open(index);
                continue;
            }
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    if (s.stage != Stage::Done && s.stage != Stage::Failed) {
                        s.stage = Stage::Failed;
                        ++failures;
                    }
                    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, s.fd, nullptr);
                }
                continue;
            }
            s.pending.append(buf, static_cast<std::size_t>(got));
            for (std::string reply; !(reply = TakeReply(s.pending)).empty();) {
                const Stage before = s.stage;
                if (before == Stage::Banner && reply.rfind("220", 0) == 0) {
                    StopKeepAlive(s.fd);
                    if (logIn) {
                        SendText(s.fd, "USER " + UserOf(user, index) + "\r\n");
                        s.stage = Stage::User;
                    } else {
                        s.stage = Stage::Done;
                    }
                } else if (before == Stage::User && reply.rfind("331", 0) == 0) {
                    SendText(s.fd, "PASS " + pass + "\r\n");
                    s.stage = Stage::Pass;
                } else if (before == Stage::Pass && reply.rfind("230", 0) == 0) {
                    s.stage = Stage::Done;
                } else if (before != Stage::Done && before != Stage::Failed) {
                    s.stage = Stage::Failed;
                }
                if (s.stage == Stage::Done && before != Stage::Done) {
                    ++done;
                } else if (s.stage == Stage::Failed && before != Stage::Failed) {
                    ++failures;
                }
            }
        }
    }
    const double burstSeconds = Seconds(start, Clock::now());

    // NOOP round trips on one more session, with every other session held.
    int probe = OpenConnection(addr, true);
    std::vector<double> trips;
    if (FreshBanner(addr, probe, retries)) {
        constexpr double kNoopSeconds = 2.5;
        const Clock::time_point from = Clock::now();
        while (Seconds(from, Clock::now()) < kNoopSeconds) {
            const Clock::time_point t = Clock::now();
            SendText(probe, "NOOP\r\n");
            if (BlockingReply(probe).empty()) {
                break;
            }
            trips.push_back(Seconds(t, Clock::now()) * 1e6);
        }
    }
    std::sort(trips.begin(), trips.end());
    const auto at = [&](double q) {
        return trips.empty() ? 0.0 : trips[static_cast<std::size_t>(q * (trips.size() - 1))];
    };
    std::printf(
        "n=%d burst=%.3f fresh=%.3f noop_p50_us=%.1f noop_p99_us=%.1f noop_max_us=%.1f "
        "failures=%d retries=%d\n",
        count, burstSeconds, freshSeconds, at(0.5), at(0.99), at(1.0), failures, retries);
    std::printf("held\n");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    for (const Session& s : sessions) {
        ::close(s.fd);
    }
    ::close(fresh);
    ::close(probe);
    ::close(epollFd);
    return failures == 0 ? 0 : 1;
}
