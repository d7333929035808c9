#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logged_in_engine.h"
#include "session_test_access.h"

namespace halvik {
namespace {

using test::LoopbackClient;
using test::PumpUntil;

// Positions count from 1, and the call moves the position behind the number and its comma. For
// "1,22,3" from 3 it reads 22, skips the comma at 5 and leaves 6; at the end of the text it stops
// one past the last character.
TEST(GetInteger, ReadsOneNumberAndItsComma) {
    struct Case {
        const char* text;
        std::size_t start;
        int value;
        // Zero can serve as the mark for an error because a real position is at least 1.
        std::size_t next;  // 0: raises "GetInteger: unexpected char"
    };
    // The two large values show the wrap: 4294967297 is 2^32 + 1 and reads as 1, while 2147483648
    // is 2^31 and reads as the lowest int, written as a difference because its positive half does
    // not fit an int.
    const Case table[] = {
        {"127,0,0,1,4,1", 1, 127, 5},
        {"1,22,3", 3, 22, 6},
        {"  12 ,3", 1, 12, 7},
        {"\t7\t", 1, 7, 4},
        {"7", 1, 7, 2},
        {"", 1, 0, 1},    // no digits read as 0
        {",5", 1, 0, 2},  // an empty number before its comma
        {"5", 3, 0, 3},   // behind the end
        {"0127", 1, 127, 5},
        {"4294967297", 1, 1, 11},  // a 32-bit accumulator without range check
        {"2147483648", 1, -2147483647 - 1, 11},
        {"12)", 1, 0, 0},
        {"1 2", 1, 0, 0},
        {"-5", 1, 0, 0},
        {"1.2", 1, 0, 0},
    };
    for (const Case& c : table) {
        std::size_t position = c.start;
        if (c.next == 0) {
            try {
                GetInteger(position, c.text);
                ADD_FAILURE() << "accepted '" << c.text << "'";
            } catch (const FtpServerException& e) {
                EXPECT_STREQ(e.what(), "GetInteger: unexpected char") << c.text;
            }
            continue;
        }
        EXPECT_EQ(GetInteger(position, c.text), c.value) << c.text;
        EXPECT_EQ(position, c.next) << c.text;
    }
}

// A listening socket of the test on 127.0.0.1; every wait pumps the server's event loop.
class TestListener {
public:
    TestListener() {
        // Non-blocking, so that Accept can poll it between rounds of the event loop.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        // The port is left at zero, which lets the system pick a free one; getsockname reads it
        // back, so several listeners can exist at once.
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~TestListener() {
        // SendAllAndClose sets conn_ back to -1, which keeps the descriptor from being closed a
        // second time here.
        if (conn_ >= 0) {
            ::close(conn_);
        }
        ::close(fd_);
    }
    // A copy would own the same descriptors and close them twice.
    TestListener(const TestListener&) = delete;
    TestListener& operator=(const TestListener&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string PortCommand() const {
        // PORT carries the port as high and low byte: 1025 becomes 4,1, since 1025 / 256 is 4 with
        // 1 left over.
        return "PORT 127,0,0,1," + std::to_string(port_ / 256) + "," + std::to_string(port_ % 256);
    }
    bool Accept() {
        return PumpUntil([this] {
            // Until the engine connects, accept4 returns -1 and the pump goes on. The new
            // descriptor replaces conn_ without closing an old one, so call this once per
            // connection.
            conn_ = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            return conn_ >= 0;
        });
    }
    // Sends everything, then closes (the end of an upload).
    bool SendAllAndClose(const std::string& data) {
        std::size_t sent = 0;
        const bool done = PumpUntil([&] {
            // May take just part of the data, or nothing when the socket buffer is full. The next
            // round continues at sent, after the engine has had a chance to read. MSG_NOSIGNAL
            // turns a connection closed by the engine into an error instead of a SIGPIPE.
            const ssize_t n = ::send(conn_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            }
            return sent == data.size();
        });
        ::close(conn_);
        conn_ = -1;
        return done;
    }
    // Everything until the server closes.
    std::string ReadAll() {
        std::string data;
        char buf[65536];
        PumpUntil([&] {
            const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
            if (n > 0) {
                data.append(buf, static_cast<std::size_t>(n));
            }
            // An orderly close reads as 0. EAGAIN just means nothing has arrived yet, while
            // another error also ends the wait, so the text returned may be a part of what was
            // sent.
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        });
        return data;
    }

private:
    int fd_ = -1;
    int conn_ = -1;
    std::uint16_t port_ = 0;
};

// Whether anything accepts connections on port 20 of 127.0.0.1.
bool SomethingListensOnPort20() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(20);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A blocking connect does no harm here: on loopback the kernel accepts or refuses it without
    // help from the engine's event loop.
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return open;
}

// The engine with an owner that allows every download.
class DataConnectionTest : public test::LoggedInEngineTest {
protected:
    void InstallOwner() override {
        // Uploads are not covered, so a test that uses STOR sets OnValidatePut itself.
        owner_.OnValidateGet = [](TFtpCtrlSocket&, TFtpString&, bool& allowed) { allowed = true; };
    }
};

TEST_F(DataConnectionTest, PortArguments) {
    struct Case {
        const char* command;
        const char* reply;
        const char* address;  // ActiveAddress and ActivePort after the command
        const char* port;
    };
    // The rows run in order on one session. A refused command must leave the target alone, so the
    // refused rows expect the 1025 set by the last accepted one. The lowest port accepted is 1024,
    // from "4" with a missing last field read as 0; 3,255 is 1023 and refused. The first field 383
    // would become 127 if cut to a byte, and 0,5000 would add up to a permitted port, yet both are
    // refused.
    const Case table[] = {
        {"PORT 127,0,0,1,4,1", "200 Port command successful.", "127.0.0.1", "1025"},
        {"PORT 127,0,0,1,4", "200 Port command successful.", "127.0.0.1", "1024"},
        {"PORT  127 , 0 ,\t0,01 , 4 , 21 ", "200 Port command successful.", "127.0.0.1", "1045"},
        {"PORT 127,0,0,1,255,255", "200 Port command successful.", "127.0.0.1", "65535"},
        {"PORT 127,0,0,1,4,1,9", "200 Port command successful.", "127.0.0.1", "1025"},
        {"PORT 127,0,0,1,4,1)", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        {"PORT 127,0,0,1,4,1 x", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        {"PORT 10,0,0,5,4,2", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        {"PORT 383,0,0,1,4,2", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        {"PORT", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        // Privileged ports of the client's host, and ports that do not exist.
        {"PORT 127,0,0,1", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        {"PORT 127,0,0,1,0,21", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        {"PORT 127,0,0,1,0,22", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        {"PORT 127,0,0,1,0,25", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        {"PORT 127,0,0,1,3,255", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        {"PORT 127,0,0,1,256,0", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        {"PORT 127,0,0,1,4294967295,0", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        // Every field is one byte, however the two port fields would add up.
        {"PORT 127,0,0,1,0,5000", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        {"PORT 127,0,0,1,3,1000", "501 Invalid PORT command.", "127.0.0.1", "1025"},
        {"PORT 127,0,0,1,4,256", "501 Invalid PORT command.", "127.0.0.1", "1025"},
    };
    for (const Case& c : table) {
        EXPECT_EQ(client_->Command(c.command), c.reply) << c.command;
        EXPECT_EQ(session_->Transfer().ActiveAddress, c.address) << c.command;
        EXPECT_EQ(session_->Transfer().ActivePort, c.port) << c.command;
        // The command is recorded as the current one even when its arguments are refused.
        EXPECT_EQ(session_->Commands().Current, ccPORT) << c.command;
    }
}

TEST_F(DataConnectionTest, ActivePortGoesBackToTheDataPortAfterEachClose) {
    testing::WriteFileText(folder_.File("f.txt"), "content");
    TestListener listener;
    ASSERT_EQ(client_->Command(listener.PortCommand()), "200 Port command successful.");
    ASSERT_EQ(client_->Command("RETR f.txt"), "150 Opening data connection for f.txt.");
    ASSERT_TRUE(listener.Accept());
    EXPECT_EQ(listener.ReadAll(), "content");
    EXPECT_EQ(client_->ReadLine(), "226 Transfer complete.");
    // The port from PORT serves one transfer, while the address stays as it was.
    EXPECT_EQ(session_->Transfer().ActivePort, "ftp-data");
    EXPECT_EQ(session_->Transfer().ActiveAddress, "127.0.0.1");
}

// With neither PORT nor PASV the data connection goes to port 20 of the client's own address.
// Nothing listens there in the test, so the transfer ends at once with the refusal (the server
// once connected to 0.0.0.0, that is to itself, and the transfer hung).
TEST_F(DataConnectionTest, WithoutPortOrPasvTheDataConnectionGoesToTheClient) {
    if (SomethingListensOnPort20()) {
        GTEST_SKIP() << "something listens on port 20";
    }
    testing::WriteFileText(folder_.File("f.txt"), "content");
    EXPECT_EQ(session_->Transfer().ActiveAddress, "127.0.0.1");
    EXPECT_EQ(session_->Transfer().ActivePort, "ftp-data");
    for (const char* command : {"RETR f.txt", "LIST"}) {
        EXPECT_EQ(client_->Command(command).substr(0, 4), "150 ") << command;
        EXPECT_EQ(client_->ReadLine(),
                  "425 Cannot RETR. Client data socket connection error: 10061")
            << command;
    }
    EXPECT_EQ(session_->Transfer().DataSocket->Addr, "127.0.0.1");
    EXPECT_EQ(client_->Command("NOOP"), "200 NOOP Command okay.");
}

TEST_F(DataConnectionTest, APortGivenDuringATransferIsKeptForTheNextOne) {
    {
        testing::WriteFileText(folder_.File("big.bin"), "");
        ASSERT_EQ(::truncate(folder_.File("big.bin").c_str(), 64 << 20), 0);
    }
    testing::WriteFileText(folder_.File("small.txt"), "small");
    TestListener first;
    TestListener second;
    ASSERT_EQ(client_->Command(first.PortCommand()), "200 Port command successful.");
    ASSERT_EQ(client_->Command("RETR big.bin"), "150 Opening data connection for big.bin.");
    ASSERT_TRUE(first.Accept());
    ASSERT_TRUE(PumpUntil([&] { return session_->Transfer().DataConnected(); }));
    ASSERT_EQ(client_->Command(second.PortCommand()), "200 Port command successful.");
    EXPECT_EQ(client_->Command("ABOR"), "426 Cannot RETR. ABORT requested by client");
    EXPECT_EQ(client_->ReadLine(), "226 ABOR command successful.");
    EXPECT_EQ(session_->Transfer().ActivePort, std::to_string(second.Port()));

    ASSERT_EQ(client_->Command("RETR small.txt"), "150 Opening data connection for small.txt.");
    ASSERT_TRUE(second.Accept());
    EXPECT_EQ(second.ReadAll(), "small");
    EXPECT_EQ(client_->ReadLine(), "226 Transfer complete.");
    EXPECT_EQ(session_->Transfer().ActivePort, "ftp-data");
}

TEST_F(DataConnectionTest, UploadChunksUseTheDataBufferAndLeaveTheLineBufferAlone) {
    owner_.OnValidatePut = [](TFtpCtrlSocket&, TFtpString&, bool& allowed) { allowed = true; };
    int largest = 0;
    std::int64_t total = 0;
    owner_.OnStorDataAvailable = [&](TFtpCtrlSocket&, TAsyncSocket&, const char*, int len,
                                     std::uint16_t) {
        largest = std::max(largest, len);
        total += len;
    };
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        // i * 7 alone repeats every 256 bytes in the low byte; i / 251 breaks that up, so lost or
        // swapped blocks show. Byte 0 is 0, but byte 256 is 1792 + 1, which leaves 1.
        data[i] = static_cast<char>(i * 7 + i / 251);
    }
    TestListener listener;
    ASSERT_EQ(client_->Command(listener.PortCommand()), "200 Port command successful.");
    ASSERT_EQ(client_->Command("STOR up.bin"), "150 Opening data connection for up.bin.");
    ASSERT_TRUE(listener.Accept());
    ASSERT_TRUE(listener.SendAllAndClose(data));
    EXPECT_EQ(client_->ReadLine(), "226 File received ok");
    EXPECT_EQ(testing::ReadFileText(folder_.File("up.bin")), data);
    EXPECT_EQ(total, static_cast<std::int64_t>(data.size()));
    EXPECT_LE(largest, TFtpCtrlSocket::kDataChunkSize);
    // The command line buffer keeps its default size although far larger chunks may pass through
    // the session.
    EXPECT_EQ(session_->RcvSize(), 2048);
}

// A session holds a data chunk only while a transfer needs it: a listing of a few lines takes a
// few lines' worth, an upload a full chunk, and the chunk goes when the connection closes (a
// thousand sessions that had listed once held a quarter of a gigabyte).
// A passive transfer whose listener has gone (given up when the process ran out of
// descriptors) fails at once instead of waiting for a connection that cannot come; passive mode
// ends with it.
TEST_F(DataConnectionTest, PassiveTransferWithoutItsListenerFailsAtOnce) {
    owner_.OnValidatePut = [](TFtpCtrlSocket&, TFtpString&, bool& allowed) { allowed = true; };
    testing::WriteFileText(folder_.File("f.txt"), "content");
    const std::string lost = "No passive connection; send PASV again";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"RETR f.txt", "425 Cannot RETR. " + lost},
        {"LIST", "451 Failed: " + lost + "."},
        {"STOR up.bin", "425 Cannot STOR. " + lost},
    };
    for (const auto& [command, reply] : cases) {
        ASSERT_NE(test::PassivePort(client_->Command("PASV")), 0);
        TSessionTestAccess::Transfer(*session_).DataSocket->Close();  // the listener is lost
        EXPECT_EQ(client_->Command(command), reply) << command;
        EXPECT_FALSE(session_->Transfer().Passive()) << command;
    }
    auto data = OpenPassive();
    EXPECT_EQ(client_->Command("RETR f.txt"), "150 Opening data connection for f.txt.");
    EXPECT_EQ(client_->ReadLine(), "226 Transfer complete.");
}

// The data time-out counts what the client leaves unmoved, not the turns a bandwidth limit makes
// a transfer wait for: a download held for its budget through many checks goes on.
TEST_F(DataConnectionTest, WaitingForTheBudgetIsNoStall) {
    testing::WriteFileText(folder_.File("f.txt"), std::string(300000, 'x'));
    server_.DataTimeOut = 2;
    server_.SetBandwidth(1024, 0);  // far less than one chunk a second
    auto data = OpenPassive();
    EXPECT_EQ(client_->Command("RETR f.txt"), "150 Opening data connection for f.txt.");
    ASSERT_TRUE(
        PumpUntil([&] { return session_->Transfer().Link() == TDataLink::WaitingForBudget; }));
    for (int second = 0; second < 5; ++second) {
        server_.CheckDataProgress();
    }
    EXPECT_FALSE(session_->Transfer().Failed()) << session_->Transfer().Status;
    server_.SetBandwidth(0, 0);  // the rest goes at once
    EXPECT_TRUE(data->WaitClosed());
    EXPECT_EQ(client_->ReadLine(), "226 Transfer complete.");
}

TEST_F(DataConnectionTest, DataChunksAreSizedToTheTransferAndGivenBackAtTheClose) {
    owner_.OnValidatePut = [](TFtpCtrlSocket&, TFtpString&, bool& allowed) { allowed = true; };
    // Shared by both blocks and never reset: the listing's small value carries over, and the
    // upload has to raise it to the full chunk size.
    int largest = 0;
    owner_.OnRetrDataSent = [&](TFtpCtrlSocket& client, TAsyncSocket&, std::uint16_t) {
        largest = std::max(largest, client.DataChunkCapacity());
    };
    owner_.OnStorDataAvailable = [&](TFtpCtrlSocket& client, TAsyncSocket&, const char*, int,
                                     std::uint16_t) {
        largest = std::max(largest, client.DataChunkCapacity());
    };
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        testing::WriteFileText(folder_.File(name), name);
    }
    {
        TestListener listener;
        ASSERT_EQ(client_->Command(listener.PortCommand()), "200 Port command successful.");
        ASSERT_EQ(client_->Command("LIST"), "150 Opening data connection for directory list.");
        ASSERT_TRUE(listener.Accept());
        const std::string listing = listener.ReadAll();
        EXPECT_EQ(client_->ReadLine(), "226 Transfer complete.");
        EXPECT_GT(largest, 0);
        // The chunk may not be larger than the whole listing of three short lines.
        EXPECT_LE(largest, static_cast<int>(listing.size()));
        // Read after the 226 reply, when the data connection has closed and the chunk must be
        // gone.
        EXPECT_EQ(session_->DataChunkCapacity(), 0);
    }
    {
        TestListener listener;
        ASSERT_EQ(client_->Command(listener.PortCommand()), "200 Port command successful.");
        ASSERT_EQ(client_->Command("STOR up.bin"), "150 Opening data connection for up.bin.");
        ASSERT_TRUE(listener.Accept());
        ASSERT_TRUE(listener.SendAllAndClose(std::string(300 * 1024, 'u')));
        EXPECT_EQ(client_->ReadLine(), "226 File received ok");
        EXPECT_EQ(largest, TFtpCtrlSocket::kDataChunkSize);
        EXPECT_EQ(session_->DataChunkCapacity(), 0);
    }
}

TEST_F(DataConnectionTest, DisconnectAllEndsARunningTransferAndFreesTheSession) {
    testing::WriteFileText(folder_.File("big.bin"), "");
    ASSERT_EQ(::truncate(folder_.File("big.bin").c_str(), 64 << 20), 0);
    std::vector<std::uint16_t> closes;
    int disconnects = 0;
    owner_.OnRetrSessionClosed = [&](TFtpCtrlSocket&, TAsyncSocket&, std::uint16_t error) {
        closes.push_back(error);
    };
    owner_.OnClientDisconnect = [&](TFtpCtrlSocket&) { ++disconnects; };
    TestListener listener;
    ASSERT_EQ(client_->Command(listener.PortCommand()), "200 Port command successful.");
    ASSERT_EQ(client_->Command("RETR big.bin"), "150 Opening data connection for big.bin.");
    ASSERT_TRUE(listener.Accept());
    // DisconnectAll has to hit a transfer that is really under way, not one still connecting.
    ASSERT_TRUE(PumpUntil([&] { return session_->Transfer().DataConnected(); }));

    server_.DisconnectAll();
    EXPECT_TRUE(client_->WaitClosed());
    // The transfer is accounted for once, as a broken one; the data connection goes with the
    // session, and the operator's disconnect raises no disconnect event.
    ASSERT_TRUE(PumpUntil([&] { return !closes.empty(); }));
    // Less than the full 64 MiB shows that the transfer was cut off.
    EXPECT_EQ(listener.ReadAll().size() < (64u << 20), true);
    // Lets events still waiting run first, so that a second close or a late disconnect event would
    // show in the checks below.
    test::PumpPending();
    EXPECT_EQ(closes, std::vector<std::uint16_t>{10057});
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(server_.ClientCount(), 0);
}

}  // namespace
}  // namespace halvik
