// The admin endpoint's message reader over any bytes a client could send. The input is the byte
// stream; its first byte, when there is one, picks the sizes of the reads it arrives in (as a
// socket may cut it anywhere).
//
// The reader's contract, besides the sanitizers: a message is never empty, never holds '\n' and
// is at most the limit (one '\r' before the '\n' is not part of it; more are JSON's blanks); the
// messages and the end state are the same however the stream is cut. Each message read as a
// client's line (before and after the hello) gives a hello of version 1 only, a request with an op
// and an id that is a number, a string or null, or a refusal with a code; the reply to it is one
// line that reads back as an object with the same id. The members a request's handler reads
// (integers, byte rates, an address) are taken or refused with TBadParameter, never anything else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/admin_json.h"
#include "console/admin_protocol.h"
#include "finding.h"

namespace {

using namespace halvik;
using namespace halvik::fuzz;

// Small, so that the inputs reach the limit.
constexpr std::size_t kLimit = 256;

struct TRead {
    std::vector<std::string> lines;
    TAdminLineReader::TState state;
};

TRead ReadInChunks(std::string_view stream, std::size_t chunk) {
    TAdminLineReader reader(kLimit);
    TRead read;
    while (!stream.empty()) {
        const std::size_t size = std::min(chunk, stream.size());
        for (std::string& line : reader.Append(stream.substr(0, size))) {
            read.lines.push_back(std::move(line));
        }
        stream.remove_prefix(size);
    }
    read.state = reader.State();
    return read;
}

void CheckLine(const std::string& line) {
    if (line.empty() || line.size() > kLimit || line.find('\n') != std::string::npos) {
        Finding("a message is 1 to the limit's bytes, without '\\n'", Escaped(line));
    }
}

void CheckMessage(const std::string& line, bool helloDone) {
    const TClientMessage message = ReadClientMessage(line, helloDone);
    switch (message.Kind) {
        case TClientMessage::TKind::Hello:
            if (helloDone || message.Hello.Version != kAdminProtocolVersion) {
                Finding("a hello is taken only first, and only of version 1", Escaped(line));
            }
            break;
        case TClientMessage::TKind::Request:
            if (!helloDone) {
                Finding("no request before the hello", Escaped(line));
            }
            break;
        case TClientMessage::TKind::Refused:
            if (message.Error.Code.empty()) {
                Finding("a refusal has a code", Escaped(line));
            }
            break;
    }
    const QJsonValue& id = message.Request.Id;
    if (!id.isDouble() && !id.isString() && !id.isNull()) {
        Finding("an id is a number, a string or null", Escaped(line));
    }
    const std::string reply = message.Kind == TClientMessage::TKind::Request
                                  ? ReplyMessage(id, QJsonObject())
                                  : ErrorMessage(id, message.Error);
    if (reply.find('\n') != reply.size() - 1) {
        Finding("a reply is one line", Escaped(reply));
    }
    const auto back = ReadServerMessage(std::string_view(reply).substr(0, reply.size() - 1));
    if (!back || back->value(QStringLiteral("id")) != id) {
        Finding("a reply reads back with its id", Escaped(reply));
    }
    if (message.Kind != TClientMessage::TKind::Request) {
        return;
    }
    const QJsonObject& members = message.Request.Message;
    try {
        IntMember(members, "session", -1, 1, INT32_MAX);
    } catch (const TBadParameter&) {
    }
    try {
        IntMember(members, "lines", 100, 0, 1000);
    } catch (const TBadParameter&) {
    }
    try {
        Int64Member(members, "download");
    } catch (const TBadParameter&) {
    }
    TDefenderBan ban;
    ban.Key = ParseAddressRange("2001:db8::/64");
    BanCovering({ban}, members.value(QStringLiteral("address")).toString().toStdString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    std::size_t chunk = 1;
    if (!stream.empty()) {
        chunk = static_cast<unsigned char>(stream.front()) % 64 + 1;
        stream.remove_prefix(1);
    }
    const TRead whole = ReadInChunks(stream, stream.size() + 1);
    const TRead cut = ReadInChunks(stream, chunk);
    if (whole.lines != cut.lines || whole.state != cut.state) {
        Finding("the messages do not depend on how the stream is cut", Escaped(stream));
    }
    for (const std::string& line : whole.lines) {
        CheckLine(line);
        CheckMessage(line, false);
        CheckMessage(line, true);
    }
    return 0;
}
