// The owner's part in the file and transfer commands: refusals, replaced paths, the order of
// event and argument checks, and listings the owner supplies or changes.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "logged_in_engine.h"

namespace halvik {
namespace {

using test::LoopbackClient;
using test::PumpUntil;

// "C:\FTP" and hexadecimal digits, as the engine names the files of STOU.
bool IsUniqueName(std::string_view text) {
    // The size must exceed that of the prefix, so at least one digit is required: "C:\FTP1A"
    // passes, "C:\FTP" alone does not. Lower-case digits are refused too.
    constexpr std::string_view prefix = "C:\\FTP";
    return text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix &&
           text.find_first_not_of("0123456789ABCDEF", prefix.size()) == std::string_view::npos;
}

// Logs a client in to an engine whose owner is steered by three fields. The handlers note each
// path in seen_, swap it if replace_ has an entry for it, and answer with allow_. They read the
// fields when they are called, so a test can set them after the handlers are installed.
class OwnerTest : public test::LoggedInEngineTest {
protected:
    void InstallOwner() override {
        auto decide = [this](TFtpCtrlSocket&, TFtpString& path, bool& allowed) {
            // Noted before any replacement, so seen_ holds the path as the engine worked it out
            // and not the owner's substitute.
            seen_.push_back(path.str());
            if (const auto it = replace_.find(path.str()); it != replace_.end()) {
                path = it->second;
            }
            allowed = allow_;
        };
        owner_.OnValidateDele = decide;
        owner_.OnValidateRnFr = decide;
        owner_.OnValidateRnTo = decide;
        owner_.OnValidateRmd = decide;
        owner_.OnValidateGet = decide;
        owner_.OnValidatePut = decide;
        // This event gets its path as const, so it cannot share the handler above and has no
        // replacement step.
        owner_.OnMakeDirectory = [this](TFtpCtrlSocket&, const TFtpString& path, bool& allowed) {
            seen_.push_back(path.str());
            allowed = allow_;
        };
    }

    // The file and the folder give the commands something real to act on, and show afterwards
    // whether a refused command touched the disk.
    void SetUp() override {
        LoggedInEngineTest::SetUp();
        testing::WriteFileText(folder_.File("a.txt"), "a");
        std::filesystem::create_directory(folder_.Path() / "d");
    }

    struct Exchange {
        std::string command;
        std::string reply;
        std::string seen;  // the path the owner's event was given
    };

    // Comparing with a list of exactly one path checks the count as well: the event must come once
    // per command, neither skipped nor repeated.
    void Run(const std::vector<Exchange>& table) {
        for (const Exchange& e : table) {
            seen_.clear();
            EXPECT_EQ(client_->Command(e.command), e.reply) << e.command;
            EXPECT_EQ(seen_, std::vector<std::string>{e.seen}) << e.command;
        }
    }

    // Refusing is the starting point; a test that expects a command to succeed has to set this
    // first.
    bool allow_ = false;
    std::vector<std::string> seen_;
    std::map<std::string, std::string> replace_;
};

// The codes and wording differ from command to command and are compared to the letter. XRMD and
// XMKD answer just as RMD and MKD do. The third column is the path the event must see.
const std::vector<std::vector<std::string>> kRefusals = {
    // command, reply; an empty argument is refused too, and the event sees the folder itself
    {"DELE a.txt", "550 Permission denied.", "C:\\a.txt"},
    {"DELE", "550 Permission denied.", "C:\\"},
    {"RNFR a.txt", "500 Cannot RNFR.", "C:\\a.txt"},
    {"RNFR", "500 Cannot RNFR.", "C:\\"},
    {"RNTO b.txt", "500 Cannot RNTO.", "C:\\b.txt"},
    {"RNTO", "500 Cannot RNTO.", "C:\\"},
    {"RMD d", "500 Cannot remove directory.", "C:\\d"},
    {"XRMD", "500 Cannot remove directory.", "C:\\"},
    {"MKD new", "550 'C:\\new': can't create directory.", "C:\\new"},
    {"XMKD", "550 'C:\\': can't create directory.", "C:\\"},
    {"RETR a.txt", "500 Cannot RETR.", "C:\\a.txt"},
    {"STOR a.txt", "501 Permission Denied", "C:\\a.txt"},
    {"APPE a.txt", "500 Cannot APPE.", "C:\\a.txt"},
};

// RNTO is sent here with no accepted RNFR before it, and the owner is still asked and its refusal
// is the reply. The check for a pending rename therefore has to come after the event.
TEST_F(OwnerTest, ARefusalWinsOverTheArgumentChecks) {
    std::vector<Exchange> table;
    for (const auto& r : kRefusals) {
        table.push_back({r[0], r[1], r[2]});
    }
    Run(table);
    seen_.clear();
    // STOU stands outside the table because the engine makes up the name; only its form can be
    // checked.
    const std::string stou = client_->Command("STOU");
    EXPECT_EQ(stou, "501 Permission Denied");
    // Stops the test here on a wrong count, because the next line reads the first element.
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_TRUE(IsUniqueName(seen_[0])) << seen_[0];
    EXPECT_EQ(testing::ReadFileText(folder_.File("a.txt")), "a");
    EXPECT_TRUE(std::filesystem::is_directory(folder_.Path() / "d"));
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "new"));
}

