/*
 * Drives the FTP engine's control connection from the client side and compares its replies,
 * session state and owner events with exact expectations. The fixture starts a server on loopback
 * with a scripted owner whose handlers decide log-ins and folder changes and record what they were
 * told. Tests reach it through a loopback client, a raw socket or a channel held in memory, and
 * look into the session through ClientAt. Engine and test share one thread, so whatever the engine
 * does later, such as releasing a closed session, is awaited with PumpUntil or PumpPending before
 * it is checked.
 */
#include "engine/ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "engine/memory_channel.h"
#include "loopback_client.h"
#include "scripted_owner.h"
#include "session_test_access.h"
#include "socket_pair.h"

namespace halvik {
namespace {

using test::LoopbackClient;
using test::PumpUntil;
using test::TScriptedOwner;

// An in-process owner: accepts anne/pw with home C:\FTP\U\, refuses any directory that holds
// SECRET, and records what the engine told it.
class ServerTest : public ::testing::Test {
protected:
    // Everything is set before Start, so the first connection already meets the complete owner.
    // OnStart is left unset here, which lets a test that sets it later count from zero.
    void SetUp() override {
        server_.Addr = "127.0.0.1";
        // Port 0 makes the system choose a free port, so runs side by side do not collide. The
        // chosen number is then read from ListeningPort().
        server_.Port = "0";
        server_.Banner = "220 test ready";
        server_.FailedLoginDelayMs = 0;  // late all the same: at the loop's next turn
        // The three outcomes a log-in can have: accepted, refused, or ended by an exception. The
        // user boom takes the last path, and the session answers with the exception's text, "501
        // owner failed". The home is set just for an accepted user, and later replies show it with
        // forward slashes as C:/FTP/U/.
        owner_.OnAuthenticate = [this](TFtpCtrlSocket& client, const TFtpString& user,
                                       const TFtpString& pass, bool& ok) {
            if (user == "boom") {
                throw std::runtime_error("owner failed");
            }
            ok = user == "anne" && pass == "pw";
            if (ok) {
                client.SetHome("C:\\FTP\\U\\");
            }
        };
        // The handler writes allowed just to refuse; a folder it does not touch goes through, so
        // the flag has to arrive as true.
        owner_.OnChangeDirectory = [](TFtpCtrlSocket& client, const TFtpString& dir,
                                      bool& allowed) {
            if (dir.str().find("SECRET") != std::string::npos) {
                allowed = false;
            }
            if (dir.str().find("REDIRECT") != std::string::npos) {
                // A handler may replace the new folder while the change is under way. The path has
                // no drive, so it lands on the session's own: from C:/FTP/U/ the reply reports
                // C:/moved/.
                TFtpServer::SetDirectory(client, "\\moved");
            }
        };
        owner_.OnClientConnect = [this](TFtpCtrlSocket&) { ++connects_; };
        // The peer address is copied here because the session is gone from the server's list by
        // the time a test looks at it.
        owner_.OnClientDisconnect = [this](TFtpCtrlSocket& client) {
            ++disconnects_;
            lastPeer_ = client.PeerAddr();
        };
        // Runs for known and unknown keywords alike. A non-empty answer becomes the reply, which
        // is how HIJACK, a word the engine does not know, gets 299 in place of a 500. The recorded
        // parameters are those of the latest command, so a test has to read them before it sends
        // another.
        owner_.OnClientCommand = [this](TFtpCtrlSocket&, TFtpString& keyword, TFtpString& params,
                                        TFtpString& answer) {
            lastKeyword_ = keyword.str();
            lastParams_ = params.str();
            if (keyword == "HIJACK") {
                answer = "299 taken over";
            }
        };
        server_.Start();
    }

    // Reads the banner as well as connecting, so that the next ReadLine belongs to the first
    // command. Once the banner is here the session is in the server's list, and tests may call
    // ClientAt straight away.
    std::unique_ptr<LoopbackClient> Connect() {
        auto client = std::make_unique<LoopbackClient>(server_.ListeningPort());
        EXPECT_EQ(client->ReadLine(), "220 test ready");
        return client;
    }

    // Leaves the session logged in as anne, in C:/FTP/U/, with no reply left unread.
    std::unique_ptr<LoopbackClient> LogIn() {
        auto client = Connect();
        EXPECT_EQ(client->Command("USER anne"), "331 Password required for anne.");
        EXPECT_EQ(client->Command("PASS pw"), "230 User anne logged in.");
        return client;
    }

