/*
 * Exercises TAsyncSocket over real loopback connections, with a plain descriptor, a simple client
 * or a second TAsyncSocket at the other end. Handlers record what they see in counters and
 * strings, and a test pumps the event loop until these reach the expected values. Many tests then
 * pump again to show that nothing further arrives, and an assertion placed before the pumping
 * checks what a call did by itself. Fixture tests start from a connected socket, while the others
 * listen on port 0 and read the real port back. One test also lowers the process's descriptor
 * limit and fills the descriptor table, relying on destructors to undo both.
 */
#include "platform/async_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "loopback_client.h"
#include "platform/open_files.h"
#include "platform/winsock_error.h"
#include "socket_pair.h"

namespace halvik {
namespace {

using test::Pattern;
using test::PumpUntil;

// Reads from a plain socket until it is closed or want bytes have arrived.
std::string Drain(int fd, std::size_t want) {
    std::string got;
    char buf[65536];
    // The read must not block: the peer's bytes may still sit in the queue of a socket that is
    // served by this same loop, so the loop has to run between reads.
    PumpUntil([&] {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        }
        // End of stream and any error other than EAGAIN, such as a reset, also end the wait.
        // Callers therefore compare what came back with what they wanted.
        return got.size() >= want || n == 0 || (n < 0 && errno != EAGAIN);
    });
    return got;
}

// One end of a loopback pair attached to a TAsyncSocket, with its events counted.
class AttachedSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto [server, client] = test::TcpPair();
        peer_ = client;
        // The handlers are in place before the descriptor is attached, so no event can come before
        // there is something to count it.
        socket_.OnSessionClosed = [this](TCustomAsyncSocket&, std::uint16_t error) {
            ++closed_;
            closeError_ = error;
        };
        socket_.OnDataSent = [this](TCustomAsyncSocket&, std::uint16_t) { ++sent_; };
        // One receive per event is the fixture's default; tests of the receive loop set the
        // options back to 0.
        socket_.ComponentOptions = asoNoReceiveLoop;
        socket_.SetHSocket(server);
    }
    void TearDown() override {
        // Tests that close the peer themselves set it to -1, since a second close could hit an
        // unrelated descriptor that has been given the same number.
        if (peer_ >= 0) {
            ::close(peer_);
        }
    }

    // Each data-available event reads at most ten bytes into received_.
    void ReadTenBytesPerEvent() {
        socket_.OnDataAvailable = [this](TCustomAsyncSocket& s, std::uint16_t) {
            // Counts calls of the handler, including one that finds nothing to read.
            ++events_;
            char buf[10];
            const int n = s.Receive(buf, sizeof buf);
            if (n > 0) {
                received_.append(buf, static_cast<std::size_t>(n));
            }
        };
    }

    TAsyncSocket socket_;
    int events_ = 0;
    std::string received_;
    int peer_ = -1;
    int closed_ = 0;
    int sent_ = 0;
    // Starts at a value that no test expects, so a reported 0 can be told from no report at all.
    std::uint16_t closeError_ = 0xffff;
};

TEST_F(AttachedSocketTest, SendQueuesInOrderWithoutBlocking) {
    const std::string data = Pattern(8 << 20);  // far more than the kernel buffers hold
    // This makes 128 sends of 64 KiB. Each must accept its whole chunk even after the kernel
    // buffers are full, because the remainder is queued.
    for (std::size_t at = 0; at < data.size(); at += 65536) {
        EXPECT_EQ(socket_.Send(data.data() + at, 65536), 65536);
    }
    // The loop has not run since the first Send, so the queue cannot have drained and no event can
    // have been delivered.
    EXPECT_FALSE(socket_.AllSent());
    EXPECT_EQ(sent_, 0);
    const std::string got = Drain(peer_, data.size());
    ASSERT_EQ(got.size(), data.size());
    // Compared as a bool so that a mismatch does not print both 8 MiB strings.
    EXPECT_TRUE(got == data);
    ASSERT_TRUE(PumpUntil([&] { return sent_ > 0; }));
    EXPECT_TRUE(socket_.AllSent());
    // All 128 sends together give one event, when the queue runs empty; this pump would show a
    // second one.
    test::PumpPending();
    EXPECT_EQ(sent_, 1);
}