// A missing handler must count as a no, with the same replies as an owner that refuses. The path
// column is left unused, as no handler is there to record anything.
TEST_F(OwnerTest, WithoutHandlersEverythingIsRefused) {
    owner_.OnValidateDele = nullptr;
    owner_.OnValidateRnFr = nullptr;
    owner_.OnValidateRnTo = nullptr;
    owner_.OnValidateRmd = nullptr;
    owner_.OnValidateGet = nullptr;
    owner_.OnValidatePut = nullptr;
    owner_.OnMakeDirectory = nullptr;
    allow_ = true;  // would allow, were it asked
    for (const auto& r : kRefusals) {
        EXPECT_EQ(client_->Command(r[0]), r[1]) << r[0];
    }
    EXPECT_EQ(client_->Command("STOU"), "501 Permission Denied");
    EXPECT_EQ(testing::ReadFileText(folder_.File("a.txt")), "a");
}

// The rows build on each other. alias.txt leads to real.txt and target.txt to renamed.txt, so the
// rename makes the very file that the DELE of gone.txt, also led to renamed.txt, then removes.
// Moving the DELE before the RNTO would leave it nothing to delete.
TEST_F(OwnerTest, AllowedCommandsWorkOnThePathTheOwnerLeft) {
    allow_ = true;
    testing::WriteFileText(folder_.File("real.txt"), "real");
    std::filesystem::create_directory(folder_.Path() / "realdir");
    replace_ = {{"C:\\alias.txt", "C:\\real.txt"},
                {"C:\\target.txt", "C:\\renamed.txt"},
                {"C:\\aliasdir", "C:\\realdir"},
                {"C:\\gone.txt", "C:\\renamed.txt"}};
    Run({
        {"RNFR alias.txt", "350 File exists, ready for destination name.", "C:\\alias.txt"},
        {"RNTO target.txt", "250 File 'C:\\real.txt' renamed to 'C:\\renamed.txt'.",
         "C:\\target.txt"},
        {"DELE gone.txt", "250 File 'C:\\renamed.txt' deleted.", "C:\\gone.txt"},
        {"RMD aliasdir", "250 'C:\\realdir': directory removed.", "C:\\aliasdir"},
        // Allowed, an empty argument is a syntax error after the event.
        {"DELE", "501 Syntax error in parameter.", "C:\\"},
        {"RNFR", "501 Syntax error is parameter.", "C:\\"},
        {"MKD", "501 Syntax error in parameter.", "C:\\"},
    });
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "real.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "renamed.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "realdir"));
}

TEST_F(OwnerTest, UniqueNameOfferedByTheOwner) {
    allow_ = true;
    std::string offer;
    // The handler holds offer by reference, so each STOU is offered whatever was assigned just
    // before it. The name arrives empty, and the owner fills it in.
    owner_.OnGetUniqueFileName = [&](TFtpCtrlSocket&, TFtpString& name) {
        EXPECT_TRUE(name.empty());
        name = offer;
    };
    auto data = OpenPassive();
    offer = "mine.txt";
    EXPECT_EQ(client_->Command("STOU"), "150 Opening data connection for mine.txt.");
    data->Close();  // no byte: no file
    EXPECT_EQ(client_->ReadLine(), "250 'mine.txt': file created.");
    data = OpenPassive();
    offer = "a.txt";  // taken: the engine makes a name of its own
    const std::string reply = client_->Command("STOU");
    constexpr std::string_view opening = "150 Opening data connection for ";
    // A backward search that starts at position 0 can match only there, so this asks whether the
    // reply begins with the opening.
    ASSERT_EQ(reply.rfind(opening, 0), 0u) << reply;
    // What lies between the opening and the closing full stop is the name; the 1 taken off the
    // length is that full stop.
    EXPECT_TRUE(IsUniqueName(
        std::string_view(reply).substr(opening.size(), reply.size() - opening.size() - 1)))
        << reply;
    EXPECT_EQ(reply.back(), '.');
}

