// Connect and disconnect lines, the idle time-out, and the operator's kick and ban.
#include <algorithm>

#include "policy_fixture.h"

namespace halvik::policytest {
namespace {

class RegistryTest : public PolicyTest {
protected:
    void SetUp() override {
        PolicyTest::SetUp();
        MakeDir("c/FTP");
        Users(
            "[bob]\nPassword=pw\nHomePath=C:\\FTP\\\nTime-Out=5\nAccess0=C:\\FTP\\|DU______S__\n"
            "[eve]\nPassword=pw\nHomePath=C:\\FTP\\\n");
    }
};

TEST_F(RegistryTest, ClientThatNeverLogsInIsNumberZero) {
    auto client = Connect();
    gNow = At(11, 2, 3);
    client->Close();
    ASSERT_TRUE(WaitForLog("[0] Client 127.0.0.1 Disconnected (01:02:03 Min)"));
    EXPECT_EQ(LogTexts().front(), "[0] Connect to 127.0.0.1. Get Username.");
    EXPECT_TRUE(policy_->Sessions.Entries().empty());
}

TEST_F(RegistryTest, IdleSessionIsClosedAfterItsTimeOut) {
    auto bob = LogIn("bob");  // last activity 10:00:00
    auto eve = LogIn("eve");  // no time-out
    gNow = At(10, 5, 0);
    policy_->Tick();
    EXPECT_EQ(bob->Command("NOOP"), "200 NOOP Command okay.");  // activity at 10:05:00
    gNow = At(10, 10, 0);
    policy_->Tick();
    EXPECT_EQ(server_.ClientCount(), 2);
    gNow = At(10, 10, 1);
    policy_->Tick();
    EXPECT_TRUE(bob->WaitClosed());
    EXPECT_TRUE(WaitForLog("[1] Connection Time-Out For : BOB"));
    EXPECT_TRUE(WaitForLog("[1] Client 127.0.0.1 Disconnected (00:10:01 Min)"));
    EXPECT_EQ(policy_->Sessions.Texts(), std::vector<std::string>{"2 - EVE - 127.0.0.1"});
    gNow = At(20, 0, 0);
    policy_->Tick();
    EXPECT_EQ(eve->Command("NOOP"), "200 NOOP Command okay.");
}

// Connections that have not logged in LoginTimeOut seconds after connecting are closed,
// whatever they send meanwhile; logged-in sessions are left to their own time-out.
TEST_F(RegistryTest, ConnectionsThatDoNotLogInInTimeAreClosed) {
    ASSERT_EQ(policy_->LoginTimeOut, 60);  // the default of "LoginTimeOut"
    auto silent = Connect();
    auto guessing = Connect();
    auto bob = LogIn("bob");
    gNow = At(10, 1, 0);
    guessing->Command("USER eve");
    EXPECT_EQ(guessing->Command("PASS wrong"), "530 Login incorrect.");
    policy_->Tick();
    EXPECT_EQ(silent->Command("NOOP"), "200 NOOP Command okay.");
    gNow = At(10, 1, 1);
    ClearLog();
    policy_->Tick();
    EXPECT_TRUE(silent->WaitClosed());
    EXPECT_TRUE(guessing->WaitClosed());
    EXPECT_TRUE(WaitForLog("[0] Client 127.0.0.1 Disconnected (00:01:01 Min)"));
    const auto texts = LogTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "[0] Login Time-Out For : 127.0.0.1"), 2);
    EXPECT_EQ(bob->Command("NOOP"), "200 NOOP Command okay.");

    policy_->LoginTimeOut = 0;  // no limit
    auto patient = Connect();
    gNow = At(20, 0, 0);
    policy_->Tick();
    EXPECT_EQ(patient->Command("NOOP"), "200 NOOP Command okay.");
}

TEST_F(RegistryTest, TransferringSessionIsNeverTimedOut) {
    auto bob = LogIn("bob");
    const std::uint16_t port = test::PassivePort(bob->Command("PASV"));
    ASSERT_NE(port, 0);
    test::LoopbackClient data(port);
    EXPECT_EQ(bob->Command("STOR SLOW.BIN"), "150 Opening data connection for SLOW.BIN.");
    gNow = At(12, 0, 0);
    policy_->Tick();
    data.Close();
    EXPECT_EQ(bob->ReadLine(), "226 File received ok");
    EXPECT_EQ(bob->Command("NOOP"), "200 NOOP Command okay.");
}

// A transfer the policy allowed whose data connection never comes moves no data: the session
// is idle like any other (it once held the time-out off for ever).
TEST_F(RegistryTest, TransferWaitingForItsConnectionDoesNotHoldOffTheTimeOut) {
    Put("c/FTP/A.TXT", "file");
    auto bob = LogIn("bob");
    ASSERT_NE(test::PassivePort(bob->Command("PASV")), 0);
    EXPECT_EQ(bob->Command("RETR A.TXT"), "150 Opening data connection for A.TXT.");
    ASSERT_TRUE(server_.ClientAt(0)->Accounting.Transferring);
    gNow = At(10, 5, 1);
    policy_->Tick();
    EXPECT_TRUE(bob->WaitClosed());
    EXPECT_TRUE(WaitForLog("[1] Connection Time-Out For : BOB"));
}