TEST_F(AttachedSocketTest, DataSentFiresEvenWhenTheBytesWentOutAtOnce) {
    EXPECT_EQ(socket_.SendStr("small"), 5);
    EXPECT_TRUE(socket_.AllSent());
    EXPECT_EQ(sent_, 0);  // never from inside Send
    // The event is still owed although nothing was queued, so code that waits for it before its
    // next step works for small output too.
    ASSERT_TRUE(PumpUntil([&] { return sent_ == 1; }));
    EXPECT_EQ(Drain(peer_, 5), "small");
}

TEST_F(AttachedSocketTest, CloseDropsQueuedOutputAndReportsOnce) {
    const std::string data = Pattern(8 << 20);
    socket_.Send(data.data(), static_cast<int>(data.size()));
    ASSERT_FALSE(socket_.AllSent());
    socket_.Close();
    EXPECT_EQ(closed_, 1);  // inside Close
    EXPECT_EQ(closeError_, 0);
    EXPECT_EQ(socket_.State(), ssClosed);
    // True because Close threw the queue away, not because the bytes reached the peer.
    EXPECT_TRUE(socket_.AllSent());
    socket_.Close();
    const std::string got = Drain(peer_, data.size());
    // The peer still gets what the kernel had already accepted, so the result is short but need
    // not be empty.
    EXPECT_LT(got.size(), data.size());
    test::PumpPending();
    EXPECT_EQ(closed_, 1);
    // Sending on a closed socket returns -1 and does not throw, unlike Accept on a closed
    // listener.
    EXPECT_EQ(socket_.Send("x", 1), -1);
}

TEST_F(AttachedSocketTest, PeerCloseIsReportedOnceFromTheLoop) {
    ::close(peer_);
    peer_ = -1;
    EXPECT_EQ(closed_, 0);
    ASSERT_TRUE(PumpUntil([&] { return closed_ == 1; }));
    EXPECT_EQ(closeError_, 0);
    test::PumpPending();
    EXPECT_EQ(closed_, 1);
}

