// How the engine takes a session's command lines in turn: a failed log-in's reply comes late and
// holds the lines after it, a connection gets MaxLoginAttempts failures, and a session that
// pipelines many lines shares the loop with the others.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ftp_server.h"
#include "engine/memory_channel.h"
#include "loopback_client.h"
#include "scripted_owner.h"

namespace halvik {
namespace {

using test::LoopbackClient;
using test::PumpUntil;
using test::TScriptedOwner;

constexpr std::string_view kWelcome = "220 test ready\r\n";

// anne/pw logs in; every other log-in fails.
class SessionTurnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Addr = "127.0.0.1";
        server_.Port = "0";
        server_.Banner = "220 test ready";
        owner_.OnAuthenticate = [](TFtpCtrlSocket& client, const TFtpString& user,
                                   const TFtpString& pass, bool& ok) {
            ok = user == "anne" && pass == "pw";
            if (ok) {
                client.SetHome("C:\\");
            }
        };
        server_.Start();
    }

    std::unique_ptr<LoopbackClient> Connect() {
        auto client = std::make_unique<LoopbackClient>(server_.ListeningPort());
        EXPECT_EQ(client->ReadLine(), "220 test ready");
        return client;
    }
    // The session of the client connected last.
    TFtpCtrlSocket& Newest() { return *server_.ClientAt(server_.ClientCount() - 1); }

    TFtpServer server_;
    TScriptedOwner owner_{server_};
};

