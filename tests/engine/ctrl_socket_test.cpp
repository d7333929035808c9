#include "engine/ctrl_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/memory_channel.h"
#include "engine/socket_channel.h"
#include "loopback_client.h"
#include "socket_pair.h"

namespace halvik {
namespace {

using test::PumpUntil;

// A session on a connection in memory; the test is the client and the session's listener,
// which writes down each line it is handed and "|" at the end of each arrival.
class LineAssemblyTest : public ::testing::Test, public TSessionListener {
protected:
    LineAssemblyTest() {
        auto channel = std::make_unique<TMemoryChannel>();
        channel_ = channel.get();
        session_ = std::make_unique<TFtpCtrlSocket>(std::move(channel));
        session_->SetListener(*this);
    }
    ~LineAssemblyTest() override { session_.reset(); }  // before what its listener writes to

    void OnCommand(TFtpCtrlSocket&, char* buf, int len) override {
        EXPECT_EQ(buf[len], '\0');
        lines_.emplace_back(buf, static_cast<std::size_t>(len));
        if (refuseLines_) {
            throw std::runtime_error("refused");
        }
    }
    void OnLinesHandled(TFtpCtrlSocket&) override {
        if (markArrivals_) {
            lines_.emplace_back("|");
        }
    }
    void OnClosed(TFtpCtrlSocket&) override { closedAfter_.push_back(lines_); }

    void Feed(const std::string& bytes) {
        channel_->Feed(bytes);
        // The session has to take the bytes during the Feed call itself; the tests look at lines_
        // right afterwards without pumping an event loop.
        EXPECT_EQ(channel_->Unread(), 0u);
    }

    TMemoryChannel* channel_ = nullptr;
    std::unique_ptr<TFtpCtrlSocket> session_;
    std::vector<std::string> lines_;
    bool markArrivals_ = false;
    bool refuseLines_ = false;
    std::vector<std::vector<std::string>> closedAfter_;  // the lines at each close
};

// The cases of line assembly itself are line_assembler_test's; these check that the session
// feeds it from its connection and counts what it hands over.
TEST_F(LineAssemblyTest, EverySplitOfAMultiLineInputGivesTheSameLines) {
    const std::string input = "USER anne\r\nPASS se\xffret\r\n\r\nCWD /a b/\nNOOP\r\r\nQUIT\r\n";
    // An empty line is still delivered, a bare LF ends a line, and of the two CRs after the last
    // NOOP just the one before the LF is removed.
    const std::vector<std::string> expected = {"USER anne", "PASS se\xffret", "",
                                               "CWD /a b/", "NOOP\r",         "QUIT"};
    // Runs up to and including size(), so either half may be empty. A cut of 10 falls between the
    // CR and LF of the first line, which must not yield an extra empty line.
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        lines_.clear();
        Feed(input.substr(0, cut));
        Feed(input.substr(cut));
        EXPECT_EQ(lines_, expected) << "split at " << cut;
        EXPECT_EQ(session_->RecvCount(), 0);
    }
}

TEST_F(LineAssemblyTest, CountsLinesAndStampsActivity) {
    Feed("A\r\nB\r\nC");
    EXPECT_EQ(session_->Connection().LineCount, 2);
    EXPECT_GT(session_->Connection().LastActivity, 0.0);
    // The C has no line end yet, so it stays in the buffer as one held byte and is not counted as
    // a line.
    EXPECT_EQ(session_->RecvCount(), 1);
}

// The owner reads its files once for the lines of one arrival, so the end of every arrival must
// be told, also when a command throws or a line is still incomplete.
TEST_F(LineAssemblyTest, EveryArrivalEndsWithOneLinesHandled) {
    markArrivals_ = true;
    Feed("A\r\nB\r\nC");
    Feed("\r\n");
    Feed("D");
    EXPECT_EQ(lines_, (std::vector<std::string>{"A", "B", "|", "C", "|", "|"}));

    lines_.clear();
    refuseLines_ = true;
    EXPECT_THROW(Feed("\r\nE\r\n"), std::runtime_error);
    EXPECT_EQ(lines_, (std::vector<std::string>{"D", "|"}));
}

TEST_F(LineAssemblyTest, BufferSizeCannotChangeWhileBytesAreHeld) {
    Feed("partial");
    try {
        session_->SetRcvSize(4096);
        FAIL() << "resized a buffer that holds bytes";
    } catch (const EFtpCtrlSocketException& e) {
        EXPECT_STREQ(e.what(), "Data in buffer, can't change size");
    }
    // The LF completes the held line and empties the buffer, after which the same resize is
    // accepted.
    Feed("\n");
    session_->SetRcvSize(4096);
    EXPECT_EQ(session_->RcvSize(), 4096);
}

// The client's close reaches the session once it has read every line sent before it.
TEST_F(LineAssemblyTest, TheClientsCloseComesAfterItsLines) {
    channel_->Feed("QUIT\r\n");
    channel_->EndInput();
    EXPECT_EQ(closedAfter_, (std::vector<std::vector<std::string>>{{"QUIT"}}));
    EXPECT_EQ(session_->State(), ssClosed);
}

TEST(CtrlSocketTest, BannerGoesFirstOnTheSocketAndPeerAddressOutlivesTheConnection) {
    auto [server, client] = test::TcpPair();
    TFtpCtrlSocket session(std::make_unique<TSocketChannel>(server, "ClientSocket"));
    EXPECT_EQ(session.Connection().PeerAddress, "127.0.0.1");
    session.StartConnection("220 hello");
    EXPECT_EQ(session.Login().State, ftpcWaitingUserCode);
    // Sending the banner counts neither as a received line nor as activity of the client.
    EXPECT_EQ(session.Connection().LineCount, 0);
    EXPECT_EQ(session.Connection().LastActivity, 0.0);
    char buf[64] = {};
    // MSG_PEEK leaves the bytes queued, so the recv below gets the banner in one piece: 9
    // characters plus CR and LF make 11.
    ASSERT_TRUE(
        PumpUntil([&] { return ::recv(client, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT) >= 11; }));
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(::recv(client, buf, sizeof buf, 0))),
              "220 hello\r\n");
    session.Close();
    EXPECT_EQ(session.PeerAddr(), "127.0.0.1");
    ::close(client);
}