TEST_F(AttachedSocketTest, PeerResetIsReportedAs10054) {
    // Lingering switched on with a time of zero makes close send a reset instead of an orderly end
    // of stream.
    linger reset{1, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(peer_);
    peer_ = -1;
    ASSERT_TRUE(PumpUntil([&] { return closed_ == 1; }));
    // Errors reach handlers as Winsock numbers: the system's ECONNRESET arrives as 10054.
    EXPECT_EQ(closeError_, 10054);
}

TEST_F(AttachedSocketTest, OneReceivePerEventUntilEverythingIsRead) {
    ReadTenBytesPerEvent();
    const std::string data = Pattern(100);
    ASSERT_EQ(::send(peer_, data.data(), data.size(), 0), 100);
    ASSERT_TRUE(PumpUntil([&] { return received_.size() == 100; }));
    EXPECT_EQ(received_, data);
    // A hundred bytes at ten per event: data left unread after a Receive raises the event again,
    // and no extra event follows the last byte within this wait.
    EXPECT_EQ(events_, 10);
    // Counts bytes, not calls to Receive.
    EXPECT_EQ(socket_.ReadCount(), 100);
}

// The handler is the same as in the test before, but the socket now repeats it within an event.
// The final read also fills its ten-byte buffer, so it does not show that the socket is empty, and
// a further call may find nothing.
TEST_F(AttachedSocketTest, WithoutTheOptionOneEventReadsUntilNothingIsLeft) {
    socket_.ComponentOptions = 0;
    ReadTenBytesPerEvent();
    const std::string data = Pattern(100);
    ASSERT_EQ(::send(peer_, data.data(), data.size(), 0), 100);
    ASSERT_TRUE(PumpUntil([&] { return received_.size() == 100; }));
    test::PumpPending();  // and the loop ends once the socket is drained
    EXPECT_EQ(received_, data);
    // Finding the socket empty must not be taken for the peer's close, which is tested separately
    // below.
    EXPECT_EQ(socket_.State(), ssConnected);
    ::close(peer_);
    peer_ = -1;
    ASSERT_TRUE(PumpUntil([&] { return closed_ == 1; }));
    EXPECT_EQ(closeError_, 0);
}

// A read that gets less than it asked for has emptied the socket: the event ends there rather
// than read again, so a client that answers every reply at once cannot keep the loop to itself.
TEST_F(AttachedSocketTest, WithoutTheOptionAShortReadEndsTheEvent) {
    // Ten bytes read into a 64-byte buffer make the first read a short one.
    socket_.ComponentOptions = 0;
    socket_.OnDataAvailable = [this](TCustomAsyncSocket& s, std::uint16_t) {
        ++events_;
        char buf[64];
        const int n = s.Receive(buf, sizeof buf);
        if (n > 0) {
            received_.append(buf, static_cast<std::size_t>(n));
        }
    };
    const std::string data = Pattern(10);
    ASSERT_EQ(::send(peer_, data.data(), data.size(), 0), 10);
    ASSERT_TRUE(PumpUntil([&] { return received_.size() == 10; }));
    test::PumpPending();
    EXPECT_EQ(received_, data);
    EXPECT_EQ(events_, 1);
}

TEST_F(AttachedSocketTest, UnreadDataWaitsForReceive) {
    int events = 0;
    socket_.OnDataAvailable = [&](TCustomAsyncSocket&, std::uint16_t) { ++events; };
    ASSERT_EQ(::send(peer_, "abc", 3, 0), 3);
    ASSERT_TRUE(PumpUntil([&] { return events == 1; }));
    test::PumpPending();
    EXPECT_EQ(events, 1);  // no busy loop on bytes nobody reads
    char buf[8];
    // Takes two of the three bytes. The Receive is what arms the event again, and the byte left
    // over then raises it a second time.
    EXPECT_EQ(socket_.Receive(buf, 2), 2);
    ASSERT_TRUE(PumpUntil([&] { return events == 2; }));
}

TEST_F(AttachedSocketTest, ShutdownStopsOneDirection) {
    // The argument follows Winsock, where 1 shuts down sending. The peer sees end of stream, but
    // bytes it sends are still delivered and the socket stays connected.
    socket_.Shutdown(1);
    EXPECT_EQ(Drain(peer_, 1), "");  // end of stream for the peer
    EXPECT_EQ(socket_.Send("x", 1), -1);
    std::string got;
    socket_.OnDataAvailable = [&](TCustomAsyncSocket& s, std::uint16_t) {
        char buf[16];
        const int n = s.Receive(buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        }
    };
    ASSERT_EQ(::send(peer_, "still", 5, 0), 5);
    ASSERT_TRUE(PumpUntil([&] { return got == "still"; }));
    EXPECT_EQ(socket_.State(), ssConnected);
}

TEST_F(AttachedSocketTest, OwnAndPeerAddresses) {
    EXPECT_EQ(socket_.OwnAddress(), "127.0.0.1");
    EXPECT_EQ(socket_.PeerAddr(), "127.0.0.1");
    const TSockName name = socket_.GetSockName();
    // Addr holds the octets in the order they are written, so 127 comes first.
    EXPECT_EQ(name.Addr[0], 127);
    EXPECT_EQ(name.Addr[3], 1);
    sockaddr_in peerSide{};
    socklen_t len = sizeof peerSide;
    ::getpeername(peer_, reinterpret_cast<sockaddr*>(&peerSide), &len);
    // The peer's remote address is this socket's own. The system call returns the port in network
    // order, while TSockName has it in host order.
    EXPECT_EQ(name.Port, ntohs(peerSide.sin_port));
}

TEST(AsyncSocketTest, ListenAcceptAndConnect) {
    TAsyncSocket listener;
    listener.Addr = "127.0.0.1";
    listener.Port = "0";
    std::vector<std::pair<TSocketState, TSocketState>> states;
    listener.OnChangeState = [&](TCustomAsyncSocket&, TSocketState from, TSocketState to) {
        states.emplace_back(from, to);
    };
    TAsyncSocket accepted;
    listener.OnSessionAvailable = [&](TCustomAsyncSocket& s, std::uint16_t error) {
        EXPECT_EQ(error, 0);
        accepted.SetHSocket(s.Accept());
    };
    listener.Listen();
    EXPECT_EQ(listener.State(), ssListening);

    TAsyncSocket outgoing;
    outgoing.Addr = "127.0.0.1";
    outgoing.Port = std::to_string(listener.GetSockName().Port);
    outgoing.LocalAddr = "127.0.0.1";
    outgoing.LocalPort = "ftp-data";  // port 20 when allowed, any port otherwise
    int connected = 0;
    outgoing.OnSessionConnected = [&](TCustomAsyncSocket&, std::uint16_t error) {
        EXPECT_EQ(error, 0);
        ++connected;
    };
    outgoing.Connect();
    // Waits for both sides, since the client's connect and the listener's accept are reported
    // separately and either may come first.
    ASSERT_TRUE(PumpUntil([&] { return connected == 1 && accepted.State() == ssConnected; }));
    EXPECT_EQ(outgoing.State(), ssConnected);
    try {
        outgoing.Connect();
        FAIL() << "connected a socket that is in use";
    } catch (const ESocketException& e) {
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with the operation's name.
        EXPECT_EQ(std::string(e.what()).rfind("Connect", 0), 0u) << e.what();
    }
    listener.Close();
    // The connection it accepted does not change the listener's own state, so listening and
    // closing are its two transitions.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].second, ssListening);
    EXPECT_EQ(states[1].second, ssClosed);
    EXPECT_THROW(listener.Accept(), ESocketException);
}

// The fixed local port of an active data connection may already carry a connection to the same
// client address and port (open, or waiting out TIME_WAIT after an earlier transfer); the system
// then picks the port instead of the connect failing.
TEST(AsyncSocketTest, ConnectFromABusyLocalPortFallsBackToAnyPort) {
    TAsyncSocket listener;
    listener.Addr = "127.0.0.1";
    listener.Port = "0";
    // Held by pointer so that growing the vector does not move a socket that is already attached.
    std::vector<std::unique_ptr<TAsyncSocket>> accepted;
    listener.OnSessionAvailable = [&](TCustomAsyncSocket& s, std::uint16_t) {
        accepted.push_back(std::make_unique<TAsyncSocket>());
        accepted.back()->SetHSocket(s.Accept());
    };
    listener.Listen();
    const std::uint16_t listenerPort = listener.GetSockName().Port;

    TAsyncSocket first;
    first.Addr = "127.0.0.1";
    first.Port = std::to_string(listenerPort);
    first.LocalAddr = "127.0.0.1";
    first.LocalPort = "0";
    first.Connect();
    ASSERT_TRUE(PumpUntil([&] { return first.State() == ssConnected && accepted.size() == 1; }));
    const std::uint16_t busyPort = first.GetSockName().Port;

    TAsyncSocket second;
    second.Addr = "127.0.0.1";
    second.Port = std::to_string(listenerPort);
    second.LocalAddr = "127.0.0.1";
    // Same local address and port, same remote address and port: exactly the connection that first
    // already holds, which TCP cannot have twice.
    second.LocalPort = std::to_string(busyPort);
    // A value that no connect result uses here, so the wait can tell a reported success from no
    // report yet.
    std::uint16_t result = 0xffff;
    second.OnSessionConnected = [&](TCustomAsyncSocket&, std::uint16_t error) { result = error; };
    second.Connect();
    ASSERT_TRUE(PumpUntil([&] { return result != 0xffff && accepted.size() == 2; }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(second.State(), ssConnected);
    EXPECT_NE(second.GetSockName().Port, busyPort);
}

// A held listener reports nothing; the connection waits in the backlog until reading resumes.
// A held connection reports neither bytes nor the peer's close, even without asoNoReceiveLoop.
TEST(AsyncSocketTest, HeldSocketsReportNothingUntilResumed) {
    TAsyncSocket listener;
    listener.Addr = "127.0.0.1";
    listener.Port = "0";
    int available = 0;
    TAsyncSocket accepted;
    listener.OnSessionAvailable = [&](TCustomAsyncSocket& s, std::uint16_t) {
        ++available;
        accepted.SetHSocket(s.Accept());
    };
    listener.Listen();
    listener.HoldReading();
    EXPECT_TRUE(listener.ReadingHeld());
    // The kernel completes the connection from the backlog, so the client connects although
    // nothing has been accepted.
    test::LoopbackClient client(listener.GetSockName().Port);
    test::PumpPending();
    EXPECT_EQ(available, 0);
    listener.ResumeReading();
    ASSERT_TRUE(PumpUntil([&] { return available == 1; }));

    std::string got;
    int closed = 0;
    bool held = false;
    accepted.OnDataAvailable = [&](TCustomAsyncSocket& s, std::uint16_t) {
        char buf[4];
        const int n = s.Receive(buf, sizeof buf);
        // Receive can return a negative value, which would turn into a huge length if cast
        // directly.
        got.append(buf, static_cast<std::size_t>(std::max(n, 0)));
        // Holds once only. Without the flag the handler would hold again after the resume, and the
        // close awaited below would not be reported.
        if (got.size() >= 4 && !held) {
            held = true;
            s.HoldReading();  // inside the handler: the receive loop must stop here
        }
    };
    accepted.OnSessionClosed = [&](TCustomAsyncSocket&, std::uint16_t) { ++closed; };
    // Bytes and close are both sent before the accepted socket reads, so the hold has to keep back
    // the last four bytes as well as the close.
    client.Send("abcdefgh");
    client.Close();
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 4; }));
    test::PumpPending();
    EXPECT_EQ(got, "abcd");
    EXPECT_EQ(closed, 0);
    accepted.ResumeReading();
    ASSERT_TRUE(PumpUntil([&] { return closed == 1; }));
    // The close was the condition waited for, so this shows that the remaining bytes were
    // delivered before it.
    EXPECT_EQ(got, "abcdefgh");
}