// Idle spans count whole, dates included: a day's limit is a day, and a day and a minute of
// idleness is more than an hour's.
TEST_F(RegistryTest, TimeOutsOfADayAndMoreDoNotWrap) {
    const struct {
        int minutes;
        TDateTime now;  // idle since 10:00:00 of day 1
        bool closed;
    } cases[] = {
        {1440, At(10, 0, 1), false},      {1440, At(10, 0, 0, 2), false},
        {1440, At(10, 0, 1, 2), true},    {60, At(10, 1, 0, 2), true},
        {2880, At(23, 59, 59, 2), false}, {2880, At(10, 0, 1, 3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.minutes) + " minutes, idle " +
                     std::to_string(SecondsBetween(At(10, 0, 0), c.now)) + " s");
        Users("[bob]\nPassword=pw\nHomePath=C:\\FTP\\\nTime-Out=" + std::to_string(c.minutes) +
              "\n");
        gNow = At(10, 0, 0);
        auto bob = LogIn("bob");
        gNow = c.now;
        policy_->Tick();
        if (c.closed) {
            EXPECT_TRUE(bob->WaitClosed());
        } else {
            EXPECT_EQ(bob->Command("NOOP"), "200 NOOP Command okay.");
        }
    }
}

TEST_F(RegistryTest, SessionsAreFoundByNumberNotByOrder) {
    auto first = Connect();
    auto second = LogIn("bob");  // number 1, though connected second
    first->Command("USER eve");
    first->Command("PASS pw");  // number 2
    Users(
        "[bob]\nPassword=pw\nHomePath=C:\\FTP\\\n[eve]\nPassword=pw\nHomePath=C:\\FTP\\\nTime-Out="
        "1\n");
    gNow = At(10, 1, 1);
    policy_->Tick();
    EXPECT_TRUE(first->WaitClosed());
    EXPECT_EQ(second->Command("NOOP"), "200 NOOP Command okay.");
}

TEST_F(RegistryTest, BanWritesTheFirstFreeKeyAndRefusesTheNextLogIn) {
    Config("[Setup]\n[Ban List]\nIP0=A,10.0.0.1\nIP1=A,10.0.0.2\nIP2=A,10.0.0.3\n");
    auto bob = LogIn("bob");
    EXPECT_TRUE(policy_->BanIp(policy_->Sessions.Entries().front().Number));
    EXPECT_TRUE(bob->WaitClosed());
    const TIniFile config(Prog() + "config.ini");
    EXPECT_EQ(config.ReadString("Ban List", "IP3", ""), "D,127.0.0.1");
    auto again = Connect();
    again->Command("USER bob");
    EXPECT_EQ(again->Command("PASS pw"), "530 Access Denied.");
}

TEST_F(RegistryTest, EntriesWithoutSessionAreLeftAlone) {
    auto bob = LogIn("bob");
    server_.DisconnectAll();
    EXPECT_TRUE(bob->WaitClosed());
    EXPECT_EQ(policy_->Sessions.Texts(), std::vector<std::string>{"1 - BOB - 127.0.0.1"});
    Config("[Setup]\n");
    EXPECT_FALSE(policy_->DisconnectUser(policy_->Sessions.Entries().front().Number));
    EXPECT_FALSE(policy_->BanIp(policy_->Sessions.Entries().front().Number));
    EXPECT_FALSE(TIniFile(Prog() + "config.ini").SectionExists("Ban List"));
    gNow = At(23, 0, 0);
    policy_->Tick();  // skipped: no session
}

// The operator's stop frees sessions without a disconnect event; a listing prepared for a data
// connection that never came must go with its session (the leak checker watches this).
TEST_F(RegistryTest, ListingNeverSentGoesWithItsSessionAtStop) {
    auto bob = LogIn("bob");
    ASSERT_NE(test::PassivePort(bob->Command("PASV")), 0);
    EXPECT_EQ(bob->Command("LIST"), "150 Opening data connection for directory list.");
    server_.DisconnectAll();
    EXPECT_TRUE(bob->WaitClosed());
}

TEST_F(RegistryTest, KickClosesTheSession) {
    auto bob = LogIn("bob");
    EXPECT_TRUE(policy_->DisconnectUser(policy_->Sessions.Entries().front().Number));
    EXPECT_TRUE(bob->WaitClosed());
    EXPECT_TRUE(WaitForLog("[1] Client 127.0.0.1 Disconnected (00:00:00 Min)"));
    EXPECT_TRUE(policy_->Sessions.Entries().empty());
}

