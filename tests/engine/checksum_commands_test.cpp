// Checksums (HASH, XCRC, XMD5, XSHA1, XSHA256), file times (MFMT, MFF) and AVBL over files held in
// memory, and how a checksum computed off the loop keeps sessions answered and replies in order.
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ftp_server.h"
#include "loopback_client.h"
#include "platform/memory_files.h"
#include "scripted_owner.h"

namespace halvik {
namespace {

using test::LoopbackClient;
using test::PumpPending;
using test::PumpUntil;

// Held shut, a read of a gated file waits on the hashing thread until the test opens it: the
// loop stays free while a checksum "takes long", deterministically.
struct TGate {
    std::mutex lock;
    std::condition_variable changed;
    // It starts open, so a test that never shuts the gate can hash the gated file without waiting.
    bool open = true;

    void Set(bool value) {
        {
            const std::lock_guard hold(lock);
            open = value;
        }
        changed.notify_all();
    }
    void Wait() {
        std::unique_lock hold(lock);
        // The predicate is checked before sleeping and after each wake-up: an open gate lets the
        // read through at once, a spurious wake-up does not, and an opening that came just before
        // the wait is not missed.
        changed.wait(hold, [this] { return open; });
    }
};

// Forwards to the stream it owns, but makes each read pass the gate first, so shutting the gate
// halfway through a file holds the next read. Size, Seek and Write do not wait: a caller that asks
// for the size before reading is not held.
class TGatedStream final : public TStream {
public:
    TGatedStream(std::unique_ptr<TStream> inner, std::shared_ptr<TGate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        gate_->Wait();
        return inner_->Read(buffer, count);
    }
    void Write(const void* buffer, std::int64_t count) override { inner_->Write(buffer, count); }
    std::int64_t Seek(std::int64_t offset) override { return inner_->Seek(offset); }
    std::int64_t Size() const override { return inner_->Size(); }

private:
    std::unique_ptr<TStream> inner_;
    // Shared ownership keeps the gate alive as long as a stream that may still wait on it.
    std::shared_ptr<TGate> gate_;
};

// The memory tree, whose file "big" reads through the gate.
class TGatedFiles final : public THostFiles {
public:
    explicit TGatedFiles(std::shared_ptr<TGate> gate) : gate_(std::move(gate)) {}
    TMemoryFiles& Tree() { return tree_; }

    std::optional<THostObject> Examine(const std::string& path, TLinks links) const override {
        return tree_.Examine(path, links);
    }
    bool VisitNames(const std::string& folder,
                    const std::function<bool(std::string_view)>& visit) const override {
        return tree_.VisitNames(folder, visit);
    }
    void List(
        const std::string& folder, const std::function<bool(std::string_view)>& wanted,
        const std::function<void(std::string_view, const THostObject&)>& found) const override {
        tree_.List(folder, wanted, found);
    }
    std::optional<TFolderStamp> SettledStamp(const std::string& folder) const override {
        return tree_.SettledStamp(folder);
    }
    std::optional<std::string> ReadLink(const std::string& path) const override {
        return tree_.ReadLink(path);
    }
    bool Unlink(const std::string& path, std::size_t linksUpTo) override {
        return tree_.Unlink(path, linksUpTo);
    }
    bool Rename(const std::string& from, const std::string& to, std::size_t fromLinksUpTo,
                std::size_t toLinksUpTo) override {
        return tree_.Rename(from, to, fromLinksUpTo, toLinksUpTo);
    }
    bool Replace(const std::string& from, const std::string& to, std::size_t linksUpTo) override {
        return tree_.Replace(from, to, linksUpTo);
    }
    bool MakeFolder(const std::string& path, std::size_t linksUpTo) override {
        return tree_.MakeFolder(path, linksUpTo);
    }
    bool RemoveFolder(const std::string& path, std::size_t linksUpTo) override {
        return tree_.RemoveFolder(path, linksUpTo);
    }
    std::unique_ptr<TStream> Open(const std::string& path, TOpenMode mode, const std::string& shown,
                                  std::size_t linksUpTo) override {
        std::unique_ptr<TStream> file = tree_.Open(path, mode, shown, linksUpTo);
        // This is the host path: the fixture maps drive C to /home, so a client's "big" arrives
        // here as "/home/big". Files under other names keep the tree's own stream and never meet
        // the gate.
        if (path != "/home/big") {
            return file;
        }
        return std::make_unique<TGatedStream>(std::move(file), gate_);
    }
    bool SetModified(const std::string& path, std::int64_t utcSeconds) override {
        return tree_.SetModified(path, utcSeconds);
    }

private:
    TMemoryFiles tree_;
    std::shared_ptr<TGate> gate_;
};

// Runs a server on loopback over the gated memory tree, with an owner that accepts each login and
// records which access was asked for. Tests talk to it through clients from LogIn and use the gate
// to decide when a hash of "big" may proceed.
class ChecksumTest : public ::testing::Test {
protected:
    void SetUp() override {
        files_->Tree().AddFile("/home/empty", "");
        files_->Tree().AddFile("/home/one", "a");
        files_->Tree().AddFile("/home/text", "hello world\n");
        files_->Tree().AddFile("/home/two words", "hello world\n");
        // 3 << 20 is 3145728 bytes: above the 2 MiB cap that one test sets, and the end of the
        // range "0-3145728" that another expects in its reply.
        files_->Tree().AddFile("/home/big", std::string(3 << 20, 'b'));
        files_->Tree().AddFile("/home/SECRET", "hidden");
        files_->Tree().AddFolder("/home/dir");
        server_.FileSystem = TFileSystem(files_);
        server_.FileSystem.SetDrives({{'C', "/home"}});
        server_.Addr = "127.0.0.1";
        server_.Port = "0";
        owner_.OnAuthenticate = [](TFtpCtrlSocket& client, const TFtpString&, const TFtpString&,
                                   bool& ok) {
            // With this home a relative name such as "one" resolves to C:\one, which the drive
            // mapping turns into /home/one.
            client.SetHome("C:\\");
            ok = true;
        };
        // Everything but SECRET, and the access the command asked for.
        owner_.OnValidateFacts = [this](TFtpCtrlSocket&, TFtpString& path, TFactsAccess access,
                                        bool& allowed) {
            asked_.push_back(access);
            allowed = path.str().find("SECRET") == std::string::npos;
        };
        server_.Start();
    }

