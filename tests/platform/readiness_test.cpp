#include "platform/readiness.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_client.h"

namespace halvik {
namespace {

using test::PumpPending;
using test::PumpUntil;

// A connected pair of local stream sockets; closed with the fixture.
struct Pair {
    int mine = -1;
    int peer = -1;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            mine = fds[0];
            peer = fds[1];
        }
    }
    ~Pair() {
        for (int fd : {mine, peer}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    void MakeReadable() const { ASSERT_EQ(::write(peer, "x", 1), 1); }
};

bool HasBytes(int fd) {
    char probe = 0;
    return ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

TEST(ReadinessTest, ReportsWhileTheConditionHoldsAndOnlyWhenWatched) {
    Pair pair;
    int readable = 0;
    int writable = 0;
    TReadinessWatch watch([&] { ++readable; }, [&] { ++writable; });
    watch.SetHandle(pair.mine);
    pair.MakeReadable();
    PumpPending();
    EXPECT_EQ(readable, 0) << "reported a direction nobody watches";

    watch.WatchRead(true);
    ASSERT_TRUE(PumpUntil([&] { return readable >= 2; })) << "level-triggered: comes again";
    watch.WatchRead(false);
    const int seen = readable;
    ::close(pair.peer);  // a hang-up must not wake a handle watched in neither direction
    pair.peer = -1;
    PumpPending();
    EXPECT_EQ(readable, seen);

    watch.WatchWrite(true);
    ASSERT_TRUE(PumpUntil([&] { return writable >= 1; }));
    watch.SetHandle(-1);
}

// Several handles are ready in one turn; what one callback does to another watch (destroy it,
// point it at another handle) must hold for the rest of that turn.
TEST(ReadinessTest, ACallbackMayDestroyOrRepointOtherWatchesOfTheSameTurn) {
    constexpr std::size_t kWatches = 8;
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<std::unique_ptr<Pair>> idle;  // never readable
    std::vector<std::unique_ptr<TReadinessWatch>> watches(kWatches);
    std::vector<int> handleOf(kWatches);
    int calls = 0;
    int spurious = 0;
    for (std::size_t i = 0; i < kWatches; ++i) {
        pairs.push_back(std::make_unique<Pair>());
        idle.push_back(std::make_unique<Pair>());
        handleOf[i] = pairs[i]->mine;
        watches[i] = std::make_unique<TReadinessWatch>(
            [&, i] {
                ++calls;
                if (!HasBytes(handleOf[i])) {
                    ++spurious;
                }
                watches[i]->WatchRead(false);
                // Even watches destroy their neighbour, odd ones point it at an idle handle.
                const std::size_t next = (i + 1) % kWatches;
                if (watches[next] && i % 2 == 0) {
                    watches[next].reset();
                } else if (watches[next]) {
                    handleOf[next] = idle[next]->mine;
                    watches[next]->SetHandle(handleOf[next]);
                    watches[next]->WatchRead(true);
                }
            },
            [] {});
        watches[i]->SetHandle(handleOf[i]);
        watches[i]->WatchRead(true);
        pairs[i]->MakeReadable();
    }
    PumpPending();
    EXPECT_GE(calls, 1);
    EXPECT_EQ(spurious, 0) << "a report reached a handle that was not ready";
    for (auto& w : watches) {
        if (w) {
            w->SetHandle(-1);
        }
    }
}

// A report of writability without the kernel comes once, from the loop (never inside the
// call), also when asked for twice; never for a handle the watch no longer has, nor after the
// kernel's own report has served for it.
TEST(ReadinessTest, WritableSoonComesOnceFromTheLoop) {
    Pair pair;
    Pair other;
    int writable = 0;
    TReadinessWatch* self = nullptr;
    TReadinessWatch watch([] {},
                          [&] {
                              ++writable;
                              self->WatchWrite(false);  // as a sender does once all is out
                          });
    self = &watch;
    watch.SetHandle(pair.mine);

    watch.ReportWritableSoon();
    watch.ReportWritableSoon();
    EXPECT_EQ(writable, 0) << "reported inside the call";
    PumpPending();
    EXPECT_EQ(writable, 1);
    PumpPending();
    EXPECT_EQ(writable, 1) << "reported more than once";

    watch.ReportWritableSoon();
    watch.SetHandle(other.mine);
    PumpPending();
    EXPECT_EQ(writable, 1) << "reported for a handle the watch no longer has";

    watch.ReportWritableSoon();
    watch.WatchWrite(true);  // a socket pair is writable: the kernel reports it this turn
    PumpPending();
    EXPECT_EQ(writable, 2) << "the kernel's report and the one due both came";

    auto gone = std::make_unique<TReadinessWatch>([] {}, [&] { ++writable; });
    gone->SetHandle(pair.peer);
    gone->ReportWritableSoon();
    gone.reset();
    PumpPending();
    EXPECT_EQ(writable, 2) << "reported to a watch that is gone";
}

}  // namespace
}  // namespace halvik
