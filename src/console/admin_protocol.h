#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QJsonObject>
#include <QJsonValue>

namespace halvik {

// The admin protocol's framing and messages (docs/admin-protocol.md): newline-delimited JSON
// objects, one per line, each at most kMaxAdminMessageBytes. Pure: no sockets, so both ends and
// the fuzzer use the same reader and writers.

inline constexpr int kAdminProtocolVersion = 1;
inline constexpr std::size_t kMaxAdminMessageBytes = 64 * 1024;  // a line, without its '\n'
// The member of the first message of each end that names the version it speaks.
inline constexpr std::string_view kAdminVersionMember = "halvik-admin";
// The socket's name in its folder when AdminSocket is not set.
inline constexpr std::string_view kAdminSocketName = "admin.sock";

// The socket halvik-ftpd listens on: AdminSocket when set; otherwise admin.sock in
// runtimeDirectory (systemd's $RUNTIME_DIRECTORY) when that is set and not empty, else in the
// program folder (which ends with '/').
std::string AdminSocketPath(std::string_view configured, std::string_view folder,
                            const char* runtimeDirectory);

// Cuts a byte stream into messages. A message longer than the limit ends the stream: the
// reader reports it once and takes nothing more (a client that sends megabytes without a
// newline is dropped rather than buffered).
class TAdminLineReader {
public:
    enum class TState { Reading, TooLong };

    explicit TAdminLineReader(std::size_t maxBytes = kMaxAdminMessageBytes) : max_(maxBytes) {}

    // Appends the bytes and returns the complete messages they ended, without their '\n' (a
    // '\r' before it is dropped too); empty lines are skipped. After TooLong, returns nothing.
    std::vector<std::string> Append(std::string_view bytes);
    TState State() const { return state_; }
    std::size_t Pending() const { return pending_.size(); }

private:
    std::size_t max_;
    std::string pending_;
    TState state_ = TState::Reading;
};

// A protocol error: code is one of the words of docs/admin-protocol.md.
struct TAdminError {
    std::string Code;
    std::string Message;
};

// A client's message as the server reads it.
struct TAdminRequest {
    QJsonValue Id;  // a number or a string, echoed in the reply; null when it had none
    std::string Op;
    QJsonObject Message;  // the whole object, for the request's own members
};
struct TAdminHello {
    int Version = 0;
    std::string Client;
};
struct TClientMessage {
    enum class TKind { Hello, Request, Refused };
    TKind Kind = TKind::Refused;
    TAdminHello Hello;
    TAdminRequest Request;
    TAdminError Error;  // Refused: why (with Request.Id when the line had a usable id)
};

// Reads one line of a client. Before the hello (helloDone false) only a hello is taken; one of
// another version is Refused with code "version". After it, a request needs "op" (a string) and
// may have "id" (a number or a string).
TClientMessage ReadClientMessage(std::string_view line, bool helloDone);

// The server's messages, each a line with its '\n'.
std::string WelcomeMessage(std::string_view serverVersion, std::string_view folder);
std::string ReplyMessage(const QJsonValue& id, const QJsonValue& result);
std::string ErrorMessage(const QJsonValue& id, const TAdminError& error);
std::string EventMessage(std::string_view event, QJsonObject members);

// The client's side: its hello, a request, and a server line read back (nothing when it is not a
// JSON object).
std::string HelloMessage(std::string_view client);
std::string RequestMessage(int id, std::string_view op, QJsonObject members = {});
std::optional<QJsonObject> ReadServerMessage(std::string_view line);

// A UTF-8 text for JSON; bytes that are no UTF-8 become U+FFFD.
QString JsonText(std::string_view text);
// The same text appended to out as a JSON string, quotes included, as QJsonDocument writes it:
// for replies too large to build as QJson objects first.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace halvik