    TFtpServer server_;
    TScriptedOwner owner_{server_};  // after the server: it goes first
    // Counts accepted connections, including one turned away by the client limit, but not one the
    // owner declines to admit.
    int connects_ = 0;
    // Counts sessions released from the loop after a close. DisconnectAll drops sessions without
    // raising it.
    int disconnects_ = 0;
    std::string lastPeer_;
    std::string lastKeyword_;
    std::string lastParams_;
};

// One command line and the exact first line expected in reply.
struct Exchange {
    std::string line;
    std::string reply;
};

TEST_F(ServerTest, DispatchesRawLines) {
    // The Telnet escape byte. Sent twice it stands for one data byte of the same value, so the
    // STRU row sends two and expects one in the reply.
    const std::string iac = "\xff";
    // The keyword ends at a character such as '-' or ';', and the rest becomes the parameters:
    // "X-Y" is reported as 'X', and "NOOP;x" runs NOOP with ";x". RETR ABORT.TXT checks that ABOR
    // inside an argument is not taken for the command. Some literals are split because a hex
    // escape takes in every hex digit after it, so "\x01ABOR" in one piece would lose its A and B.
    const std::vector<Exchange> table = {
        {"noop", "200 NOOP Command okay."},
        {"NoOp", "200 NOOP Command okay."},
        {" \tNOOP", "200 NOOP Command okay."},
        {"NOOP;x", "200 NOOP Command okay."},
        {"X-Y", "500 'X': command not understood."},
        {"", "500 '': command not understood."},
        {"#just a remark", "500 '#just a remark': command not understood."},
        {"FROB it", "500 'FROB': command not understood."},
        {"\x01"
         "ABOR",
         "226 ABOR command successful."},
        {iac + "\xf4" + iac + "\xf2" + "ABOR", "226 ABOR command successful."},
        {"RETR ABORT.TXT", "500 Cannot RETR."},
        {"HIJACK", "299 taken over"},
        {"NOOP " + std::string(295, 'p'), "200 NOOP Command okay."},
        {"STRU a" + iac + iac + "b",
         "200 Ok. STRU parameter 'a\xff"
         "b' ignored."},
    };
    // One client sends the whole table, so each line must also leave the session fit for the next.
    auto client = LogIn();
    for (const auto& [line, expected] : table) {
        EXPECT_EQ(client->Command(line), expected) << "line: " << line;
    }
    // Still the parameters of the table's last row, where the doubled byte has become one before
    // the owner sees it.
    EXPECT_EQ(lastParams_,
              "a\xff"
              "b");
    // Sent again because the table run kept just the final row's keyword and parameters.
    client->Command("NOOP;x");
    EXPECT_EQ(lastKeyword_, "NOOP");
    EXPECT_EQ(lastParams_, ";x");
    client->Command("NOOP " + std::string(295, 'p'));
    // The line is 300 characters, 5 for "NOOP " and 295 of p, yet the owner gets 250: a limit of
    // 255 less the 5 in front. The command itself still succeeds.
    EXPECT_EQ(lastParams_, std::string(250, 'p'));
}

TEST_F(ServerTest, LogInStateMachine) {
    struct Step {
        std::string line;
        std::string reply;
        TFtpCtrlState state;
    };
    // The rows form one conversation, and each depends on the state left by the row before, so
    // they cannot be reordered. A refused PASS uses up its USER, so the correct password right
    // after it gets 503. A USER sent while logged in ends that log-in at once, before any
    // password. An exception from the owner differs from a refusal: the session stays at
    // ftpcWaitingPassword.
    const std::vector<Step> steps = {
        {"PASS early", "503 Login with USER first.", ftpcWaitingUserCode},
        {"SYST", "530 Please login with USER and PASS.", ftpcWaitingUserCode},
        {"TYPE I", "530 Please login with USER and PASS.", ftpcWaitingUserCode},
        {"MODE S", "530 Please login with USER and PASS.", ftpcWaitingUserCode},
        {"CWD x", "530 Please login with USER and PASS.", ftpcWaitingUserCode},
        {"CDUP", "530 Please login with USER and PASS.", ftpcWaitingUserCode},
        {"PWD", "530 Please login with USER and PASS.", ftpcWaitingUserCode},
        {"XPWD", "530 Please login with USER and PASS.", ftpcWaitingUserCode},
        {"NOOP", "200 NOOP Command okay.", ftpcWaitingUserCode},
        {"STRU F", "200 Ok. STRU parameter 'F' ignored.", ftpcWaitingUserCode},
        {"USER   anne  ", "331 Password required for anne.", ftpcWaitingPassword},
        {"PASS wrong", "530 Login incorrect.", ftpcWaitingUserCode},
        {"PASS pw", "503 Login with USER first.", ftpcWaitingUserCode},
        {"USER", "331 Password required for .", ftpcWaitingPassword},
        {"USER anne", "331 Password required for anne.", ftpcWaitingPassword},
        {"PASS  pw ", "230 User anne logged in.", ftpcReady},
        {"PASS pw", "503 Login with USER first.", ftpcReady},
        {"SYST", "215 UNIX Type: L8", ftpcReady},
        {"PWD", "257 \"C:/FTP/U/\" is current directory.", ftpcReady},
        {"USER bob", "331 Password required for bob.", ftpcWaitingPassword},
        {"SYST", "530 Please login with USER and PASS.", ftpcWaitingPassword},
        {"PASS pw", "530 Login incorrect.", ftpcWaitingUserCode},
        {"USER boom", "331 Password required for boom.", ftpcWaitingPassword},
        {"PASS x", "501 owner failed", ftpcWaitingPassword},
    };
    auto client = Connect();
    // An ASSERT, since the next line dereferences ClientAt(0), which is null when there is no
    // session.
    ASSERT_EQ(server_.ClientCount(), 1);
    TFtpCtrlSocket& session = *server_.ClientAt(0);
    for (const auto& step : steps) {
        EXPECT_EQ(client->Command(step.line), step.reply) << step.line;
        EXPECT_EQ(session.Login().State, step.state) << step.line;
    }
    // Name and password are stored before the owner is asked, so they are still there after its
    // handler has thrown.
    EXPECT_EQ(session.Login().UserName, "boom");
    EXPECT_EQ(session.Login().PassWord, "x");
}

// The session holds the code of the last command its gate let in; a refused command, and the
// commands that describe no transfer (PASV, ABOR, MODE, OVER, the extensions' set-up) leave it.
TEST_F(ServerTest, CurrentCommandIsTheLastOneLetIn) {
    struct Step {
        const char* line;
        // The code expected after the line has been answered, which is the earlier one when the
        // line leaves it alone. XRMD and XMKD share the codes of RMD and MKD, while XPWD has its
        // own.
        std::uint8_t current;
    };
    // clang-format off
    const Step steps[] = {
        {"NOOP", ccNOOP},
        {"SYST", ccNOOP},    // needs a log-in
        {"PASS x", ccNOOP},  // before USER
        {"USER x", ccUSER},
        {"PASS x", ccPASS},  // a refused log-in is still a PASS let in
        {"USER anne", ccUSER},
        {"PASS pw", ccPASS},
        {"SYST", ccSYST},
        {"PASV", ccSYST},
        {"MODE S", ccSYST},
        {"ABOR", ccSYST},
        {"FEAT", ccSYST},
        {"XPWD", ccXPWD},
        {"XRMD nothing", ccRMD},
        {"XMKD", ccMKD},
        {"EPSV", ccMKD},
        {"MLST", ccMLST},
        {"FOO", ccMLST},  // unknown
    };
    // clang-format on
    auto client = Connect();
    // The table does its own logging in, because its first rows need a session that has not logged
    // in yet.
    TFtpCtrlSocket& session = *server_.ClientAt(0);
    for (const Step& step : steps) {
        // The whole reply, so the next command is not answered with this one's last lines.
        std::string reply = client->Command(step.line);
        // A '-' after the three digits opens a multi-line reply, which ends at the line with the
        // same digits and a space: "214-" is closed by "214 ". Lines between them may start with
        // anything, so the loop looks for that prefix and not for a missing '-'. The size test
        // keeps the index inside the string.
        if (reply.size() > 3 && reply[3] == '-') {
            const std::string last = reply.substr(0, 3) + " ";
            while (reply.rfind(last, 0) != 0) {
                reply = client->ReadLine();
            }
        }
        EXPECT_EQ(session.Commands().Current, step.current) << step.line << " -> " << reply;
    }
}

// A whole session in memory: every reply is there when Feed returns, the owner hears of the
// session as of one accepted on a socket, and the close is released from the loop as ever.
TEST_F(ServerTest, ASessionRunsInMemory) {
    auto channel = std::make_unique<TMemoryChannel>("10.1.2.3");
    // Taken before the move, because the session owns the channel afterwards. The object does not
    // change address, so the reference holds for as long as the session keeps the channel.
    TMemoryChannel& client = *channel;
    TFtpCtrlSocket* const session = server_.OpenSession(std::move(channel));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(connects_, 1);
    EXPECT_EQ(client.TakeOutput(), "220 test ready\r\n");
    // Five whole lines and the start of a sixth in one piece. The five are answered in order
    // within the call, and "QU" waits without a reply until the rest of its line arrives.
    client.Feed("USER anne\r\nPASS pw\r\nCWD SECRET\r\nPWD\r\nAUTH TLS\r\nQU");
    EXPECT_EQ(client.TakeOutput(),
              "331 Password required for anne.\r\n"
              "230 User anne logged in.\r\n"
              "501 CWD failed. No permission\r\n"
              "257 \"C:/FTP/U/\" is current directory.\r\n"
              "500 'AUTH': command not understood.\r\n");
    client.Feed("IT\r\n");
    EXPECT_EQ(client.TakeOutput(), "221 Goodbye!\r\n");
    // Closing does not destroy the session inside Feed, so the pointer is still good here. The
    // count is 6 because "QU" and "IT" made one line. Once the loop has run, neither session nor
    // client may be used.
    EXPECT_EQ(session->Connection().LineCount, 6);
    ASSERT_TRUE(PumpUntil([&] { return disconnects_ == 1; }));
    EXPECT_EQ(lastPeer_, "10.1.2.3");
    EXPECT_EQ(server_.ClientCount(), 0);
}

// The transfer type starts as text, and the reply repeats the argument in the case it was typed.
// Forms with a second argument are refused, and the flag is read again after them to show that a
// refusal changes nothing. MODE compares its argument whole, so "S" with a trailing space is
// refused.
TEST_F(ServerTest, SessionDescriptionCommands) {
    auto client = LogIn();
    TFtpCtrlSocket& session = *server_.ClientAt(0);
    EXPECT_FALSE(session.Transfer().Binary);
    EXPECT_EQ(client->Command("TYPE i"), "200 Type set to i.");
    EXPECT_TRUE(session.Transfer().Binary);
    EXPECT_EQ(client->Command("TYPE A N"), "500 'TYPE A N': command not understood.");
    EXPECT_EQ(client->Command("TYPE L 8"), "500 'TYPE L 8': command not understood.");
    EXPECT_TRUE(session.Transfer().Binary);
    EXPECT_EQ(client->Command("TYPE a"), "200 Type set to a.");
    EXPECT_FALSE(session.Transfer().Binary);
    EXPECT_EQ(client->Command("MODE"), "501 Missing argument for MODE");
    EXPECT_EQ(client->Command("MODE S"), "200 MODE Ok");
    EXPECT_EQ(client->Command("MODE s"), "200 MODE Ok");
    EXPECT_EQ(client->Command("MODE S "), "502 MODE other than S not supported");
    EXPECT_EQ(client->Command("MODE B"), "502 MODE other than S not supported");
    EXPECT_EQ(client->Command("STRU R"), "200 Ok. STRU parameter 'R' ignored.");
}

TEST_F(ServerTest, ChangeDirectoryReplies) {
    // Each row starts from C:/FTP/U/. A path with a leading slash but no drive takes the current
    // drive, and "/C:/pub" loses its slash. A lone ".." is resolved to the parent, whereas
    // "sub/.." is accepted and kept as typed. The last row passes the path rules and is refused by
    // the owner instead.
    const std::vector<Exchange> table = {
        {"CWD sub", "250 CWD command successful. \"C:/FTP/U/sub/\" is current directory."},
        {"CWD /pub", "250 CWD command successful. \"C:/pub/\" is current directory."},
        {"CWD pub/", "250 CWD command successful. \"C:/FTP/U/pub/\" is current directory."},
        {"CWD ..", "250 CWD command successful. \"C:/FTP/\" is current directory."},
        {"CDUP", "250 CWD command successful. \"C:/FTP/\" is current directory."},
        {"CWD .", "250 CWD command successful. \"C:/FTP/U/\" is current directory."},
        {"CWD", "250 CWD command successful. \"C:/FTP/U/\" is current directory."},
        {"CWD D:", "250 CWD command successful. \"D:/\" is current directory."},
        {"CWD D:/data", "250 CWD command successful. \"D:/data/\" is current directory."},
        {"CWD /C:/pub", "250 CWD command successful. \"C:/pub/\" is current directory."},
        {"CWD sub/..", "250 CWD command successful. \"C:/FTP/U/sub/../\" is current directory."},
        {"CWD REDIRECT", "250 CWD command successful. \"C:/moved/\" is current directory."},
        {"CWD D:data", "501 CWD failed. Cannot accept path not relative to current directory"},
        {"CWD ../x", "501 CWD failed. Cannot accept relative path using dot notation"},
        {"CWD //srv/share", "501 CWD failed. Cannot accept UNC path"},
        {"CWD sub:x", "501 CWD failed. Invalid directory name syntax"},
        {"CWD SECRET", "501 CWD failed. No permission"},
    };
    auto client = LogIn();
    for (const auto& [line, expected] : table) {
        // Puts the session back at the common start, since accepted rows move it. If this fails
        // the later rows mean nothing, hence ASSERT.
        ASSERT_EQ(client->Command("CWD C:/FTP/U")[0], '2');
        EXPECT_EQ(client->Command(line), expected) << line;
        // After a refusal the current folder must still be the starting one, whether the path
        // rules or the owner said no.
        if (expected[0] == '5') {
            EXPECT_EQ(client->Command("XPWD"), "257 \"C:/FTP/U/\" is current directory.") << line;
        }
    }
    // At the root of a drive CDUP succeeds and stays where it is.
    ASSERT_EQ(client->Command("CWD /C:/")[0], '2');
    EXPECT_EQ(client->Command("CDUP"), "250 CWD command successful. \"C:/\" is current directory.");
}

// Undoing a refused change puts back the folder as it was, even one the rules would not take
// again as typed (reached through "sub/.."): the refused folder never stays current.
TEST_F(ServerTest, ARefusedChangeOfFolderPutsTheOldOneBack) {
    auto client = LogIn();
    ASSERT_EQ(client->Command("CWD sub/.."),
              "250 CWD command successful. \"C:/FTP/U/sub/../\" is current directory.");
    EXPECT_EQ(client->Command("CWD SECRET"), "501 CWD failed. No permission");
    EXPECT_EQ(client->Command("XPWD"), "257 \"C:/FTP/U/sub/../\" is current directory.");
}

TEST_F(ServerTest, AnswersPassThroughTheOwnerButTheBannerDoesNot) {
    // Set before connecting, so a banner passed through this handler would arrive in brackets and
    // fail the check in Connect.
    owner_.OnAnswerToClient = [](TFtpCtrlSocket&, TFtpString& answer) {
        if (answer.str().rfind("221", 0) == 0) {
            answer = "221-Come back soon\r\n" + std::string(300, 'x');
        } else {
            answer = "[" + answer.str() + "]";
        }
    };
    auto client = Connect();  // the banner arrived unchanged
    EXPECT_EQ(client->Command("NOOP"), "[200 NOOP Command okay.]");
    client->SendLine("QUIT");
    EXPECT_EQ(client->ReadLine(), "221-Come back soon");
    // The replacement is 320 characters: 20 for the first line with its CR LF, then 300 of x. It
    // is cut at 255, which leaves 235 of x, and the line end is still sent after the cut or
    // ReadLine would not return.
    EXPECT_EQ(client->ReadLine(), std::string(255 - 20, 'x'));
    EXPECT_TRUE(client->WaitClosed());
}

TEST_F(ServerTest, QuitAnswersBeforeClosing) {
    auto client = Connect();
    client->SendLine("QUIT");
    EXPECT_EQ(client->ReadLine(), "221 Goodbye!");
    EXPECT_TRUE(client->WaitClosed());
    // The client can see the close before the server has released the session, so the event is
    // awaited and not checked at once.
    ASSERT_TRUE(PumpUntil([&] { return disconnects_ == 1; }));
    EXPECT_EQ(server_.ClientCount(), 0);
    EXPECT_EQ(lastPeer_, "127.0.0.1");
}

TEST_F(ServerTest, OverlongInputEndsTheSession) {
    {
        auto client = Connect();
        // The word OVER sent as a command takes the same way out as input that is too long.
        client->SendLine("OVER");
        EXPECT_EQ(client->ReadLine(), "500 Command too long");
        EXPECT_TRUE(client->WaitClosed());
    }
    {
        auto client = Connect();
        // Depending on timing, the server may close while part of the 1 MiB is still unsent, and
        // Send then throws. Both outcomes are accepted, because the reply is read afterwards
        // either way.
        try {
            client->Send(std::string(1 << 20, 'z'));  // no LF anywhere
        } catch (const std::runtime_error&) {
            // the server closed while we were still sending: expected
        }
        EXPECT_EQ(client->ReadLine(), "500 Command too long");
        EXPECT_TRUE(client->WaitClosed());
    }
    ASSERT_TRUE(PumpUntil([&] { return disconnects_ == 2 && server_.ClientCount() == 0; }));
}

// A client that sends bare line feeds and never reads its replies, with a small receive window:
// the server stops reading its commands while too many replies wait, so its queue stays small,
// and the session goes on normally once the client reads.
TEST_F(ServerTest, UnreadRepliesStopTheReadingOfCommands) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // The receive buffer has to be set before connect, since the window offered to the peer is
    // settled from then on.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server_.ListeningPort());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_TRUE(PumpUntil([&] { return server_.ClientCount() == 1; }));
    TFtpCtrlSocket& session = *server_.ClientAt(0);
    // The server's end of the connection is found so that its send buffer can be shrunk too.
    // Otherwise the kernel would take in many of the replies, and the session's own queue, which
    // is what this test measures, would fill later.
    const int serverEnd = test::PeerEndOf(fd);
    ASSERT_GE(serverEnd, 0);
    ::setsockopt(serverEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    // 128 KiB of empty lines ask for 4.3 MiB of "500 '': command not understood." replies.
    const std::string lineFeeds(128 * 1024, '\n');
    std::size_t sent = 0;
    std::size_t mostQueued = 0;
    // Sends until all is accepted or 50 turns in a row take nothing, which means that the server
    // has stopped reading. The sends must not block: the server's loop runs in this thread, and a
    // blocked send would keep it from making room.
    for (int stalled = 0; sent < lineFeeds.size() && stalled < 50;) {
        const ssize_t n = ::send(fd, lineFeeds.data() + sent, lineFeeds.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        stalled = n > 0 ? 0 : stalled + 1;
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        test::PumpPending();
        // The queue grows and shrinks between turns, so its peak is sampled after each one.
        mostQueued = std::max(mostQueued, session.QueuedBytes());
    }
    // The session takes its lines a turn's share at a time: the replies pile up over turns.
    EXPECT_TRUE(PumpUntil([&] {
        mostQueued = std::max(mostQueued, session.QueuedBytes());
        return session.WaitingForReplies();
    }));
    // The allowance of 256 bytes covers a reply added when the queue was just under the limit; one
    // reply here is 33 bytes.
    EXPECT_LE(mostQueued, TFtpCtrlSocket::kMaxUnsentReplyBytes + 256);

    const std::string reply = "500 '': command not understood.\r\n";
    const std::string banner = "220 test ready\r\n";
    std::string received;
    std::size_t replies = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            char buf[65536];
            // Empties the socket on each turn, because the session reads further commands only as
            // its waiting replies drain.
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
                received.append(buf, static_cast<std::size_t>(n));
            }
            // The line feeds that did not fit earlier go out bit by bit as the server starts
            // reading again.
            if (sent < lineFeeds.size()) {
                const ssize_t n = ::send(fd, lineFeeds.data() + sent, lineFeeds.size() - sent,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                sent += n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            // Whole replies are counted and dropped as they come.
            const std::size_t start =
                replies == 0 && received.rfind(banner, 0) == 0 ? banner.size() : 0;
            // The banner comes first and is skipped once, before any reply is counted. If just a
            // part of it has arrived, start is 0, nothing matches, and the text stays for the next
            // turn.
            std::size_t at = start;
            while (received.compare(at, reply.size(), reply) == 0) {
                at += reply.size();
                ++replies;
            }
            // Drops what was counted and keeps an incomplete reply at the front, where the next
            // bytes will complete it. The text therefore stays short even though millions of bytes
            // pass through.
            received.erase(0, at);
            return replies == lineFeeds.size();
        },
        120000));
    // Nothing is left over, so each line feed got exactly one reply. The empty string also lets
    // the NOOP reply below be compared whole.
    EXPECT_EQ(received, "");
    EXPECT_FALSE(session.WaitingForReplies());
    ASSERT_EQ(::send(fd, "NOOP\r\n", 6, MSG_NOSIGNAL), 6);
    ASSERT_TRUE(PumpUntil([&] {
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // recv gives -1 while nothing has arrived; it is raised to 0 so that the conversion to an
        // unsigned length does not become huge.
        received.append(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        return received.find("\r\n") != std::string::npos;
    }));
    EXPECT_EQ(received, "200 NOOP Command okay.\r\n");
    ::close(fd);
}

TEST_F(ServerTest, ClientLimitRefusesTheThirdClient) {
    // The limit is consulted for each new connection, so it can be changed while the server runs,
    // and 0 lifts it.
    server_.MaxClients = 2;
    auto first = Connect();
    auto second = Connect();
    LoopbackClient third(server_.ListeningPort());
    EXPECT_EQ(third.ReadLine(), "421 Too many users connected.");
    EXPECT_TRUE(third.WaitClosed());
    ASSERT_TRUE(PumpUntil([&] { return disconnects_ == 1; }));
    // The refused client had a session for a moment and raised both events: 3 connects less 1
    // disconnect leaves the 2 in the list.
    EXPECT_EQ(connects_, 3);
    EXPECT_EQ(server_.ClientCount(), 2);
    EXPECT_EQ(first->Command("NOOP"), "200 NOOP Command okay.");
    server_.MaxClients = 0;
    auto fourth = Connect();
    EXPECT_EQ(server_.ClientCount(), 3);
}

// A connection the owner does not admit is closed before any byte: no session, no number, no
// event. The next one admitted is served as ever.
TEST_F(ServerTest, UnadmittedConnectionsAreClosedBeforeTheBanner) {
    std::vector<std::string> asked;
    owner_.OnAdmit = [&asked](const std::string& peer) {
        asked.push_back(peer);
        // False for the first peer, when the list holds one entry, and true for those after it.
        return asked.size() != 1;
    };
    const int numbered = server_.LastClientID();
    LoopbackClient refused(server_.ListeningPort());
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_THROW(refused.ReadLine(), std::runtime_error);  // closed with nothing said
    EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(connects_, 0);
    // A connection that is not admitted uses up no client number, so the next one gets numbered +
    // 1.
    EXPECT_EQ(server_.LastClientID(), numbered);
    EXPECT_EQ(server_.ClientCount(), 0);
    auto served = Connect();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(connects_, 1);
    EXPECT_EQ(server_.LastClientID(), numbered + 1);
    EXPECT_EQ(served->Command("NOOP"), "200 NOOP Command okay.");
}

// The owner hears of each command refused before a log-in, and why; after one, of none.
TEST_F(ServerTest, RefusalsBeforeALogInAreTold) {
    std::vector<std::pair<std::string, TFtpRefusal>> told;
    int counted = 0;
    owner_.OnCommandRefused = [&](TFtpCtrlSocket& client, const TFtpString& keyword,
                                  TFtpRefusal refusal) {
        told.emplace_back(keyword.str(), refusal);
        // Read inside the handler, where the count already includes the refusal being told: the
        // third call sees 3.
        counted = client.Commands().RefusedBeforeLogIn;
    };
    auto client = Connect();
    EXPECT_EQ(client->Command("PWD"), "530 Please login with USER and PASS.");
    EXPECT_EQ(client->Command("XYZ"), "500 'XYZ': command not understood.");
    EXPECT_EQ(client->Command("NOOP"), "200 NOOP Command okay.");
    // Switched on in the middle of a session to show that the setting is consulted per command.
    // USER, which is normally let in before a log-in, is then refused with its own reason.
    server_.RequireTls = true;
    EXPECT_EQ(client->Command("USER anne"), "530 TLS required: send AUTH TLS first.");
    server_.RequireTls = false;
    EXPECT_EQ(client->Command("USER anne"), "331 Password required for anne.");
    EXPECT_EQ(client->Command("PASS pw"), "230 User anne logged in.");
    EXPECT_EQ(client->Command("XYZ"), "500 'XYZ': command not understood.");
    const std::vector<std::pair<std::string, TFtpRefusal>> expected = {
        {"PWD", TFtpRefusal::LoginFirst},
        {"XYZ", TFtpRefusal::Unknown},
        {"USER", TFtpRefusal::TlsFirst},
    };
    EXPECT_EQ(told, expected);
    EXPECT_EQ(counted, 3);
}

TEST_F(ServerTest, ManyClientsConnectingAndDroppingAtOnce) {
    constexpr int kClients = 200;
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    // All connections are made before any is used, and their banners are left unread, so the
    // server has 200 sessions open at once.
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(server_.ListeningPort()));
    }
    for (int i = 0; i < kClients; ++i) {
        // Three ways to leave are mixed: 67 clients abort, 67 send a command and close without
        // reading, and 66 say QUIT. Each must still give one connect and one disconnect event.
        if (i % 3 == 0) {
            clients[static_cast<std::size_t>(i)]->Abort();
        } else if (i % 3 == 1) {
            clients[static_cast<std::size_t>(i)]->SendLine("NOOP");
            clients[static_cast<std::size_t>(i)]->Close();
        } else {
            clients[static_cast<std::size_t>(i)]->SendLine("QUIT");
        }
    }
    ASSERT_TRUE(PumpUntil([&] { return disconnects_ == kClients; }));
    // Starts at 2 in steps of 3 to pick the clients that sent QUIT; the others closed their own
    // end.
    for (int i = 2; i < kClients; i += 3) {
        EXPECT_TRUE(clients[static_cast<std::size_t>(i)]->WaitClosed());
    }
    EXPECT_EQ(connects_, kClients);
    EXPECT_EQ(server_.ClientCount(), 0);
}