// The process's soft limit on descriptors at a given value for the life of the object.
class SoftOpenFileLimit {
public:
    explicit SoftOpenFileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        // The hard limit stays as it was, which lets the destructor raise the soft limit again
        // without special rights.
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~SoftOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // A copy would restore the limit a second time, possibly while the original still needs it
    // lowered.
    SoftOpenFileLimit(const SoftOpenFileLimit&) = delete;
    SoftOpenFileLimit& operator=(const SoftOpenFileLimit&) = delete;

private:
    rlimit saved_{};
};

// Descriptors of /dev/null that take every free number below end, as the sessions' files and
// data connections of a busy server would.
class TableFiller {
public:
    explicit TableFiller(int end) {
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            // The system hands out the lowest free number, so the first one at or above end proves
            // that all numbers below it are taken. That one is given back; the loop also stops if
            // open fails.
            if (fd >= end) {
                ::close(fd);
                break;
            }
            held_.push_back(fd);
        }
    }
    ~TableFiller() {
        for (int fd : held_) {
            ::close(fd);
        }
    }
    TableFiller(const TableFiller&) = delete;
    TableFiller& operator=(const TableFiller&) = delete;
    // Frees a number below end. At least one descriptor must still be held.
    void FreeOne() {
        ::close(held_.back());
        held_.pop_back();
    }

