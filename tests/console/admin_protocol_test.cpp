/*
 * Checks the admin socket's line protocol from both ends. Bytes are cut into lines by the reader,
 * a line is judged as hello, request or refusal, and replies and events are built as one JSON
 * object per line and read back. Around that stand the choice of the socket's path, the checks on
 * numeric members, the search for a ban by address, and the session list, whose directly written
 * form must equal the one built through Qt's JSON classes.
 */
#include "console/admin_protocol.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include "console/admin_json.h"

namespace halvik {
namespace {

// The reader cuts messages at '\n' wherever the bytes break, and ends the stream at the first
// message past the limit, including one that never ends (a flood without a newline).
TEST(AdminLineReaderTest, CutsMessagesAndStopsAtTheFirstThatIsTooLong) {
    // All rows run with a limit of 16. A "\r" before the newline is dropped and does not count
    // towards the limit, even when the two arrive in different chunks. The endless row fails at
    // its second chunk, as 10 + 10 is over 16 without a newline. Once too long, the reader
    // delivers nothing more, though lines completed earlier still come out.
    struct Row {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        TAdminLineReader::TState state;
    } rows[] = {
        {"one", {"{\"a\":1}\n"}, {"{\"a\":1}"}, TAdminLineReader::TState::Reading},
        {"split",
         {"{\"a\"", ":1}\r", "\n{}\n"},
         {"{\"a\":1}", "{}"},
         TAdminLineReader::TState::Reading},
        {"empty lines skipped", {"\n\r\n{}\n"}, {"{}"}, TAdminLineReader::TState::Reading},
        {"truncated waits", {"{\"a\":"}, {}, TAdminLineReader::TState::Reading},
        {"exactly the limit",
         {std::string(16, 'x') + "\r\n"},
         {std::string(16, 'x')},
         TAdminLineReader::TState::Reading},
        {"one past the limit",
         {std::string(17, 'x') + "\n"},
         {},
         TAdminLineReader::TState::TooLong},
        {"endless",
         {std::string(10, 'x'), std::string(10, 'x')},
         {},
         TAdminLineReader::TState::TooLong},
        {"nothing after too long",
         {"{}\n" + std::string(20, 'x') + "\n{}\n", "{}\n"},
         {"{}"},
         TAdminLineReader::TState::TooLong},
    };
    for (const Row& row : rows) {
        TAdminLineReader reader(16);
        std::vector<std::string> lines;
        for (const std::string& chunk : row.chunks) {
            for (std::string& line : reader.Append(chunk)) {
                lines.push_back(std::move(line));
            }
        }
        EXPECT_EQ(lines, row.lines) << row.name;
        EXPECT_EQ(reader.State(), row.state) << row.name;
        // The reader may hold one byte more than the limit: 16 characters and a "\r" whose newline
        // has not arrived. This bounds what a peer can make it store.
        EXPECT_LE(reader.Pending(), 17u) << row.name;
    }
}

// The hello comes first and names the version; after it, requests name their op.
TEST(AdminMessageTest, ReadsHelloThenRequestsAndRefusesTheRest) {
    using TKind = TClientMessage::TKind;
    // JSON is judged before the hello, so a bare string is "bad-json" even on a new connection,
    // and so is an array, being no object. A whole number other than 1 gives "version", but the
    // text "1" is no hello at all. An id may be a number, a text or absent; an array is refused.
    struct Row {
        const char* line;
        bool helloDone;
        TKind kind;
        const char* code;  // of a refusal
        const char* op;
    } rows[] = {
        {R"({"halvik-admin": 1, "client": "t"})", false, TKind::Hello, "", ""},
        {R"({"halvik-admin": 2})", false, TKind::Refused, "version", ""},
        {R"({"halvik-admin": "1"})", false, TKind::Refused, "no-hello", ""},
        {R"({"id": 1, "op": "status"})", false, TKind::Refused, "no-hello", ""},
        {R"({"id": 1, "op": "status"})", true, TKind::Request, "", "status"},
        {R"({"id": "a", "op": "sessions.kick", "session": 4})", true, TKind::Request, "",
         "sessions.kick"},
        {R"({"op": "status"})", true, TKind::Request, "", "status"},
        {R"({"id": [1], "op": "status"})", true, TKind::Refused, "bad-request", ""},
        {R"({"id": 1})", true, TKind::Refused, "bad-request", ""},
        {R"({"id": 1, "op": 7})", true, TKind::Refused, "bad-request", ""},
        {R"({"id": 1, "op": "status")", true, TKind::Refused, "bad-json", ""},
        {"not json", true, TKind::Refused, "bad-json", ""},
        {"[1, 2]", true, TKind::Refused, "bad-json", ""},
        {"\"text\"", false, TKind::Refused, "bad-json", ""},
    };
    for (const Row& row : rows) {
        const TClientMessage message = ReadClientMessage(row.line, row.helloDone);
        EXPECT_EQ(message.Kind, row.kind) << row.line;
        EXPECT_EQ(message.Error.Code, row.code) << row.line;
        EXPECT_EQ(message.Request.Op, row.op) << row.line;
    }
}

TEST(AdminMessageTest, RepliesEchoTheIdAndReadBack) {
    const std::string reply = ReplyMessage(QJsonValue(3), QJsonObject{{"taken", true}});
    ASSERT_TRUE(reply.ends_with('\n'));
    // The newline is cut off first, as the reader on the other end hands over lines without it.
    const auto read = ReadServerMessage(std::string_view(reply).substr(0, reply.size() - 1));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value("id").toInt(), 3);
    EXPECT_TRUE(read->value("ok").toBool());
    EXPECT_TRUE(read->value("result").toObject().value("taken").toBool());

