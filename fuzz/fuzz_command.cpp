// Whole control sessions against the served site: the input is what a client sends on one
// connection, byte for byte, up to its 32nd line feed (longer sessions add little but time, as
// every line costs a reply and a read of users.ini). The harness connects, writes that,
// half-closes, and reads every reply until the server has let go of the session, so the bytes pass
// through the session's line assembly, the dispatch, the command handlers and the account policy as
// a real client's do. Data connections go nowhere: outgoing ones are refused (loopback_only.cpp)
// and nobody connects to a passive port.
//
// Besides the sanitizers: every session ends once its client has closed its side and read
// everything (one that does not hangs, which libFuzzer's -timeout reports), and the replies parse
// as RFC 959 replies: a line outside a multi-line reply starts with a three-digit code and a blank
// or a dash, and a line inside one (an MLST fact line, say) never starts with a code and a blank
// unless it ends that reply, so no client text can pass for a reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include "engine/owner_relay.h"
#include "finding.h"
#include "site.h"

extern "C" int __real_connect(int fd, const sockaddr* addr, socklen_t len);

namespace {

using namespace halvik;
using namespace halvik::fuzz;

// Counts sessions as the server sees them begin and end, and notes commands that may change
// the site's folders; set once in front of the policy, which still decides everything.
struct TProbe {
    int releases = 0;
    bool treeChanged = false;
};

bool MayChangeTree(std::string_view keyword) {
    static constexpr std::string_view kChanging[] = {"DELE", "RNTO", "MKD",  "XMKD", "RMD",
                                                     "XRMD", "STOR", "APPE", "STOU"};
    return std::find(std::begin(kChanging), std::end(kChanging), keyword) != std::end(kChanging);
}

class TProbeOwner final : public TFtpServerOwnerRelay {
public:
    TProbeOwner(TFtpServerOwner& policy, TProbe& probe)
        : TFtpServerOwnerRelay(policy), probe_(probe) {}

    void OnClientDisconnect(TFtpCtrlSocket& client) override {
        TFtpServerOwnerRelay::OnClientDisconnect(client);
        ++probe_.releases;
        // The release runs from a posted message, which the event loop delivers before it
        // blocks; without a wake-up it would then wait for an event that never comes.
        QCoreApplication::eventDispatcher()->wakeUp();
    }
    void OnClientCommand(TFtpCtrlSocket& client, TFtpString& keyword, TFtpString& params,
                         TFtpString& answer) override {
        if (MayChangeTree(keyword.str())) {
            probe_.treeChanged = true;
        }
        TFtpServerOwnerRelay::OnClientCommand(client, keyword, params, answer);
    }

private:
    TProbe& probe_;
};

TProbe& Probe() {
    static TProbe probe;
    // Lives as long as the process, as the site's server does.
    static const bool installed = [] {
        TFtpServer& server = TSite::Instance().Server();
        static TProbeOwner owner(server.Owner(), probe);
        server.SetOwner(&owner);
        return true;
    }();
    (void)installed;
    return probe;
}

// The client end of one session, driven by the same event loop as the server.
class TClient {
public:
    TClient(std::uint16_t port, std::string_view input) : input_(input) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        if (fd_ < 0 ||
            __real_connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            HarnessFailure(std::string("cannot connect to the server on loopback: ") +
                           std::strerror(errno));
        }
        reader_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(reader_.get(), &QSocketNotifier::activated, [this] { Drain(); });
        writer_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
        QObject::connect(writer_.get(), &QSocketNotifier::activated, [this] { SendMore(); });
        SendMore();
    }
    // The session is over by now, so the client end closes with a reset: a graceful close would
    // leave it in TIME-WAIT for a minute, and at hundreds of sessions a second those would use
    // up the loopback's ephemeral ports wherever the kernel does not reuse them.
    ~TClient() {
        reader_.reset();
        writer_.reset();
        const linger abortive{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(fd_);
    }
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    // Reads what has arrived; replies beyond kKept bytes are read and dropped.
    void Drain() {
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                const std::size_t keep =
                    std::min(static_cast<std::size_t>(n), kKept - std::min(kKept, replies_.size()));
                replies_.append(buf, keep);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                reader_->setEnabled(false);  // the server's side is closed
            }
            return;
        }
    }

    const std::string& Replies() const { return replies_; }

private:
    static constexpr std::size_t kKept = 1 << 20;

    // Writes what the socket takes; once all is out (or the server is gone), half-closes.
    void SendMore() {
        while (sent_ < input_.size()) {
            const ssize_t n = ::send(fd_, input_.data() + sent_, input_.size() - sent_,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                return;  // the writer notifier calls again
            } else {
                break;
            }
        }
        ::shutdown(fd_, SHUT_WR);
        writer_->setEnabled(false);
    }

    std::string_view input_;
    std::size_t sent_ = 0;
    int fd_ = -1;
    std::string replies_;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<QSocketNotifier> writer_;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool StartsWithCode(std::string_view line) {
    return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
}

bool IsReplyLine(std::string_view line) {
    return StartsWithCode(line) && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

// "ddd " or "ddd" alone: what ends a reply, or a one-line reply.
bool IsLastLine(std::string_view line) {
    return StartsWithCode(line) && (line.size() == 3 || line[3] == ' ');
}

void CheckReplies(const std::string& replies, std::string_view input) {
    std::string_view openCode;  // the code of the multi-line reply being read, if any
    std::size_t from = 0;
    for (std::size_t end = replies.find("\r\n"); end != std::string::npos;
         end = replies.find("\r\n", from)) {
        const std::string_view line = std::string_view(replies).substr(from, end - from);
        from = end + 2;
        if (!openCode.empty()) {
            if (IsLastLine(line) && line.substr(0, 3) == openCode) {
                openCode = {};
            } else if (IsLastLine(line)) {
                Finding("a line inside a multi-line reply reads as the end of another reply",
                        "line: " + Escaped(line) + "\ninput: " + Escaped(input));
            }
            continue;
        }
        if (!IsReplyLine(line)) {
            Finding("a reply line does not start with a reply code",
                    "line: " + Escaped(line) + "\ninput: " + Escaped(input));
        }
        if (!IsLastLine(line)) {
            openCode = line.substr(0, 3);
        }
    }
}

// With HALVIK_FUZZ_SHOW set (when running single inputs to look into a finding), every
// session's replies go to standard error.
bool ShowReplies() {
    static const bool show = std::getenv("HALVIK_FUZZ_SHOW") != nullptr;
    return show;
}

}  // namespace

// The input up to and including its kMaxLines-th line feed.
std::string_view Session(std::string_view input) {
    constexpr int kMaxLines = 32;
    std::size_t end = 0;
    for (int line = 0; line < kMaxLines; ++line) {
        end = input.find('\n', end);
        if (end == std::string_view::npos) {
            return input;
        }
        ++end;
    }
    return input.substr(0, end);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input =
        Session(std::string_view(reinterpret_cast<const char*>(data), size));
    TSite& site = TSite::Instance();
    TProbe& probe = Probe();
    const std::uint16_t port = site.Listen();
    if (probe.treeChanged) {
        site.Restore();
        probe.treeChanged = false;
    }
    const int releasesBefore = probe.releases;
    TClient client(port, input);
    while (probe.releases == releasesBefore) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    client.Drain();
    if (ShowReplies()) {
        std::fwrite(client.Replies().data(), 1, client.Replies().size(), stderr);
    }
    CheckReplies(client.Replies(), input);
    return 0;
}