private:
    std::vector<int> held_;
};

// Accepts never keep a descriptor of the reserve: the accept that finds the table filled since
// the last one closes what it took; from then on the listener looks first, and connections wait
// in the backlog until a descriptor below the reserve is free.
TEST(AsyncSocketTest, AcceptsLeaveTheDescriptorReserveFree) {
    constexpr rlim_t kSoftLimit = 512;
    rlimit allowed{};
    // A soft limit cannot exceed the hard one, so the test cannot be set up on a system that
    // allows fewer descriptors.
    if (::getrlimit(RLIMIT_NOFILE, &allowed) != 0 || allowed.rlim_max < kSoftLimit) {
        GTEST_SKIP() << "the hard limit on descriptors is below " << kSoftLimit;
    }
    // Declared before the sockets and the filler, so it is destroyed after them and the old limit
    // returns last.
    SoftOpenFileLimit limit(kSoftLimit);
    TAsyncSocket listener;
    listener.Addr = "127.0.0.1";
    listener.Port = "0";
    std::vector<int> taken;
    std::vector<std::uint16_t> refusals;
    listener.OnSessionAvailable = [&](TCustomAsyncSocket& s, std::uint16_t) {
        try {
            taken.push_back(s.Accept());
        } catch (const ESocketException& e) {
            refusals.push_back(e.ErrorCode());
            s.HoldReading();  // as the engine pauses accepting
        }
    };
    listener.Listen();
    const TDescriptorReserve reserve = CurrentDescriptorReserve();
    // The reserve is the top of the table, ending at the lowered soft limit.
    ASSERT_EQ(reserve.First + reserve.Size, static_cast<int>(kSoftLimit));
    const std::uint16_t port = listener.GetSockName().Port;

    test::LoopbackClient first(port);
    ASSERT_TRUE(PumpUntil([&] { return taken.size() == 1; }));
    ASSERT_LT(taken[0], reserve.First - reserve.Size);  // far from it: no look next time
    TableFiller busy(reserve.First);

    // With every lower number taken, the test's own client sockets come out of the reserve; only
    // accepting has to leave it alone.
    test::LoopbackClient second(port);
    ASSERT_TRUE(PumpUntil([&] { return refusals.size() == 1; }));
    EXPECT_EQ(refusals[0], WSAEMFILE);
    // This connection had already been taken from the backlog when the descriptor turned out to be
    // in the reserve, so it is closed and its client notices.
    EXPECT_TRUE(second.WaitClosed());

    test::LoopbackClient third(port);
    // The handler held the listener when it refused, so each further attempt needs a resume.
    listener.ResumeReading();
    ASSERT_TRUE(PumpUntil([&] { return refusals.size() == 2; }));
    EXPECT_EQ(refusals[1], WSAEMFILE);
    // This time the refusal came before the accept: the connection is still in the backlog and can
    // be served later.
    EXPECT_TRUE(listener.ConnectionsWaiting());
    EXPECT_EQ(taken.size(), 1u);

    busy.FreeOne();
    listener.ResumeReading();
    ASSERT_TRUE(PumpUntil([&] { return taken.size() == 2; }));
    EXPECT_LT(taken[1], reserve.First);
    third.Send("x");  // the connection that waited is the one taken
    char byte = 0;
    ASSERT_TRUE(PumpUntil([&] { return ::recv(taken[1], &byte, 1, MSG_DONTWAIT) == 1; }));
    EXPECT_EQ(byte, 'x');
    // Accept hands over a bare descriptor and no socket object took these, so the test closes
    // them.
    for (int fd : taken) {
        ::close(fd);
    }
}