    const std::string error = ErrorMessage(QJsonValue("x"), {"not-found", "no session 9"});
    const auto refused = ReadServerMessage(std::string_view(error).substr(0, error.size() - 1));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value("id").toString(), "x");
    EXPECT_FALSE(refused->value("ok").toBool());
    EXPECT_EQ(refused->value("error").toObject().value("code").toString(), "not-found");

    // A line of the log names what a client typed: bytes that are no UTF-8 still make JSON,
    // and a newline in a text never ends the message early.
    const std::string event = EventMessage("log", {{"line", JsonText("[1] USER \xff\xfe\nx")}});
    // The newline inside the text must be written as the two characters "\n", leaving the
    // terminator as the only raw one.
    EXPECT_EQ(std::count(event.begin(), event.end(), '\n'), 1);
    EXPECT_TRUE(ReadServerMessage(std::string_view(event).substr(0, event.size() - 1)));

    const auto welcome = ReadServerMessage(WelcomeMessage("0.96", "/srv/"));
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->value("halvik-admin").toInt(), kAdminProtocolVersion);
    EXPECT_EQ(ReadClientMessage(HelloMessage("t"), false).Kind, TClientMessage::TKind::Hello);
}

// A path that is set wins, then the runtime directory, then the server's folder. Of several
// directories joined by ":" the first is taken, and its closing slash is not doubled. A null
// pointer, which getenv returns for an unset variable, counts like an empty text.
TEST(AdminSocketPathTest, SettingThenRuntimeDirectoryThenFolder) {
    EXPECT_EQ(AdminSocketPath("/x/a.sock", "/srv/", "/run/h"), "/x/a.sock");
    EXPECT_EQ(AdminSocketPath("", "/srv/", "/run/h"), "/run/h/admin.sock");
    EXPECT_EQ(AdminSocketPath("", "/srv/", "/run/h/:/run/other"), "/run/h/admin.sock");
    EXPECT_EQ(AdminSocketPath("", "/srv/", ""), "/srv/admin.sock");
    EXPECT_EQ(AdminSocketPath("", "/srv/", nullptr), "/srv/admin.sock");
}