TEST_F(ServerTest, DisconnectAllEmptiesTheListWithoutDisconnectEvents) {
    auto a = Connect();
    auto b = Connect();
    server_.DisconnectAll();
    EXPECT_EQ(server_.ClientCount(), 0);
    EXPECT_TRUE(a->WaitClosed());
    EXPECT_TRUE(b->WaitClosed());
    // Gives a disconnect event that was merely delayed the chance to arrive, so that the zero
    // below means something.
    test::PumpPending();
    EXPECT_EQ(disconnects_, 0);
    auto c = Connect();  // the server still accepts
    EXPECT_EQ(server_.ClientCount(), 1);
}

TEST_F(ServerTest, StopKeepsSessionsAndStartIsIdempotent) {
    int starts = 0;
    int stops = 0;
    owner_.OnStart = [&] { ++starts; };
    owner_.OnStop = [&] { ++stops; };
    auto client = Connect();
    // Read while the server still listens, because the restart below has to return to this same
    // port.
    const auto port = server_.ListeningPort();
    // Starting a server that already listens does nothing and does not raise OnStart.
    server_.Start();
    EXPECT_EQ(starts, 0);
    server_.Stop();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(server_.Listening());
    EXPECT_EQ(client->Command("NOOP"), "200 NOOP Command okay.");
    // The configured port is still "0", which would choose a new one. The number in use is set
    // instead, and the restart must succeed while the old session is still connected through that
    // port.
    server_.Port = std::to_string(port);
    server_.Start();
    EXPECT_EQ(starts, 1);
}