// Whoever shows the registry hears of every entry that comes, goes or changes, by number.
TEST_F(RegistryTest, ListenersHearEveryChangeByNumber) {
    std::vector<std::pair<TRegistryChange, int>> heard;
    const int token = policy_->Sessions.Subscribe(
        [&](TRegistryChange change, int number) { heard.emplace_back(change, number); });
    Put("c/FTP/A.TXT", "hello");
    auto bob = LogIn("bob");
    auto eve = LogIn("eve");
    bob->Command("USER bob");
    EXPECT_EQ(bob->Command("PASS pw"), "230 User bob logged in.");
    std::string closing;
    Transfer(*bob, "RETR A.TXT", "", nullptr, &closing);
    EXPECT_EQ(closing, "226 Transfer complete.");
    eve->Close();
    ASSERT_TRUE(WaitForLog("[2] Client 127.0.0.1 Disconnected (00:00:00 Min)"));
    policy_->Sessions.Unsubscribe(token);
    bob->Close();
    ASSERT_TRUE(WaitForLog("[1] Client 127.0.0.1 Disconnected (00:00:00 Min)"));
    using C = TRegistryChange;
    const std::vector<std::pair<TRegistryChange, int>> expected = {
        {C::Added, 1},                     // bob
        {C::Added, 2},                     // eve
        {C::Removed, 1},                   // bob logs in again: the entry moves to the end
        {C::Added, 1},   {C::Changed, 1},  // download allowed
        {C::Changed, 1},                   // download closed
        {C::Removed, 2},                   // eve leaves; bob leaves after the listener went
    };
    EXPECT_EQ(heard, expected);
    EXPECT_TRUE(policy_->Sessions.Entries().empty());
}

// Each entry's snapshot shows its own session's transfer: a download beside an upload reads as
// a download with the bytes sent to it, the upload as an upload with the bytes received.
TEST_F(RegistryTest, SnapshotsShowEachSessionsOwnTransfer) {
    constexpr std::int64_t kBig = 64 << 20;  // far more than the sockets can buffer
    Put("c/FTP/BIG.BIN", std::string(kBig, 'b'));
    auto bob = LogIn("bob");
    auto eve = LogIn("bob");
    const std::uint16_t downPort = test::PassivePort(bob->Command("PASV"));
    test::LoopbackClient down(downPort);  // never read: the download stalls part-way
    gNow = At(23, 59, 59);
    EXPECT_EQ(bob->Command("RETR BIG.BIN"), "150 Opening data connection for BIG.BIN.");
    const std::uint16_t upPort = test::PassivePort(eve->Command("PASV"));
    test::LoopbackClient up(upPort);
    EXPECT_EQ(eve->Command("STOR NEW.BIN"), "150 Opening data connection for NEW.BIN.");
    up.Send(std::string(1000, 'u'));
    ASSERT_TRUE(test::PumpUntil([&] { return policy_->Snapshot(2)->BytesMoved == 1000; }));
    ASSERT_TRUE(test::PumpUntil([&] { return policy_->Snapshot(1)->BytesMoved > 0; }));

    const TSessionSnapshot downloading = *policy_->Snapshot(1);
    EXPECT_TRUE(downloading.Live);
    EXPECT_TRUE(downloading.Transferring);
    EXPECT_EQ(downloading.Direction, TTransferDirection::Download);
    EXPECT_EQ(downloading.File, "BIG.BIN");
    EXPECT_EQ(downloading.FileSize, kBig);
    EXPECT_LT(downloading.BytesMoved, kBig);
    EXPECT_EQ(downloading.TransferStart, At(23, 59, 59));  // the date too, not just the time

    const TSessionSnapshot uploading = *policy_->Snapshot(2);
    EXPECT_EQ(uploading.Direction, TTransferDirection::Upload);
    EXPECT_EQ(uploading.File, "NEW.BIN");
    EXPECT_EQ(uploading.BytesMoved, 1000);
    EXPECT_EQ(uploading.UserName, "bob");
    EXPECT_EQ(uploading.Address, "127.0.0.1");
    EXPECT_FALSE(policy_->Snapshot(3).has_value());
    // All of them at once read each entry as Snapshot does, in the registry's order.
    const auto same = [](const TSessionSnapshot& all, const TSessionSnapshot& one) {
        return all.Number == one.Number && all.Live == one.Live && all.Direction == one.Direction &&
               all.File == one.File && all.BytesMoved == one.BytesMoved &&
               all.TransferStart == one.TransferStart;
    };
    std::vector<TSessionSnapshot> all = policy_->Snapshots();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(same(all[0], *policy_->Snapshot(1)));
    EXPECT_TRUE(same(all[1], *policy_->Snapshot(2)));

    server_.DisconnectAll();  // the entries stay, without their sessions
    EXPECT_FALSE(policy_->Snapshot(1)->Live);
    EXPECT_EQ(policy_->Snapshot(1)->Direction, TTransferDirection::None);
    all = policy_->Snapshots();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(all[0].Live);
    EXPECT_FALSE(all[1].Live);
}

}  // namespace
}  // namespace halvik::policytest