    void TearDown() override { gate_->Set(true); }  // no worker may wait past the test

    std::unique_ptr<LoopbackClient> LogIn() {
        auto client = std::make_unique<LoopbackClient>(server_.ListeningPort());
        // The greeting has to be taken off the connection first; otherwise it would be read as the
        // answer to USER and later replies would be one line off.
        client->ReadLine();
        client->Command("USER u");
        EXPECT_EQ(client->Command("PASS p"), "230 User u logged in.");
        return client;
    }

    // Whether the client has a byte to read after the loop has done what it had pending.
    static bool HasReply(LoopbackClient& client) {
        PumpPending();
        // The time-out of 0 makes this a look, not a wait. poll also reports a hang-up or an
        // error, so a closed connection counts as readable too.
        pollfd wait{client.Handle(), POLLIN, 0};
        return ::poll(&wait, 1, 0) > 0;
    }

    // The order of these members matters: files_ is built from gate_ and owner_ from server_, and
    // destruction runs in reverse, so the owner goes before its server.
    std::shared_ptr<TGate> gate_ = std::make_shared<TGate>();
    std::shared_ptr<TGatedFiles> files_ = std::make_shared<TGatedFiles>(gate_);
    TFtpServer server_;
    test::TScriptedOwner owner_{server_};
    std::vector<TFactsAccess> asked_;
};

struct Exchange {
    std::string command;
    std::string reply;
};

TEST_F(ChecksumTest, DigestsOfSmallFiles) {
    // The rows share one session, so their order counts. OPTS HASH selects the algorithm for the
    // HASH rows after it, and the refused SHA-512 leaves CRC32 in place, while the X commands
    // ignore the selection: XMD5 still gives an MD5. HASH writes its digits in lower case, the X
    // commands in upper case. "text" holds 12 bytes, so "0 5" covers "hello", "5 5" covers nothing
    // and has the CRC of empty input, and an end of 13 lies past the file.
    const std::vector<Exchange> table = {
        {"HASH empty",
         "213 SHA-256 0-0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 empty"},
        {"HASH one",
         "213 SHA-256 0-1 ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb one"},
        {"OPTS HASH sha-1", "200 SHA-1"},
        {"HASH text", "213 SHA-1 0-12 22596363b3de40b06f981fb85d82312e8c0ed511 text"},
        {"HASH two words", "213 SHA-1 0-12 22596363b3de40b06f981fb85d82312e8c0ed511 two words"},
        {"OPTS HASH MD5", "200 MD5"},
        {"HASH one", "213 MD5 0-1 0cc175b9c0f1b6a831c399e269772661 one"},
        {"OPTS HASH CRC32", "200 CRC32"},
        {"HASH text", "213 CRC32 0-12 af083b2d text"},
        {"OPTS HASH", "200 CRC32"},
        {"OPTS HASH SHA-512", "501 Unknown algorithm, current selection not changed"},
        {"HASH empty", "213 CRC32 0-0 00000000 empty"},
        {"XCRC one", "250 E8B7BE43"},
        {"XMD5 empty", "250 D41D8CD98F00B204E9800998ECF8427E"},
        {"XSHA1 one", "250 86F7E437FAA5A7FCE15D1DDCB9EAEAEA377667B8"},
        {"XSHA256 text", "250 A948904F2F0F479B8F8197694B30184B0D2ED1C1CD2A1EC0FB85D299A192A447"},
        // A range: the bytes from the first number up to the second.
        {"XCRC text 0 5", "250 3610A686"},
        {"XMD5 \"two words\" 0 5", "250 5D41402ABC4B2A76B9719D911017C592"},
        {"XSHA256 \"two words\"",
         "250 A948904F2F0F479B8F8197694B30184B0D2ED1C1CD2A1EC0FB85D299A192A447"},
        {"XCRC text 5 5", "250 00000000"},
        {"XCRC text 0 13", "501 'text': invalid range."},
        {"XCRC text 6 5", "501 'text': invalid range."},
        {"XCRC \"text\" 0 x", "501 'text': invalid range."},
    };
    auto client = LogIn();
    for (const Exchange& row : table) {
        EXPECT_EQ(client->Command(row.command), row.reply) << row.command;
    }
    // Hashing only reads, so neither HASH nor an X command may have asked the owner for another
    // kind of access.
    for (const TFactsAccess access : asked_) {
        EXPECT_EQ(access, TFactsAccess::Read);
    }
}

TEST_F(ChecksumTest, RefusalsAndTheCap) {
    // The cap counts in MiB and takes effect although the server is already running. 2 MiB is
    // 2097152 bytes, so the range ending there just fits and one byte more is refused, as is the
    // whole 3 MiB file. A refused name, a missing one and a folder get the same wording.
    server_.HashMaxSize = 2;
    const std::vector<Exchange> table = {
        {"HASH SECRET", "550 'C:\\SECRET': no such file or directory."},
        {"XMD5 SECRET", "550 'C:\\SECRET': no such file or directory."},
        {"HASH missing", "550 'C:\\missing': no such file or directory."},
        {"HASH dir", "550 'C:\\dir': no such file or directory."},
        {"HASH", "501 Syntax error in parameter."},
        {"HASH big", "550 'C:\\big': too large to hash (HashMaxSize 2 MiB)."},
        // The cap is on what is read: a range within it is hashed.
        {"XCRC big 0 2097152", "250 28FDEFEF"},
        {"XCRC big 0 2097153", "550 'C:\\big': too large to hash (HashMaxSize 2 MiB)."},
    };
    auto client = LogIn();
    for (const Exchange& row : table) {
        EXPECT_EQ(client->Command(row.command), row.reply) << row.command;
    }
    auto stranger = std::make_unique<LoopbackClient>(server_.ListeningPort());
    stranger->ReadLine();
    EXPECT_EQ(stranger->Command("HASH one"), "530 Please login with USER and PASS.");
}

// While one session's checksum runs, every other session is answered; the session itself reads
// nothing more until its reply is out, so its next reply follows it.
TEST_F(ChecksumTest, OtherSessionsAreAnsweredAndRepliesKeepTheirOrder) {
    auto hashing = LogIn();
    auto other = LogIn();
    gate_->Set(false);
    // Both lines go out in one send, so the NOOP may already be at the server while the hash is
    // held; an early answer to it would show up in HasReply below.
    hashing->Send("HASH big\r\nNOOP\r\n");
    EXPECT_EQ(other->Command("NOOP"), "200 NOOP Command okay.");
    // "one" reads without the gate, so this reply can only come if a thread other than the held
    // one takes the job.
    EXPECT_EQ(other->Command("XCRC one"), "250 E8B7BE43") << "a second worker";
    EXPECT_FALSE(HasReply(*hashing));
    gate_->Set(true);
    EXPECT_EQ(hashing->ReadLine(),
              "213 SHA-256 0-3145728 "
              "6cac27e0f30e108ff9b437cf8d89933fbc66fff163267719cb005f3684c27f11 big");
    EXPECT_EQ(hashing->ReadLine(), "200 NOOP Command okay.");
    EXPECT_EQ(hashing->Command("NOOP"), "200 NOOP Command okay.");
}

// A session that goes while its checksum runs gets no reply and costs the others nothing: its job
// is cancelled, and the worker's end finds nobody to answer.
TEST_F(ChecksumTest, ASessionThatEndsWhileItsChecksumRuns) {
    auto other = LogIn();
    for (const bool abort : {true, false}) {
        auto hashing = LogIn();
        gate_->Set(false);
        hashing->SendLine("XSHA256 big");
        // Besides checking for silence, this pumps the loop, so the server can take the command
        // before the client goes.
        EXPECT_FALSE(HasReply(*hashing));
        abort ? hashing->Abort() : hashing->Close();
        // Only the other client is left while the gate is still shut: the session is dropped
        // without waiting for its worker to finish reading.
        EXPECT_TRUE(PumpUntil([this] { return server_.ClientCount() == 1; }));
        gate_->Set(true);
        EXPECT_EQ(other->Command("NOOP"), "200 NOOP Command okay.");
    }
    EXPECT_EQ(other->Command("XCRC one"), "250 E8B7BE43");
}

// A server that goes while checksums run (one hashing, one waiting for a thread) cancels them,
// joins its threads and runs no completion.
TEST_F(ChecksumTest, AServerThatGoesWhileChecksumsRun) {
    // Only "big" is gated, so these 67108864 bytes are hashed at full speed: cancelling has to
    // stop real work here, not a thread parked at the gate.
    files_->Tree().AddFile("/home/huge", std::string(64 << 20, 'h'));
    // A server of its own, so that the test can destroy it midway. It shares the fixture's file
    // system and with it the gate.
    auto server = std::make_unique<TFtpServer>();
    server->FileSystem = server_.FileSystem;
    server->Addr = "127.0.0.1";
    server->Port = "0";
    auto owner = std::make_unique<test::TScriptedOwner>(*server);
    owner->OnAuthenticate = owner_.OnAuthenticate;
    owner->OnValidateFacts = owner_.OnValidateFacts;
    server->Start();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (const char* command : {"XSHA256 huge", "XMD5 huge", "XSHA1 big"}) {
        auto client = std::make_unique<LoopbackClient>(server->ListeningPort());
        client->ReadLine();
        client->Command("USER u");
        EXPECT_EQ(client->Command("PASS p"), "230 User u logged in.");
        client->SendLine(command);
        clients.push_back(std::move(client));
    }
    gate_->Set(false);  // the third waits at its first read until after the server has gone
    PumpPending();
    // Destroying the server joins its workers on the test's thread, so a worker held at the gate
    // must be released from another one; opening the gate after the reset would hang. The lambda
    // keeps its own share of the gate.
    std::thread opener([gate = gate_] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate->Set(true);
    });
    // The owner was built on this server, so it goes first.
    owner.reset();
    server.reset();
    opener.join();
    for (const auto& client : clients) {
        EXPECT_TRUE(client->WaitClosed());
    }
}

TEST_F(ChecksumTest, FileTimesAndFreeSpace) {
    // The order of the rows matters: each MDTM reads back what the rows before it left. The
    // fraction .123 is accepted but dropped, and the refused UNIX.mode leaves the time alone, so
    // "text" keeps 20200101000000 and does not move to the second after. 2023 has no 29 February,
    // the next time is one digit short, and the MFF row without a semicolon does not end its fact.
    const std::vector<Exchange> table = {
        {"MFMT 20240229123456 one", "213 Modify=20240229123456; one"},
        {"MDTM one", "213 20240229123456.000"},
        {"MFMT 20240102030405.123 two words", "213 Modify=20240102030405; two words"},
        {"MDTM two words", "213 20240102030405.000"},
        {"MFF modify=20200101000000; text", "213 modify=20200101000000; text"},
        {"MDTM text", "213 20200101000000.000"},
        {"MFF Modify=20200101000001;UNIX.mode=0644; text",
         "504 MFF: fact 'UNIX.mode' cannot be set."},
        {"MDTM text", "213 20200101000000.000"},
        {"MFMT 20230229000000 one", "501 Syntax error in MFMT parameters."},
        {"MFMT 2024022912345 one", "501 Syntax error in MFMT parameters."},
        {"MFMT 20240229123456", "501 Syntax error in MFMT parameters."},
        {"MFF modify=20200101000000 text", "501 Syntax error in MFF parameters."},
        {"MFMT 20240229123456 SECRET", "550 'C:\\SECRET': no such file or directory."},
        {"MFMT 20240229123456 missing", "550 'C:\\missing': no such file or directory."},
        {"MFMT 20240229123456 dir", "550 'C:\\dir': no such file or directory."},
        // A tree in memory cannot tell its free space.
        {"AVBL", "550 'C:\\': available space unknown."},
        {"AVBL missing", "550 'C:\\missing\\': no such file or directory."},
        {"CLNT", "501 CLNT needs the client's name."},
        {"CLNT rclone/v1.60.1", "200 Noted."},
    };
    auto client = LogIn();
    for (const Exchange& row : table) {
        EXPECT_EQ(client->Command(row.command), row.reply) << row.command;
    }
    // The test has one session, at index 0. Its name comes from the last row, as the bare CLNT was
    // refused.
    EXPECT_EQ(server_.ClientAt(0)->Options().ClientName, "rclone/v1.60.1");
}

TEST(FactTime, ParsesOnlyDatesThatExist) {
    EXPECT_EQ(ParseFactTime("19700101000000"), 0);
    // 1 March 2024 is day 19783 since 1970, and 19783 * 86400 - 1 = 1709251199 is the last second
    // of the leap day. The fraction is dropped, and formatting writes none.
    EXPECT_EQ(ParseFactTime("20240229235959.5"), 1709251199);
    EXPECT_EQ(FormatFactTime(1709251199), "20240229235959");
    // In order: empty, 13 digits, 15 digits, 30 February, month 13, hour 24, a point without
    // digits, a letter among the digits, and a letter after the fraction. Each gives an empty
    // result, not an exception.
    for (const char* bad :
         {"", "2024022923595", "202402292359590", "20240230000000", "20241301000000",
          "20240101240000", "20240101000000.", "2024010100000x", "20240101000000.5x"}) {
        EXPECT_FALSE(ParseFactTime(bad).has_value()) << bad;
    }
}

TEST(ChecksumArgument, NamesAndRanges) {
    struct Row {
        std::string params;
        std::string path;
        std::optional<std::pair<std::int64_t, std::int64_t>> range;
        bool malformed;
    };
    // Without quotes, two numbers at the end are a range only if a name is left before them:
    // "a.txt 5" and "0 5" are names as a whole. A closing quote ends the name, so what follows
    // must be a full range or nothing, and one number alone is malformed. An unclosed quote is
    // part of a plain name. The large row starts at 2^32, which needs 64-bit offsets.
    const std::vector<Row> table = {
        {"a.txt", "a.txt", std::nullopt, false},
        {"a b.txt", "a b.txt", std::nullopt, false},
        {"a.txt 0 5", "a.txt", std::pair<std::int64_t, std::int64_t>{0, 5}, false},
        {"a b 4294967296 5368709120", "a b",
         std::pair<std::int64_t, std::int64_t>{4294967296, 5368709120}, false},
        {"a.txt 5", "a.txt 5", std::nullopt, false},
        {"\"a 1 2\"", "a 1 2", std::nullopt, false},
        {"\"a 1 2\" 3 4", "a 1 2", std::pair<std::int64_t, std::int64_t>{3, 4}, false},
        {"\"a\" 3", "a", std::nullopt, true},
        {"\"a", "\"a", std::nullopt, false},
        {"0 5", "0 5", std::nullopt, false},
    };
    for (const Row& row : table) {
        const TChecksumArgument argument = ParseChecksumArgument(row.params);
        EXPECT_EQ(argument.Path, row.path) << row.params;
        EXPECT_EQ(argument.Malformed, row.malformed) << row.params;
        // An ASSERT, because the lines below dereference the parsed range and must not run when it
        // is absent.
        ASSERT_EQ(argument.Range.has_value(), row.range.has_value()) << row.params;
        if (row.range) {
            EXPECT_EQ(argument.Range->Start, row.range->first) << row.params;
            EXPECT_EQ(argument.Range->End, row.range->second) << row.params;
        }
    }
}

}  // namespace
}  // namespace halvik