TEST_F(ServerTest, StartOnAPortInUseRaisesTheListenError) {
    TFtpServer other;
    other.Addr = "127.0.0.1";
    other.Port = std::to_string(server_.ListeningPort());
    try {
        other.Start();
        FAIL() << "listened on a busy port";
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.ErrorCode(), 10048);
        // rfind with position 0 finds a match at the start alone, so this checks that the message
        // begins with "Listen".
        EXPECT_EQ(std::string(e.what()).rfind("Listen", 0), 0u) << e.what();
    }
}

TEST_F(ServerTest, SessionLookups) {
    EXPECT_EQ(server_.ClientAt(0), nullptr);
    EXPECT_EQ(server_.ClientAt(-1), nullptr);
    // With no session of that ID the start time is 0.0, and CurrentFileOf leaves the caller's
    // string as it was.
    EXPECT_EQ(server_.TransferStartTimeOf(5), 0.0);
    std::string name = "unchanged";
    server_.CurrentFileOf(5, name);
    EXPECT_EQ(name, "unchanged");

    auto a = Connect();
    auto b = Connect();
    TFtpCtrlSocket& first = *server_.ClientAt(0);
    TFtpCtrlSocket& second = *server_.ClientAt(1);
    EXPECT_EQ(first.Connection().ClientID + 1, second.Connection().ClientID);
    EXPECT_EQ(first.ConnectionName(), "ClientSocket" + std::to_string(first.Connection().ClientID));
    EXPECT_EQ(first.Transfer().DataSocket->Name,
              "DataSocket" + std::to_string(first.Connection().ClientID));
    EXPECT_EQ(server_.ClientAt(2), nullptr);
    first.SetSessionID(5);
    first.Accounting.TransferStart = 0.25;
    // Written through the test access class to stand in for a download under way, with no real
    // transfer needed.
    TSessionTestAccess::Transfer(first).RequestedName = "a.bin";
    first.Accounting.Mark = TTransferMark::Download;
    second.SetSessionID(5);
    second.Accounting.TransferStart = 0.5;
    second.Accounting.Mark = TTransferMark::None;
    // Both sessions now carry ID 5, and the later one in the list wins: 0.5, not 0.25.
    EXPECT_EQ(server_.TransferStartTimeOf(5), 0.5);  // the last one found
    server_.CurrentFileOf(5, name);
    // The name depends on the mark: a session marked None gives "NON", and one marked Download
    // gives its requested name. Once the second session moves to ID 6, the same lookup falls to
    // the first and gives "a.bin".
    EXPECT_EQ(name, "NON");
    second.SetSessionID(6);
    server_.CurrentFileOf(5, name);
    EXPECT_EQ(name, "a.bin");
}

