// Whole control sessions against the served site: the input is what a client sends on one
// connection, byte for byte, up to its 32nd line feed (longer sessions add little but time, as
// every line costs a reply and a read of users.ini). The session runs in memory: the harness
// opens it on a TMemoryChannel, feeds it that, closes the client's end and waits until the server
// has let go of the session, so the bytes pass through the session's line assembly, the dispatch,
// the command handlers and the account policy as a real client's do, without a socket or a turn
// of the event loop per input. Data connections go nowhere: outgoing ones are refused
// (loopback_only.cpp) and nobody connects to a passive port.
//
// Besides the sanitizers: every session ends once its client has closed its side (one that does
// not hangs, which libFuzzer's -timeout reports), and the replies parse as RFC 959 replies: a line
// outside a multi-line reply starts with a three-digit code and a blank or a dash, and a line
// inside one (an MLST fact line, say) never starts with a code and a blank unless it ends that
// reply, so no client text can pass for a reply.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include "engine/memory_channel.h"
#include "engine/owner_relay.h"
#include "finding.h"
#include "site.h"

namespace {

using namespace halvik;
using namespace halvik::fuzz;

// Counts sessions as the server sees them end; set once in front of the policy, which still
// decides everything.
struct TProbe {
    int releases = 0;
};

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
    site.Listen();
    const int releasesBefore = probe.releases;
    auto channel = std::make_unique<TMemoryChannel>();
    TMemoryChannel& client = *channel;
    std::string replies;
    // The channel goes with the session, which the server frees at its release: everything is
    // read from it before then.
    if (site.Server().OpenSession(std::move(channel)) != nullptr) {
        client.Feed(input);
        client.EndInput();
        replies = client.TakeOutput();
    }
    // The release runs from posted messages; whatever else the session left (a data connection
    // being given up, say) runs from the loop.
    QCoreApplication::sendPostedEvents();
    while (probe.releases == releasesBefore) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Put back before the input ends rather than when the next begins: what a session made is
    // then freed within its own run, and libFuzzer, which runs an input again whenever it ends
    // with more allocations than it freed, to look for a leak, need not.
    site.Restore();
    if (ShowReplies()) {
        std::fwrite(replies.data(), 1, replies.size(), stderr);
    }
    CheckReplies(replies, input);
    return 0;
}
