// Log-in decisions against users.ini and config.ini fixtures, through a real control connection.
#include <algorithm>
#include <functional>

#include "config/password_cipher.h"
#include "policy_fixture.h"

namespace halvik::policytest {
namespace {

using LoginTest = PolicyTest;

// Compares whole lines, so text must be given as LogTexts gives it, with the session number but
// without the time stamp.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Every row of the failure table: what the handler sends before the engine's refusal, and what
// it logs.
TEST_F(LoginTest, FailureTable) {
    struct Row {
        const char* what;
        std::string config;
        std::string users;
        std::string user;
        std::string pass;
        std::vector<std::string> replies;  // before "530 Login incorrect."
        std::vector<std::string> log;
    };
    // Bob's home must exist on the host, or each row would fail for want of a home; only the last
    // row names a folder that is not made.
    MakeDir("c/FTP");
    // Ends in a newline inside the [bob] section, so a row can append a key: bob +
    // "UserDisable=1\n" disables this very account.
    const std::string bob = "[bob]\nPassword=pw\nHomePath=C:\\FTP\\\n";
    const std::vector<Row> rows = {
        {"ban entry matches as a substring",
         "[Ban List]\nIP0=D,127.0.0\n",
         bob,
         "bob",
         "pw",
         {"530 Access Denied."},
         {}},
        {"disabled account", "", bob + "UserDisable=1\n", "bob", "pw", {}, {}},
        {"wrong password",
         "",
         bob,
         "bob",
         "PW",
         {},
         {"[0] Authentification Fail: User BOB IP: 127.0.0.1"}},
        // Even with the empty password an absent Password key would read as: an account that
        // does not exist is refused as a wrong password is, so no reply tells which names exist.
        {"no section",
         "",
         bob,
         "nobody",
         "",
         {},
         {"[0] Authentification Fail: User NOBODY IP: 127.0.0.1"}},
        {"empty home",
         "",
         "[bob]\nPassword=pw\n",
         "bob",
         "pw",
         {"530 Not logged in, cannot find home directory."},
         {"[0] User BOB Connected", "[0] Wrong Password: User BOB IP: 127.0.0.1"}},
        {"home is no folder",
         "",
         "[bob]\nPassword=pw\nHomePath=C:\\NOWHERE\\\n",
         "bob",
         "pw",
         {"530 Not logged in, cannot find home directory."},
         {"[0] User BOB Connected", "[0] Home Directory not found: User: BOB"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The server has been running since SetUp. Both files are rewritten before the row
        // connects, so each log-in meets its own row's settings and nothing from the row before.
        Config("[Setup]\n" + row.config);
        Users(row.users);
        auto client = Connect();
        // Cleared after connecting, so the list compared below holds what the log-in attempt
        // writes. The comparison is exact: a row with an empty log also proves that nothing was
        // written.
        ClearLog();
        client->Command("USER " + row.user);
        // Command would take the first reply line as its result; sending alone leaves every line
        // to be read in order, the handler's first and the engine's refusal last.
        client->SendLine("PASS " + row.pass);
        for (const std::string& reply : row.replies) {
            EXPECT_EQ(client->ReadLine(), reply);
        }
        EXPECT_EQ(client->ReadLine(), "530 Login incorrect.");
        EXPECT_EQ(LogTexts(), row.log);
        // This holds for the two home rows as well: they log "User BOB Connected" before the home
        // is found wanting, yet leave no entry behind and use up no session number.
        EXPECT_TRUE(policy_->Sessions.Entries().empty());
        EXPECT_EQ(policy_->SessionCounter, 0);
    }
}

// What a client does that counts against its address reaches OnOffence, once per event, and
// each command refused before a log-in OnRefusedCommand (the defender adds those up by address).
TEST_F(LoginTest, OffencesAreTold) {
    MakeDir("c/FTP");
    Users("[bob]\nPassword=pw\nHomePath=C:\\FTP\\\n[eve]\nPassword=pw\nUserDisable=1\n");
    // One scenario: act plays the client, told lists the offences expected in order, and refusals
    // counts the calls of OnRefusedCommand. Rows that leave refusals out expect none.
    struct Row {
        const char* what;
        std::function<void()> act;
        std::vector<TOffence> told;
        int refusals = 0;
    };
    // Returns the scenario instead of running it. The name is captured by copy, because the
    // parameter is gone by the time the loop calls act. Eve's attempt also sends a wrong password,
    // and it is told as WrongPassword, not as a separate offence for disabled accounts.
    const auto failedLogIn = [this](const std::string& user) {
        return [this, user] {
            auto client = Connect();
            client->Command("USER " + user);
            EXPECT_EQ(client->Command("PASS wrong"), "530 Login incorrect.");
        };
    };
    // Each PWD before a log-in makes one refusal, so refused(21) expects exactly 21 calls and no
    // offence: the policy reports each command and does no adding up of its own.
    const auto refused = [this](int commands) {
        return [this, commands] {
            auto client = Connect();
            for (int i = 0; i < commands; ++i) {
                EXPECT_EQ(client->Command("PWD"), "530 Please login with USER and PASS.");
            }
        };
    };
    const std::vector<Row> rows = {
        {"wrong password", failedLogIn("bob"), {TOffence::WrongPassword}},
        {"unknown account", failedLogIn("nobody"), {TOffence::UnknownAccount}},
        {"disabled account", failedLogIn("eve"), {TOffence::WrongPassword}},
        {"the right password", [this] { LogIn("bob"); }, {}},
        {"nine commands before a log-in", refused(9), {}, 9},
        {"twenty-one", refused(21), {}, 21},
        {"unknown commands count too",
         [this] {
             // These lines are no FTP commands at all, yet ten of them give ten refusals, just as
             // PWD does.
             auto client = Connect();
             for (int i = 0; i < 10; ++i) {
                 client->Command("GET / HTTP/1.0");
             }
         },
         {},
         10},
        {"after a log-in nothing counts",
         [this] {
             // The same kind of unknown command as in the row above, but sent in a logged-in
             // session: neither callback may run.
             auto client = LogIn("bob");
             for (int i = 0; i < 10; ++i) {
                 client->Command("BOGUS");
             }
         },
         {}},
        {"USER without TLS when it is required",
         [this] {
             // The setting belongs to the server all rows share, so it is put back at the end, or
             // later rows would be refused too. USER and PASS are both turned away, which makes
             // two refusals, but the offence is told once.
             server_.RequireTls = true;
             auto client = Connect();
             EXPECT_EQ(client->Command("USER bob"), "530 TLS required: send AUTH TLS first.");
             EXPECT_EQ(client->Command("PASS pw"), "530 TLS required: send AUTH TLS first.");
             server_.RequireTls = false;
         },
         {TOffence::NoTls},
         2},
        {"no log-in within LoginTimeOut",
         [this] {
             // The connection is made at 10:00:00 and the clock then jumps 61 seconds. Tick is
             // called by hand to make the policy look at the time, and the clock goes back
             // afterwards so that later steps start from the usual hour.
             auto client = Connect();
             gNow = At(10, 1, 1);
             policy_->Tick();
             EXPECT_TRUE(client->WaitClosed());
             gNow = At(10, 0, 0);
         },
         {TOffence::LoginTimeOut}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<TOffence> told;
        int refusals = 0;
        // Both callbacks write to variables of this turn of the loop, so they are set anew for
        // each row.
        policy_->OnOffence = [&told](const TFtpCtrlSocket& client, TOffence offence) {
            EXPECT_EQ(client.PeerAddr(), "127.0.0.1");
            told.push_back(offence);
        };
        policy_->OnRefusedCommand = [&refusals](const TFtpCtrlSocket& client) {
            EXPECT_EQ(client.PeerAddr(), "127.0.0.1");
            ++refusals;
        };
        row.act();
        // Compared as a list, so an offence told twice fails the row just as a missing one does.
        EXPECT_EQ(told, row.told);
        EXPECT_EQ(refusals, row.refusals);
        // Taken off before told and refusals go out of scope; a late event from a closing
        // connection would otherwise write through a dead reference.
        policy_->OnOffence = nullptr;
        policy_->OnRefusedCommand = nullptr;
    }
}

TEST_F(LoginTest, OnlyDenyEntriesUpToTheFirstGapRefuse) {
    MakeDir("c/FTP");
    Users("[bob]\nPassword=pw\nHomePath=C:\\FTP\\\n");
    for (const char* bans :
         {"IP0=A,127.0.0.1\n", "IP0=D,10.0.0.1\nIP2=D,127.0.0.1\n", "IP0=D,\n"}) {
        SCOPED_TRACE(bans);
        Config(std::string("[Setup]\n[Ban List]\n") + bans);
        // The check is inside LogIn, which expects the 230 reply.
        auto client = LogIn("bob");
    }
}

// "MaxUserIP" counts the sessions logged in from the address: attempts that failed, and
// connections that came and went without logging in, neither take a slot nor free one.
TEST_F(LoginTest, PerAddressLimitCountsLoggedInSessions) {
    MakeDir("c/FTP");
    Users("[bob]\nPassword=pw\nHomePath=C:\\FTP\\\nMaxUserIP=2\n");
    const std::string refused = "530 Too Many Users Connected.";
    // Slots so far: the failed attempt takes none, first takes one and second the other, so third
    // finds the limit of 2 reached.
    auto first = Connect();
    first->Command("USER bob");
    EXPECT_EQ(first->Command("PASS wrong"), "530 Login incorrect.");
    first->Command("USER bob");
    EXPECT_EQ(first->Command("PASS pw"), "230 User bob logged in.");  // the failure took no slot
    auto second = LogIn("bob");
    for (int i = 0; i < 3; ++i) {  // comers and goers free nothing
        auto passerby = Connect();
        EXPECT_EQ(passerby->Command("QUIT"), "221 Goodbye!");
    }
    auto third = Connect();
    third->Command("USER bob");
    // Two lines answer this PASS, the policy's reason and then the engine's refusal. The second
    // must be read here, or it would be taken for the reply to the next command.
    EXPECT_EQ(third->Command("PASS pw"), refused);
    EXPECT_EQ(third->ReadLine(), "530 Login incorrect.");
    // A new log-in on a connection that holds a slot takes its own place.
    second->Command("USER bob");
    EXPECT_EQ(second->Command("PASS pw"), "230 User bob logged in.");
    second->Close();
    // The slot is free only once the server has noticed the close, so the test waits for the log
    // line before third tries again. Number 2 is second's: failures and passers-by used none, and
    // its new log-in kept it. The duration is zero because the test clock stands still.
    ASSERT_TRUE(WaitForLog("[2] Client 127.0.0.1 Disconnected (00:00:00 Min)"));
    third->Command("USER bob");
    EXPECT_EQ(third->Command("PASS pw"), "230 User bob logged in.");
}

TEST_F(LoginTest, NoPerAddressLimitWhenAbsentOrZero) {
    MakeDir("c/FTP");
    // A limit of -1 must mean no limit; compared as a plain number, it would refuse even the first
    // session.
    for (const char* limit : {"", "MaxUserIP=0\n", "MaxUserIP=-1\n"}) {
        SCOPED_TRACE(limit);
        Users(std::string("[bob]\nPassword=pw\nHomePath=C:\\FTP\\\n") + limit);
        // Keeps the clients connected until the limit has been tried, so that three sessions
        // really are open at once.
        std::vector<std::unique_ptr<test::LoopbackClient>> open;
        for (int i = 0; i < 3; ++i) {
            open.push_back(LogIn("bob"));
        }
    }
}

TEST_F(LoginTest, AcceptedLogInRegistersAndWelcomes) {
    MakeDir("c/FTP");
    // One line ends in CR LF and the other in LF alone; both must arrive as clean reply lines.
    Put("prog/welcome.txt", "Hello\r\nsecond line\n");
    Config("[Setup]\nEnterMessage=" + Prog() + "welcome.txt\n");
    Users(
        "[bob]\nPassword=pw\nHomePath=C:\\FTP\\\nRatio=3\nCredit=40\n[ANONYMOUS]\nHomePath=C:"
        "\\FTP\\\n");
    // The next number is the counter plus one, so this log-in becomes session 3 and the anonymous
    // one after it session 4.
    policy_->SessionCounter = 2;
    auto client = Connect();
    client->Command("USER bob");
    client->SendLine("PASS pw");
    // The welcome opens with a bare "230-", then gives one line per line of the file; the engine's
    // "230 " line ends the reply.
    EXPECT_EQ(client->ReadLine(), "230-");
    EXPECT_EQ(client->ReadLine(), "230-Hello");
    EXPECT_EQ(client->ReadLine(), "230-second line");
    EXPECT_EQ(client->ReadLine(), "230 User bob logged in.");
    EXPECT_EQ(policy_->Sessions.Texts(), std::vector<std::string>{"3 - BOB - 127.0.0.1"});
    EXPECT_TRUE(Contains(LogTexts(), "[3] User BOB Connected"));
    EXPECT_EQ(policy_->LoginRatio, 3);
    EXPECT_EQ(policy_->LoginCredit, 40);
    EXPECT_EQ(client->Command("PWD"), "257 \"/C:/FTP/\" is current directory.");

    // Anonymous in any case with any password; the section is found whatever its case.
    auto other = Connect();
    other->Command("USER anonymous");
    other->SendLine("PASS whatever@");
    EXPECT_EQ(other->ReadLine(), "230-");
    EXPECT_EQ(other->ReadLine(), "230-Hello");
    EXPECT_EQ(other->ReadLine(), "230-second line");
    EXPECT_EQ(other->ReadLine(), "230 User anonymous logged in.");
    // The list shows the name in capitals, while the reply above keeps it as the client typed it.
    EXPECT_EQ(policy_->Sessions.Texts().back(), "4 - ANONYMOUS - 127.0.0.1");
}

TEST_F(LoginTest, WelcomeFileForms) {
    MakeDir("c/FTP");
    Users("[bob]\nPassword=pw\nHomePath=C:\\FTP\\\n");
    Put("c/empty.txt", "");
    for (const std::string& setting :
         {std::string("C:\\empty.txt"), std::string("C:\\missing.txt"), std::string("")}) {
        SCOPED_TRACE(setting);
        Config("[Setup]\nEnterMessage=" + setting + "\n");
        auto client = Connect();
        client->Command("USER bob");
        client->SendLine("PASS pw");
        // An empty file that exists still sends the opening "230-"; a missing file or an empty
        // setting sends no welcome at all, so the final line comes first.
        if (setting == "C:\\empty.txt") {
            EXPECT_EQ(client->ReadLine(), "230-");
        }
        EXPECT_EQ(client->ReadLine(), "230 User bob logged in.");
    }
}

TEST_F(LoginTest, SecondLogInKeepsTheNumberAndMovesTheEntry) {
    MakeDir("c/FTP");
    Users("[bob]\nPassword=pw\nHomePath=C:\\FTP\\\n[eve]\nPassword=x\nHomePath=C:\\FTP\\\n");
    auto first = LogIn("bob");
    auto second = LogIn("eve", "x");
    // Leaves only what the second log-in on the first connection writes: one line for the change
    // of name, and no new "Connected" line.
    ClearLog();
    first->Command("USER eve");
    EXPECT_EQ(first->Command("PASS x"), "230 User eve logged in.");
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"[1] Change Username for : EVE"});
    // Session 1 now stands after session 2: its entry went to the end of the list under the new
    // name, with its old number.
    EXPECT_EQ(policy_->Sessions.Texts(),
              (std::vector<std::string>{"2 - EVE - 127.0.0.1", "1 - EVE - 127.0.0.1"}));
    EXPECT_EQ(policy_->SessionCounter, 2);
}

TEST_F(LoginTest, PasswordsPlainAndEnciphered) {
    MakeDir("c/FTP");
    // A cipher of the test's own, given the same key as the policy's, so that what it enciphers
    // for users.ini can be matched by the policy.
    TPasswordCipher cipher;
    cipher.InitKey(TPasswordCipher::kDefaultKey);
    policy_->Cipher.InitKey(TPasswordCipher::kDefaultKey);
    struct Case {
        bool encryption;
        std::string stored;
        std::string typed;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {false, "Secret", "Secret", true},
        {false, "Secret", "secret", false},
        {true, cipher.EncipherString("Secret"), "Secret", true},
        {true, cipher.EncipherString("Secret"), "secret", false},
        {true, "Secret", "Secret", false},            // a plain text is no cipher text
        {true, "not*base64!", "not*base64!", false},  // nor is a text outside the alphabet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        policy_->Encryption = c.encryption;
        Users("[bob]\nPassword=" + c.stored + "\nHomePath=C:\\FTP\\\n");
        ClearLog();
        auto client = Connect();
        client->Command("USER bob");
        EXPECT_EQ(client->Command("PASS " + c.typed),
                  c.accepted ? "230 User bob logged in." : "530 Login incorrect.");
        // Whether the attempt succeeds or fails, neither the typed password nor the stored text
        // may appear in any line of the log.
        for (const std::string& line : log_.Lines()) {
            EXPECT_EQ(line.find(c.typed), std::string::npos) << line;
            EXPECT_EQ(line.find(c.stored), std::string::npos) << line;
        }
    }
}

TEST_F(LoginTest, RefusedAttemptsUseNoNumber) {
    MakeDir("c/FTP");
    Users("[bob]\nPassword=pw\nHomePath=C:\\FTP\\\n");
    auto client = Connect();
    // Both failures happen on one connection, which stays open, so the third attempt shows that
    // the number it gets is still 1.
    for (int i = 0; i < 2; ++i) {
        client->Command("USER bob");
        EXPECT_EQ(client->Command("PASS no"), "530 Login incorrect.");
    }
    client->Command("USER bob");
    EXPECT_EQ(client->Command("PASS pw"), "230 User bob logged in.");
    EXPECT_EQ(policy_->SessionCounter, 1);
    client->Close();
    // The entry leaves the list when the server handles the close, so the list is looked at only
    // after that has been logged.
    ASSERT_TRUE(WaitForLog("[1] Client 127.0.0.1 Disconnected (00:00:00 Min)"));
    EXPECT_TRUE(policy_->Sessions.Entries().empty());
}

}  // namespace
}  // namespace halvik::policytest