// A server with extra keywords, to reach the table's limit.
// The last line of a reply, its earlier lines (a multi-line reply's) read past.
std::string FinalLine(LoopbackClient& client) {
    std::string line = client.ReadLine();
    while (line.size() >= 4 && line[3] == '-') {
        line = client.ReadLine();
    }
    return line;
}

// HELP walks the command table: every keyword it lists is one the server knows (none answers
// "not understood", logged in), and what RFC 1123 asks of every server is among them.
TEST_F(ServerTest, HelpListsTheKeywordsOfTheCommandTable) {
    auto client = Connect();
    client->SendLine("HELP");
    ASSERT_EQ(client->ReadLine(), "214-The following commands are recognized.");
    std::vector<std::string> listed;
    // Reads up to the closing line. The lines between start with a space, which sets them apart
    // from a reply line, and hold several keywords each.
    for (std::string line = client->ReadLine(); line != "214 Help OK."; line = client->ReadLine()) {
        ASSERT_EQ(line.front(), ' ') << line;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            listed.push_back(word);
        }
    }
    // Sorted order is checked first because adjacent_find sees just neighbours; in a sorted list
    // any duplicates are neighbours.
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
    for (const char* required :
         {"ABOR", "ALLO", "APPE", "CDUP", "CWD",  "DELE", "HELP", "LIST", "MKD",
          "MODE", "NLST", "NOOP", "PASS", "PASV", "PORT", "PWD",  "QUIT", "REST",
          "RETR", "RMD",  "RNFR", "RNTO", "STAT", "STOR", "STOU", "STRU", "SYST",
          "TYPE", "USER", "XCUP", "XCWD", "XMKD", "XPWD", "XRMD"}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), required), listed.end()) << required;
    }
    // Without TLS its commands are unknown, and HELP does not offer them.
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "AUTH"), listed.end());
    // A new, logged-in client takes over, because before a log-in many keywords would be answered
    // with 530 whatever the table holds.
    client = LogIn();
    for (const std::string& keyword : listed) {
        if (keyword == "QUIT" || keyword == "USER" || keyword == "PASS") {
            continue;  // they end or restart the log-in
        }
        client->SendLine(keyword);
        EXPECT_NE(FinalLine(*client), "500 '" + keyword + "': command not understood.") << keyword;
    }
}

}  // namespace
}  // namespace halvik