TEST(CtrlSocketTest, ConstructorDefaults) {
    TFtpCtrlSocket session(std::make_unique<TMemoryChannel>("10.0.0.9"));
    EXPECT_EQ(session.Login().State, ftpcInvalid);
    EXPECT_EQ(session.Login().HomePath, "C:\\TEMP\\");
    EXPECT_EQ(session.Login().CurrentDirectory, session.Login().HomePath);
    EXPECT_EQ(session.RcvSize(), 2048);
    EXPECT_EQ(session.Transfer().DataSocket->Name, "DataSocket");
    EXPECT_EQ(session.PeerAddr(), "10.0.0.9");
    // Until a PORT command says otherwise, active data connections are aimed at the peer of the
    // control connection.
    EXPECT_EQ(session.Transfer().ActiveAddress, "10.0.0.9");
}

// A stream that tells when it is freed.
class WatchedStream : public TMemoryStream {
public:
    explicit WatchedStream(bool& freed) : freed_(freed) {}
    ~WatchedStream() override { freed_ = true; }

private:
    // Refers to a flag of the test, which must outlive the stream because the destructor writes to
    // it.
    bool& freed_;
};

struct StreamLifeCase {
    TStreamLife attached;
    TStreamLife dropped;  // the life DropTransferStream is asked to free
    bool freed;
};

// The engine drops DataConnection streams when a data connection closes, the owner drops its
// own listing: neither may free the other's stream.
TEST(CtrlSocketTest, DroppingByLifeFreesOnlyAStreamOfThatLife) {
    const StreamLifeCase cases[] = {
        {TStreamLife::DataConnection, TStreamLife::DataConnection, true},
        {TStreamLife::DataConnection, TStreamLife::UntilNextTransfer, false},
        {TStreamLife::UntilNextTransfer, TStreamLife::DataConnection, false},
        {TStreamLife::UntilNextTransfer, TStreamLife::UntilNextTransfer, true},
    };
    for (const StreamLifeCase& c : cases) {
        // Declared before transfer and so destroyed after it: a stream that DropStream leaves
        // alone may still set the flag when transfer goes.
        bool freed = false;
        TSessionTransfer transfer;
        auto stream = std::make_unique<WatchedStream>(freed);
        // Taken before the move empties the unique_ptr; it is compared as an address and never
        // dereferenced.
        const TStream* attached = stream.get();
        transfer.SetStream(std::move(stream), c.attached);
        transfer.DropStream(c.dropped);
        EXPECT_EQ(freed, c.freed) << static_cast<int>(c.attached) << " / "
                                  << static_cast<int>(c.dropped);
        EXPECT_EQ(transfer.Stream(), c.freed ? nullptr : attached);
    }
}

TEST(CtrlSocketTest, AStreamGoesWhenAnotherTakesItsPlaceOrWithTheSession) {
    bool first = false;
    bool second = false;
    {
        // The inner block ends the session while both flags are still there to be read.
        TFtpCtrlSocket session(std::make_unique<TMemoryChannel>());
        session.SupplyListing(std::make_unique<WatchedStream>(first));
        session.SupplyListing(std::make_unique<WatchedStream>(second));
        EXPECT_TRUE(first);
        EXPECT_FALSE(second);
    }
    EXPECT_TRUE(second);
}

}  // namespace
}  // namespace halvik