// A listing stream that tells when it is freed.
class OwnerStream : public TMemoryStream {
public:
    // The flag belongs to the test and must outlive the stream, since the destructor writes
    // through the reference.
    explicit OwnerStream(bool& freed) : freed_(freed) {}
    ~OwnerStream() override { freed_ = true; }

private:
    bool& freed_;
};

TEST_F(OwnerTest, AListingTheOwnerSuppliesIsSentAsItIsAndStaysTheOwners) {
    bool freed = false;
    bool altered = false;
    TStream* supplied = nullptr;
    owner_.OnBuildDirectory = [&](TFtpCtrlSocket& client, TFtpString& directory, bool detailed) {
        // The client typed a forward slash; the owner is given the path with a backslash.
        EXPECT_EQ(directory, "sub\\*.txt");
        EXPECT_TRUE(detailed);
        auto stream = std::make_unique<OwnerStream>(freed);
        stream->WriteText("owner line\r\n");
        stream->Seek(0);
        // The address is kept before ownership moves to the session, and serves only to tell this
        // stream from a later one.
        supplied = stream.get();
        client.SupplyListing(std::move(stream));
    };
    // Must stay unset: a listing that the owner supplied is not offered for alteration.
    owner_.OnAlterDirectory = [&](TFtpCtrlSocket&, TFtpString&, bool) { altered = true; };
    auto data = OpenPassive();
    EXPECT_EQ(client_->Command("LIST sub/*.txt"),
              "150 Opening data connection for directory list.");
    EXPECT_EQ(data->ReadLine(), "owner line");
    EXPECT_TRUE(data->WaitClosed());
    EXPECT_EQ(client_->ReadLine(), "226 Transfer complete.");
    EXPECT_FALSE(altered);
    EXPECT_FALSE(freed);
    // Still held by the session when the next listing comes, it goes then, whoever made it.
    owner_.OnBuildDirectory = nullptr;
    data = OpenPassive();
    EXPECT_EQ(client_->Command("LIST"), "150 Opening data connection for directory list.");
    EXPECT_TRUE(freed);
    EXPECT_NE(server_.ClientAt(0)->Transfer().Stream(), supplied);
}

// The client asks for "whatever", but the pattern set in the first event is the one that is listed
// and that the second event sees, as the "not found" line shows. Text the second event adds goes
// out after the engine's own.
TEST_F(OwnerTest, TheOwnerMayChangeTheEnginesListing) {
    owner_.OnBuildDirectory = [](TFtpCtrlSocket&, TFtpString& directory, bool detailed) {
        EXPECT_FALSE(detailed);
        directory = "nothing*";
    };
    owner_.OnAlterDirectory = [](TFtpCtrlSocket& client, TFtpString& directory, bool) {
        EXPECT_EQ(directory, "nothing*");
        // The cast relies on the engine building its own listing in a TMemoryStream. It would not
        // hold for a supplied stream of another kind.
        auto* stream = static_cast<TMemoryStream*>(client.Transfer().Stream());
        EXPECT_EQ(stream->Data(), "C:\\nothing* not found\r\n");
        stream->WriteText("added\r\n");
    };
    auto data = OpenPassive();
    EXPECT_EQ(client_->Command("NLST whatever"), "150 Opening data connection for directory list.");
    EXPECT_EQ(data->ReadLine(), "C:\\nothing* not found");
    EXPECT_EQ(data->ReadLine(), "added");
    EXPECT_TRUE(data->WaitClosed());
    EXPECT_EQ(client_->ReadLine(), "226 Transfer complete.");
    // Unlike a supplied listing, the engine's own is let go once the transfer is over. This can
    // happen after the client has its reply, hence the pumping.
    EXPECT_TRUE(PumpUntil([&] { return server_.ClientAt(0)->Transfer().Stream() == nullptr; }));
}

}  // namespace
}  // namespace halvik