std::string Repeat(std::string_view text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// Ten wrong pairs and then the right one, in one write: each pair is answered before the next
// is read, and the connection ends after MaxLoginAttempts failures, whatever followed them.
TEST_F(SessionTurnsTest, PipelinedLogInsGetMaxLoginAttemptsTries) {
    const std::string wrong = "331 Password required for x.\r\n530 Login incorrect.\r\n";
    const std::string rest =
        "331 Password required for anne.\r\n230 User anne logged in.\r\n200 NOOP Command okay.\r\n";
    const struct {
        int maxAttempts;
        std::string replies;
        bool closed;
    } cases[] = {
        {3, Repeat(wrong, 3), true},           {1, wrong, true},
        {0, Repeat(wrong, 10) + rest, false},   // no limit
        {-1, Repeat(wrong, 10) + rest, false},  // no limit
        {11, Repeat(wrong, 10) + rest, false},
    };
    for (const auto& c : cases) {
        server_.MaxLoginAttempts = c.maxAttempts;
        auto channel = std::make_unique<TMemoryChannel>("10.1.2.3");
        TMemoryChannel& client = *channel;
        TFtpCtrlSocket* const session = server_.OpenSession(std::move(channel));
        ASSERT_NE(session, nullptr);
        client.Feed(Repeat("USER x\r\nPASS bad\r\n", 10) + "USER anne\r\nPASS pw\r\nNOOP\r\n");
        EXPECT_EQ(client.TakeOutput(), std::string(kWelcome) + c.replies) << c.maxAttempts;
        // The channel goes with the session, which is released once it has closed.
        if (c.closed) {
            EXPECT_TRUE(PumpUntil([&] { return server_.ClientCount() == 0; })) << c.maxAttempts;
            continue;
        }
        test::PumpPending();
        EXPECT_EQ(client.State(), ssConnected) << c.maxAttempts;
        client.Feed("QUIT\r\n");
        ASSERT_TRUE(PumpUntil([&] { return server_.ClientCount() == 0; }));
    }
}

// The late reply holds its own session's next lines, not the loop: another session is served
// meanwhile, and the lines after the PASS wait for its reply.
TEST_F(SessionTurnsTest, ALateReplyHoldsItsSessionOnly) {
    server_.FailedLoginDelayMs = 600000;  // never within the test
    auto guesser = Connect();
    TFtpCtrlSocket& guessing = Newest();
    auto other = Connect();
    guesser->Send("USER x\r\nPASS bad\r\nNOOP\r\nUSER anne\r\nPASS pw\r\n");
    EXPECT_EQ(guesser->ReadLine(), "331 Password required for x.");
    EXPECT_EQ(other->Command("NOOP"), "200 NOOP Command okay.");
    EXPECT_EQ(other->Command("USER anne"), "331 Password required for anne.");
    EXPECT_EQ(other->Command("PASS pw"), "230 User anne logged in.");
    test::PumpPending();
    EXPECT_EQ(guessing.Connection().LineCount, 2);
    EXPECT_EQ(guessing.Commands().FailedLogIns, 1);
    EXPECT_EQ(guessing.Login().State, ftpcWaitingUserCode);
}

TEST_F(SessionTurnsTest, TheLinesAfterALateReplyFollowIt) {
    server_.FailedLoginDelayMs = 1;
    auto client = Connect();
    client->Send("USER x\r\nPASS bad\r\nNOOP\r\nUSER anne\r\nPASS pw\r\nNOOP\r\n");
    for (const char* reply : {"331 Password required for x.", "530 Login incorrect.",
                              "200 NOOP Command okay.", "331 Password required for anne.",
                              "230 User anne logged in.", "200 NOOP Command okay."}) {
        EXPECT_EQ(client->ReadLine(), reply);
    }
}

// An ended session hands over none of the lines it received after the one that ended it; a
// failed log-in that ends it (as a ban its offence makes) still gets its late reply first.
TEST_F(SessionTurnsTest, AnEndedSessionTakesNoFurtherLine) {
    owner_.OnClientCommand = [this](TFtpCtrlSocket& client, TFtpString& keyword, TFtpString&,
                                    TFtpString&) {
        if (keyword == "BYE") {
            server_.EndSession(client);
        }
    };
    owner_.OnAuthenticate = [this](TFtpCtrlSocket& client, const TFtpString& user,
                                   const TFtpString&, bool& ok) {
        ok = user == "anne";
        if (user == "banned") {
            server_.EndSession(client);
        }
    };
    const struct {
        const char* lines;
        const char* replies;
    } cases[] = {
        {"NOOP\r\nBYE\r\nNOOP\r\nUSER anne\r\nPASS pw\r\n",
         "200 NOOP Command okay.\r\n500 'BYE': command not understood.\r\n"},
        {"USER banned\r\nPASS x\r\nUSER anne\r\nPASS pw\r\n",
         "331 Password required for banned.\r\n530 Login incorrect.\r\n"},
    };
    for (const auto& c : cases) {
        auto channel = std::make_unique<TMemoryChannel>("10.1.2.3");
        TMemoryChannel& client = *channel;
        ASSERT_NE(server_.OpenSession(std::move(channel)), nullptr);
        client.Feed(c.lines);
        EXPECT_EQ(client.TakeOutput(), std::string(kWelcome) + c.replies) << c.lines;
        EXPECT_TRUE(PumpUntil([&] { return server_.ClientCount() == 0; })) << c.lines;
    }
}

// A thousand commands in one write are taken a share per turn of the loop: a command another
// session sent once the first of them was read is answered before the last of them is read.
TEST_F(SessionTurnsTest, PipelinedLinesShareTheLoop) {
    auto flooder = Connect();
    flooder->Command("USER anne");
    ASSERT_EQ(flooder->Command("PASS pw"), "230 User anne logged in.");
    TFtpCtrlSocket& flooding = Newest();
    auto other = Connect();
    TFtpCtrlSocket& waiting = Newest();
    constexpr int kLines = 1000;
    int flooderLinesBeforeOther = -1;
    bool otherSent = false;
    owner_.OnClientCommand = [&](TFtpCtrlSocket& client, TFtpString&, TFtpString&, TFtpString&) {
        if (&client == &flooding && !otherSent) {
            otherSent = true;
            other->Send("NOOP\r\n");
        } else if (&client == &waiting) {
            flooderLinesBeforeOther = flooding.Connection().LineCount;
        }
    };
    const int before = flooding.Connection().LineCount;
    flooder->Send(Repeat("NOOP\r\n", kLines));
    EXPECT_EQ(other->ReadLine(), "200 NOOP Command okay.");
    for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(flooder->ReadLine(), "200 NOOP Command okay.") << i;
    }
    EXPECT_GE(flooderLinesBeforeOther - before, 1);
    EXPECT_LT(flooderLinesBeforeOther - before, kLines);
}

}  // namespace
}  // namespace halvik