TEST(AsyncSocketTest, RefusedConnectionReportsTheErrorThenCloses) {
    // A port that was free a moment ago and has no listener now.
    TAsyncSocket probe;
    probe.Addr = "127.0.0.1";
    probe.Port = "0";
    probe.Listen();
    const std::string port = std::to_string(probe.GetSockName().Port);
    probe.Close();

    TAsyncSocket outgoing;
    outgoing.Addr = "127.0.0.1";
    outgoing.Port = port;
    std::vector<std::string> events;
    outgoing.OnSessionConnected = [&](TCustomAsyncSocket&, std::uint16_t e) {
        events.push_back("connected " + std::to_string(e));
    };
    outgoing.OnSessionClosed = [&](TCustomAsyncSocket&, std::uint16_t e) {
        events.push_back("closed " + std::to_string(e));
    };
    outgoing.Connect();
    EXPECT_TRUE(events.empty());  // always from the loop
    ASSERT_TRUE(PumpUntil([&] { return events.size() == 2; }));
    // A failed connect is reported through the connected event with the error, here Winsock's
    // connection refused, so a handler has to check the code. The close that follows carries 0.
    EXPECT_EQ(events[0], "connected 10061");
    EXPECT_EQ(events[1], "closed 0");
    EXPECT_EQ(outgoing.State(), ssClosed);
}

TEST(AsyncSocketTest, FailuresNameTheOperation) {
    TAsyncSocket first;
    first.Addr = "127.0.0.1";
    first.Port = "0";
    first.Listen();
    TAsyncSocket second;
    second.Addr = "127.0.0.1";
    second.Port = std::to_string(first.GetSockName().Port);
    try {
        second.Listen();
        FAIL() << "listened twice on one port";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.ErrorCode(), 10048);
        // The text is the operation, the system's message and the Winsock number, in that order.
        EXPECT_STREQ(e.what(), "Listen: Address already in use (#10048)");
    }
    // A port that is neither a number nor a known service fails as an exception and leaves the
    // socket closed.
    second.Port = "no-such-service";
    EXPECT_THROW(second.Listen(), ESocketException);
    EXPECT_EQ(second.State(), ssClosed);
}

TEST(AsyncSocketTest, LocalAddressesIncludeLoopback) {
    const auto list = LocalIPList();
    EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
}

TEST(AddressText, OneAddressHasOneText) {
    struct Case {
        const char* text;
        int family;
        const char* normal;  // "" when no address of the family
    };
    // Spellings of one address must come out identical so that they can be compared as text: the
    // long form of ::1 is shortened and hexadecimal letters go to lower case. An IPv4 part with a
    // leading zero or a missing part is refused rather than interpreted. The family must match
    // too, except that the mapped form is given as IPv6 and comes back as IPv4 text.
    const Case table[] = {
        {"10.0.0.5", 4, "10.0.0.5"},
        {"010.0.0.5", 4, ""},
        {"10.0.0", 4, ""},
        {"::1", 6, "::1"},
        {"0:0:0:0:0:0:0:1", 6, "::1"},
        {"2001:DB8::A", 6, "2001:db8::a"},
        {"::ffff:10.0.0.5", 6, "10.0.0.5"},  // a mapped IPv4 address reads as IPv4, as accepted
        {"10.0.0.5", 6, ""},
        {"::1", 4, ""},
        {"host.example", 4, ""},
    };
    for (const Case& c : table) {
        EXPECT_EQ(NormalizeAddress(c.text, c.family), c.normal) << c.text;
    }
    EXPECT_TRUE(IsIPv6Text("::1"));
    EXPECT_FALSE(IsIPv6Text("127.0.0.1"));
}

}  // namespace
}  // namespace halvik