TEST(AdminJsonTest, MembersAreCheckedAndBansFoundByKeyOrAddress) {
    const QJsonObject message =
        QJsonDocument::fromJson(R"({"session": 4, "half": 1.5, "text": "4", "big": 1e300})")
            .object();
    // The last three arguments are the default and the allowed range.
    EXPECT_EQ(IntMember(message, "session", -1, 1, 100), 4);
    EXPECT_EQ(IntMember(message, "absent", 7, 0, 100), 7);
    for (const char* name : {"half", "text", "big", "absent"}) {
        // The default -1 lies outside 1 to 100, which makes the member required: "absent" throws
        // here, while the default 7 was returned above. A fraction, a number in quotes and a value
        // too large are refused, not rounded or converted.
        EXPECT_THROW(IntMember(message, name, -1, 1, 100), TBadParameter) << name;
        EXPECT_THROW(Int64Member(message, name), TBadParameter) << name;
    }

    TDefenderBan v4;
    v4.Key = ParseAddressRange("127.0.0.2");
    TDefenderBan v6;
    v6.Key = ParseAddressRange("2001:db8::/64");
    const std::vector<TDefenderBan> bans{v4, v6};
    // A ban is found by its own key or by an address inside it, so "2001:db8::7" hits the /64. A
    // wider range such as the /48 is not covered, and a text that is no address finds nothing.
    EXPECT_EQ(BanCovering(bans, "127.0.0.2"), v4);
    EXPECT_EQ(BanCovering(bans, "2001:db8::/64"), v6);
    EXPECT_EQ(BanCovering(bans, "2001:db8::7"), v6);
    EXPECT_EQ(BanCovering(bans, "127.0.0.3"), std::nullopt);
    EXPECT_EQ(BanCovering(bans, "2001:db8::/48"), std::nullopt);
    EXPECT_EQ(BanCovering(bans, "host"), std::nullopt);
}

// The session list written by hand is the document QJson would write: texts with quotes,
// backslashes, control bytes and bytes that are no UTF-8, times set and unset, both directions.
TEST(AdminJsonTest, TheSessionListWrittenDirectlyIsTheQJsonDocument) {
    // Stays at the defaults otherwise, so its times are 0 and test how an unset time is written.
    TSessionSnapshot idle;
    idle.Number = 1;
    idle.UserName = "bob";
    idle.Address = "127.0.0.1";
    TSessionSnapshot busy;
    busy.Number = 42;
    // Holds a quote, a backslash, two control bytes, a byte that is never valid in UTF-8, and a
    // valid two-byte character, so each kind of escaping is met in one name.
    busy.UserName = "e\"v\\e\x01\x1f\xff\xc3\xa9";
    busy.Address = "2001:db8::7";
    busy.Live = true;
    busy.ConnectTime = EncodeDateTime({2027, 1, 5, 10, 0, 0, 0});
    busy.LastActivity = EncodeDateTime({2027, 1, 5, 10, 0, 9, 500});
    busy.Transferring = true;
    busy.Direction = TTransferDirection::Upload;
    busy.File = "dir/\tnew.bin";
    busy.BytesMoved = 1000;
    // 2 to the power of 40 does not fit in 32 bits, so a size narrowed on the way would show.
    busy.FileSize = 1LL << 40;
    busy.TransferStart = busy.LastActivity;
    busy.TotalDown = 7;
    busy.TotalUp = 8;
    busy.ThrottleDown = 102400;
    TSessionSnapshot down = busy;
    down.Number = 43;
    down.Direction = TTransferDirection::Download;
    // An empty list, one session and three cover the commas between entries. The ids vary too: a
    // number, a text whose quote needs escaping, and null.
    for (const auto& [id, sessions] :
         {std::pair<QJsonValue, std::vector<TSessionSnapshot>>{QJsonValue(3), {}},
          {QJsonValue("x\"y"), {idle}},
          {QJsonValue(), {idle, busy, down}}}) {
        const std::string direct = SessionsReply(id, sessions);
        const std::string built = ReplyMessage(id, SessionsJson(sessions));
        ASSERT_TRUE(direct.ends_with('\n'));
        EXPECT_EQ(std::count(direct.begin(), direct.end(), '\n'), 1);
        QJsonParseError error{};
        const QJsonDocument read =
            QJsonDocument::fromJson(QByteArray::fromStdString(direct), &error);
        // Needed besides the comparison: a text that fails to parse gives a null document, and two
        // of those would compare equal.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << direct;
        // Parsed documents are compared, so the order of members and the spacing may differ
        // between the two writers.
        EXPECT_EQ(read, QJsonDocument::fromJson(QByteArray::fromStdString(built))) << direct;
    }
}

}  // namespace
}  // namespace halvik
