/*
 * Carries out the commands that need a running server. The words are split into a command line,
 * checked against the commands handled here, and run as one request over a Unix socket whose reply
 * is printed as text or JSON. A connection has a fixed order: read the welcome, compare versions,
 * say hello, then ask. Failures travel as exceptions, and the entry point at the end turns them
 * into a message and an exit status, or into an empty result that leaves the command to the
 * caller.
 */
#include "admin/server_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "admin/program_files.h"
#include "config/ini_keys.h"
#include "config/settings.h"
#include "config/version.h"
#include "console/admin_protocol.h"
#include "platform/ini_file.h"
#include "platform/str_to_int.h"

namespace halvik::admin {

namespace {

constexpr std::string_view kProgram = "halvik-admin";
constexpr int kDone = 0;
// Also the status when no server answers, and for any other failure that is not a usage error.
constexpr int kRefused = 1;
constexpr int kUsage = 2;
// Seconds a reply may take; a follow waits for as long as it runs.
constexpr int kReplySeconds = 20;
// A server's message (a list of many sessions) may be far longer than a client's.
constexpr std::size_t kMaxServerMessageBytes = 256u << 20;
// Where the unit's RuntimeDirectory puts the socket of the system service.
constexpr std::string_view kServiceSocket = "/run/halvik-ftpd/admin.sock";

// A wrong command line. RunServerCommand adds the hint about --help and returns kUsage for this
// type alone.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The server was reached but did not do what was asked, or the talk with it broke off. It has no
// handler of its own: the general one prints it and returns kRefused.
class ERefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// No server answers: the message says where it was looked for.
class ENoServer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The words after the command, with the options this file knows taken out.
struct TCommandLine {
    bool json = false;
    // Stays unset without --socket, and then Connect looks for the endpoint itself.
    std::optional<std::string> socket;
    std::vector<std::string> words;    // the command and its arguments
    std::vector<std::string> options;  // the other options, in order, with their values
};

// The options of these commands that take a value.
bool TakesValue(std::string_view option) {
    // Split and Expect both rely on this list. An option missing here would have its value counted
    // among the words, and Expect would then complain of an unexpected argument.
    return option == "--lines" || option == "--download" || option == "--upload";
}

TCommandLine Split(const std::vector<std::string>& all) {
    TCommandLine line;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& word = all[i];
        if (word == "--json") {
            line.json = true;
        } else if (word == "--socket" || TakesValue(word)) {
            // The value is the next word whatever it looks like, so "--lines -5" stores "-5" as
            // the value and Number refuses it later.
            if (i + 1 == all.size()) {
                throw EUsage(word + " needs a value");
            }
            if (word == "--socket") {
                line.socket = all[++i];
            } else {
                line.options.push_back(word);
                line.options.push_back(all[++i]);
            }
        } else if (word.starts_with("--socket=")) {
            // "--socket=" is 9 characters, so "--socket=/tmp/a.sock" leaves "/tmp/a.sock". No
            // other option has this form: "--lines=50" is kept whole as an option, which Expect
            // refuses.
            line.socket = word.substr(9);
        } else if (word.size() > 1 && word.front() == '-') {
            // Unknown options are only collected here, because which ones are allowed depends on
            // the command. A lone "-" is a word, not an option.
            line.options.push_back(word);
        } else {
            line.words.push_back(word);
        }
    }
    return line;
}

std::string ProgramFolder() {
    // Cuts the file name off the path of config.ini and keeps the separator before it, so a
    // relative name can be appended directly. The path must end in kFileName, as only its length
    // is used: "/srv/halvik/config.ini" loses 10 characters and becomes "/srv/halvik/".
    std::string folder = ProgramFiles().config;
    folder.erase(folder.size() - config_ini::kFileName.size());
    return folder;
}

std::string Canonical(const std::string& path) {
    // Resolves links and dots so that two spellings of one folder compare equal. The weak form
    // accepts a path whose last parts do not exist, and on an error the text is compared as it was
    // given.
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

// One connection to an admin endpoint, read and written in turn: a program of the shell may
// wait on the server, the server never on it.
class TConnection {
public:
    // Connects and reads the welcome; throws ENoServer when nothing answers, ERefused when the
    // server speaks another version or refuses this user.
    explicit TConnection(const std::string& path) : path_(path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path needs room for its closing zero, which the copy below includes. With the 108
        // bytes sun_path has on Linux, the longest path accepted is 107 characters.
        if (path.empty() || path.size() >= sizeof address.sun_path) {
            throw ENoServer(path + ": no socket path");
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 ||
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // Saved first, because close() in Close() may change errno before the message is made.
            const int error = errno;
            Close();
            throw ENoServer("no server answers on " + path + ": " + std::strerror(error));
        }
        // Set before the first read, so that a server which accepts but stays silent cannot hold
        // the program for ever.
        Wait(kReplySeconds);
        const std::optional<QJsonObject> welcome = Next();
        if (!welcome) {
            throw ERefused(path +
                           ": the server closed the connection (is this user allowed? "
                           "see AdminGroup)");
        }
        const QJsonValue version = welcome->value(JsonText(kAdminVersionMember));
        // A missing or non-numeric version reads as 0 and is compared like any other number.
        if (version.toInt() != kAdminProtocolVersion) {
            throw ERefused(path + ": the server speaks admin protocol version " +
                           std::to_string(version.toInt()) + ", this program " +
                           std::to_string(kAdminProtocolVersion));
        }
        // Connect compares this with its own program folder to tell whether it has reached the
        // right server.
        folder_ = welcome->value(QStringLiteral("folder")).toString().toStdString();
        Send(HelloMessage(std::string(kProgram) + " " + std::string(kProductVersion)));
    }
    ~TConnection() { Close(); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    const std::string& Folder() const { return folder_; }

    // Sends the request and returns its result; throws ERefused with the server's error.
    QJsonValue Ask(std::string_view op, QJsonObject members = {}) {
        // Ids start at 1, and a message without an id reads as 0, so it can never pass for the
        // reply to a request.
        const int id = nextId_++;
        Send(RequestMessage(id, op, std::move(members)));
        for (;;) {
            const std::optional<QJsonObject> message = Next();
            if (!message) {
                throw ERefused(path_ + ": the server closed the connection");
            }
            if (message->contains(QStringLiteral("event"))) {
                // An event may arrive ahead of the reply, for instance a log line right after a
                // follow was asked for. It is kept for NextEvent, since dropping it would leave a
                // gap in the output.
                events_.push_back(*message);
                continue;
            }
            if (message->value(QStringLiteral("id")).toInt() != id) {
                continue;
            }
            // A reply without "ok" counts as a failure, as toBool() gives false for a missing
            // value.
            if (!message->value(QStringLiteral("ok")).toBool()) {
                const QJsonObject error = message->value(QStringLiteral("error")).toObject();
                throw ERefused(error.value(QStringLiteral("message")).toString().toStdString());
            }
            return message->value(QStringLiteral("result"));
        }
    }

    // The next event; nothing when the server closed the connection.
    std::optional<QJsonObject> NextEvent() {
        // Events set aside by Ask are older than anything still to be read, so they go first to
        // keep the server's order.
        if (!events_.empty()) {
            QJsonObject event = events_.front();
            events_.erase(events_.begin());
            return event;
        }
        for (;;) {
            std::optional<QJsonObject> message = Next();
            // Messages that are not events are passed over here. An empty result means the
            // connection has ended, and the loop in Run stops on it.
            if (!message || message->contains(QStringLiteral("event"))) {
                return message;
            }
        }
    }

    // Seconds a read may wait; 0: for ever.
    void Wait(int seconds) {
        // The limit holds for each single recv, so a long reply that keeps arriving in pieces
        // starts the time anew with each piece.
        timeval limit{seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

private:
    void Close() {
        // The descriptor is marked closed afterwards, so a second call does nothing and cannot
        // close a number the system has since given to another file.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    void Send(const std::string& message) {
        std::string_view rest = message;
        while (!rest.empty()) {
            // send may take only part of the message: if it takes 60 of 100 bytes, the loop goes
            // on with the remaining 40. MSG_NOSIGNAL turns a closed peer into an error that can be
            // reported, where SIGPIPE would end the program.
            const ssize_t sent = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent <= 0) {
                throw ERefused(path_ + ": " + std::strerror(errno));
            }
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // The next message of the server; nothing at the end of the connection.
    std::optional<QJsonObject> Next() {
        // One recv can bring several messages or only a piece of one. Complete lines wait in
        // lines_ and are used up before the socket is read again; the loop runs on until at least
        // one is there.
        while (lines_.empty()) {
            char buffer[65536];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // With a receive timeout set on a blocking socket, these codes mean that the time ran
            // out.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                throw ERefused(path_ + ": no reply within " + std::to_string(kReplySeconds) +
                               " seconds");
            }
            // Any other read error, such as a reset connection, is treated like an orderly end.
            // The callers decide what the end means: Ask and the constructor throw, NextEvent
            // hands it on.
            if (got <= 0) {
                return std::nullopt;
            }
            for (std::string& line : reader_.Append(std::string_view(buffer, got))) {
                lines_.push_back(std::move(line));
            }
            // Checked after each read, and it ends the exchange even when complete lines came in
            // with the same bytes.
            if (reader_.State() == TAdminLineReader::TState::TooLong) {
                throw ERefused(path_ + ": a message of the server is too long");
            }
        }
        const std::string line = std::move(lines_.front());
        lines_.erase(lines_.begin());
        const std::optional<QJsonObject> message = ReadServerMessage(line);
        if (!message) {
            throw ERefused(path_ + ": the server sent no JSON object");
        }
        return message;
    }

    std::string path_;
    // -1 stands for no open socket.
    int fd_ = -1;
    std::string folder_;
    int nextId_ = 1;
    // The limit is 256 * 1048576 = 268435456 bytes for one message.
    TAdminLineReader reader_{kMaxServerMessageBytes};
    std::vector<std::string> lines_;
    // Filled by Ask and emptied by NextEvent, oldest first.
    std::vector<QJsonObject> events_;
};

// The endpoint named by --socket, by AdminSocket of config.ini, or the first default that
// answers for this program folder.
std::unique_ptr<TConnection> Connect(const std::optional<std::string>& named) {
    // An endpoint named by option or by setting is taken as it is: the folder it serves is not
    // compared, and no default is tried after it.
    if (named) {
        return std::make_unique<TConnection>(*named);
    }
    const std::string folder = ProgramFolder();
    std::string configured = Read(TIniFile(ProgramFiles().config), config_ini::kAdminSocket);
    if (!configured.empty()) {
        // A relative setting is placed under the program folder, which already ends in a
        // separator.
        return std::make_unique<TConnection>(configured.front() == '/' ? configured
                                                                       : folder + configured);
    }
    // The first candidate is worked out from this program folder alone, so the loop below accepts
    // its server without comparing folders. The other paths may belong to a server of another
    // folder.
    std::vector<std::string> candidates{AdminSocketPath("", folder, nullptr)};
    if (const char* runtime = std::getenv("RUNTIME_DIRECTORY")) {
        candidates.push_back(AdminSocketPath("", folder, runtime));
    }
    candidates.emplace_back(kServiceSocket);
    std::string tried;
    for (const std::string& path : candidates) {
        // A path that does not exist is only noted for the final message, and the search goes on.
        if (::access(path.c_str(), F_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + path;
            continue;
        }
        // Constructing the connection also reads the welcome, so Folder() is filled in by the next
        // test. A connection that fails the test is closed when this pass of the loop ends.
        auto connection = std::make_unique<TConnection>(path);
        // The service's socket serves the service's folder: another folder is another server.
        if (Canonical(connection->Folder()) == Canonical(folder) || path == candidates.front()) {
            return connection;
        }
        tried += (tried.empty() ? "" : ", ") + path + " (serves " + connection->Folder() + ")";
    }
    throw ENoServer("no server of " + folder + " answers (looked for " + tried + ")");
}

std::string Text(const QJsonValue& value) {
    // A missing value, or one that is not a string, gives an empty text. Numbers such as a session
    // id are therefore read with toInt() instead.
    return value.toString().toStdString();
}

std::string Json(const QJsonValue& value) {
    // A JSON document holds an array or an object at its top. Any other value is printed as an
    // empty object, {}.
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
    }
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
}

std::string Option(const TCommandLine& line, std::string_view name) {
    const auto found = std::find(line.options.begin(), line.options.end(), name);
    return found == line.options.end() || found + 1 == line.options.end() ? std::string()
                                                                          : *(found + 1);
}

bool Flag(const TCommandLine& line, std::string_view name) {
    return std::find(line.options.begin(), line.options.end(), name) != line.options.end();
}

void Expect(const TCommandLine& line, std::size_t words, std::vector<std::string_view> options) {
    // The count includes the command and its verb: "sessions kick 7" is 3 words. At least one word
    // must be present, which ServerCommand has made sure of.
    if (line.words.size() > words) {
        throw EUsage("unexpected argument '" + line.words[words] + "'");
    }
    if (line.words.size() < words) {
        throw EUsage("missing an argument of " + line.words.front());
    }
    for (std::size_t i = 0; i < line.options.size(); ++i) {
        const std::string& option = line.options[i];
        if (std::find(options.begin(), options.end(), option) == options.end()) {
            throw EUsage("unexpected option '" + option + "'");
        }
        if (TakesValue(option)) {
            // Steps over the value, which would otherwise be looked up as an option.
            ++i;
        }
    }
}

int Number(const std::string& text, std::string_view what) {
    // A text that does not convert and a negative number both end at the throw below, so the user
    // gets one kind of message for either.
    try {
        const int value = StrToInt(text);
        if (value >= 0) {
            return value;
        }
    } catch (const std::exception&) {
    }
    throw EUsage(std::string(what) + " is a number, not '" + text + "'");
}

void PrintLogLines(const QJsonValue& result) {
    for (const QJsonValue& line : result.toObject().value(QStringLiteral("lines")).toArray()) {
        std::cout << Text(line) << "\n";
    }
}

int Run(const TCommandLine& line) {
    // Needs at least one word. Each branch calls Expect before Connect, so a wrong argument count
    // or a stray option is reported without contacting a server.
    const std::string& command = line.words.front();
    const std::string verb = line.words.size() > 1 ? line.words[1] : std::string();
    if (command == "status") {
        Expect(line, 1, {});
        // The connection is a temporary that closes at the end of this statement, after the result
        // has been copied out.
        const QJsonObject status = Connect(line.socket)->Ask("status").toObject();
        if (line.json) {
            std::cout << Json(status) << "\n";
        } else {
            std::cout << (status.value(QStringLiteral("listening")).toBool()
                              ? "listening on port " + Text(status.value(QStringLiteral("port")))
                              : std::string("not listening"))
                      << ", " << status.value(QStringLiteral("sessions")).toInt()
                      << " connection(s), Halvik FTP Server "
                      << Text(status.value(QStringLiteral("version"))) << ", folder "
                      << Text(status.value(QStringLiteral("folder"))) << "\n";
        }
        return kDone;
    }
    if (command == "sessions" && verb == "list") {
        Expect(line, 2, {});
        const QJsonArray sessions = Connect(line.socket)->Ask("sessions.list").toArray();
        if (line.json) {
            std::cout << Json(sessions) << "\n";
        }
        // In JSON mode the list has already been printed, so the loop gets an empty array.
        for (const QJsonValue& value : line.json ? QJsonArray() : sessions) {
            const QJsonObject s = value.toObject();
            std::cout << s.value(QStringLiteral("id")).toInt() << " - "
                      << Text(s.value(QStringLiteral("user"))) << " - "
                      << Text(s.value(QStringLiteral("address")));
            if (s.value(QStringLiteral("transferring")).toBool()) {
                std::cout << " - " << Text(s.value(QStringLiteral("direction"))) << " "
                          << Text(s.value(QStringLiteral("file")));
            }
            std::cout << "\n";
        }
        return kDone;
    }
    if (command == "sessions" && (verb == "kick" || verb == "ban")) {
        Expect(line, 3, {});
        const int number = Number(line.words[2], "a session");
        Connect(line.socket)
            ->Ask(verb == "kick" ? "sessions.kick" : "sessions.ban",
                  {{QStringLiteral("session"), number}});
        // Reached only when the server accepted the request, because Ask throws on a refusal.
        std::cout << (verb == "kick" ? "kicked session " : "banned the address of session ")
                  << number << "\n";
        return kDone;
    }
    if (command == "sessions" && verb == "throttle") {
        Expect(line, 3, {"--download", "--upload"});
        const int number = Number(line.words[2], "a session");
        // KiB/s as the window's "Limit Bandwidth" takes them; absent or 0: no limit.
        constexpr double kBytesPerKib = 1024;
        const auto rate = [&line](std::string_view option) {
            const std::string text = Option(line, option);
            // The factor is a double, so a large rate does not overflow an int: 4000000 KiB/s
            // becomes 4096000000 bytes, beyond what 32 bits with a sign can hold.
            return text.empty() ? 0.0 : Number(text, option) * kBytesPerKib;
        };
        const double download = rate("--download");
        const double upload = rate("--upload");
        Connect(line.socket)
            ->Ask("sessions.throttle", {{QStringLiteral("session"), number},
                                        {QStringLiteral("download"), download},
                                        {QStringLiteral("upload"), upload}});
        std::cout << "throttled session " << number << "\n";
        return kDone;
    }
    if (command == "log") {
        Expect(line, 1, {"--lines", "--follow"});
        const std::string count = Option(line, "--lines");
        const bool follow = Flag(line, "--follow");
        auto connection = Connect(line.socket);
        // Asks for the last lines and the follow in one request, with 100 lines when no count is
        // given.
        PrintLogLines(connection->Ask(
            "log", {{QStringLiteral("lines"), count.empty() ? 100 : Number(count, "--lines")},
                    {QStringLiteral("follow"), follow}}));
        // The follow may stay quiet for long, and lines held in the buffer of a pipe would not be
        // seen until then.
        std::cout.flush();
        if (follow) {
            // Lifted only after the reply has come, so the request itself still has its time
            // limit. Left in place, it would end the follow with an error as soon as the log was
            // quiet for 20 seconds.
            connection->Wait(0);
            while (const auto event = connection->NextEvent()) {
                if (event->value(QStringLiteral("event")).toString() == QStringLiteral("log")) {
                    // Flushed line by line, so a program reading from a pipe gets each line as it
                    // happens.
                    std::cout << Text(event->value(QStringLiteral("line"))) << std::endl;
                }
            }
        }
        return kDone;
    }
    if (command == "ban" && verb == "list") {
        Expect(line, 2, {"--temporary"});
        const QJsonArray bans = Connect(line.socket)->Ask("bans.list").toArray();
        QJsonArray rows;
        for (const QJsonValue& value : bans) {
            const QJsonObject ban = value.toObject();
            if (line.json) {
                // Built member by member, which fixes the shape of the output whatever else the
                // server sends. "permanent" is set here, since this command lists only temporary
                // bans.
                rows.append(QJsonObject{
                    {QStringLiteral("key"), ban.value(QStringLiteral("key"))},
                    {QStringLiteral("address"), ban.value(QStringLiteral("address"))},
                    {QStringLiteral("reason"), ban.value(QStringLiteral("reason"))},
                    {QStringLiteral("until"), ban.value(QStringLiteral("until"))},
                    {QStringLiteral("untilEpoch"), ban.value(QStringLiteral("untilEpoch"))},
                    {QStringLiteral("permanent"), false}});
            } else {
                std::cout << Text(ban.value(QStringLiteral("key"))) << ": until "
                          << Text(ban.value(QStringLiteral("until"))) << ", "
                          << Text(ban.value(QStringLiteral("reason"))) << " ("
                          << Text(ban.value(QStringLiteral("address"))) << ")\n";
            }
        }
        if (line.json) {
            std::cout << Json(rows) << "\n";
        }
        return kDone;
    }
    if (command == "ban" && (verb == "lift" || verb == "permanent")) {
        // --temporary is accepted but changes nothing for these two verbs.
        Expect(line, 3, {"--temporary"});
        const QJsonObject result = Connect(line.socket)
                                       ->Ask(verb == "lift" ? "bans.lift" : "bans.permanent",
                                             {{QStringLiteral("address"), JsonText(line.words[2])}})
                                       .toObject();
        // The ban is named by the key in the reply, not by the word that was typed.
        const std::string key = Text(result.value(QStringLiteral("key")));
        std::cout << (verb == "lift" ? "lifted the temporary ban of " + key
                                     : "made the temporary ban of " + key + " permanent")
                  << "\n";
        return kDone;
    }
    if (command == "reload") {
        Expect(line, 1, {});
        const bool taken = Connect(line.socket)
                               ->Ask("settings.reload")
                               .toObject()
                               .value(QStringLiteral("taken"))
                               .toBool();
        // The request can succeed while the settings are turned down, so this flag is checked
        // apart from the error handling in Ask. A reply without it counts as not taken.
        if (!taken) {
            throw ERefused("the settings were not taken: the server's log says why");
        }
        std::cout << "settings read again\n";
        return kDone;
    }
    if (command == "server" && (verb == "start" || verb == "stop")) {
        Expect(line, 2, {});
        const bool listening = Connect(line.socket)
                                   ->Ask(verb == "start" ? "server.start" : "server.stop")
                                   .toObject()
                                   .value(QStringLiteral("listening"))
                                   .toBool();
        std::cout << (listening ? "listening\n" : "not listening\n");
        // A start that leaves the server not listening is a failure for scripts. A stop returns 0
        // whatever state is reported.
        return verb == "start" && !listening ? kRefused : kDone;
    }
    // Reached by a known command with a missing or unknown verb, such as "sessions" alone or
    // "server restart".
    throw EUsage("unknown " + command + " command '" + verb + "'");
}

// Whether the words name a command of this file.
bool ServerCommand(const TCommandLine& line) {
    if (line.words.empty()) {
        return false;
    }
    const std::string& command = line.words.front();
    const std::string verb = line.words.size() > 1 ? line.words[1] : std::string();
    // Most commands are recognised by their first word, which leaves a wrong verb for Run to
    // report. "ban" needs its verb as well, and "ban list" without --temporary is left to the
    // caller.
    return command == "status" || command == "sessions" || command == "log" ||
           command == "reload" || command == "server" ||
           (command == "ban" && (verb == "lift" || verb == "permanent" ||
                                 (verb == "list" && Flag(line, "--temporary"))));
}

}  // namespace

std::optional<int> RunServerCommand(const std::vector<std::string>& words) {
    try {
        // Inside the outer try, so an option without its value already ends as a usage error.
        const TCommandLine line = Split(words);
        if (!ServerCommand(line)) {
            return std::nullopt;
        }
        // The inner try handles only the case of no server, where the command line is still needed
        // to decide. Everything else passes on to the handlers outside.
        try {
            return Run(line);
        } catch (const ENoServer& e) {
            // A "ban" command gets this far only with a verb, so the second word exists. With
            // --socket the user asked for one particular server, so its absence is reported and
            // the caller does not take over.
            if (line.words.front() == "ban" && line.words[1] == "list" && !line.socket) {
                return std::nullopt;  // the file keeps the bans of a server that is not running
            }
            std::cerr << kProgram << ": " << e.what() << "\n";
            return kRefused;
        }
    } catch (const EUsage& e) {
        // This handler has to stand before the one for std::exception, which would otherwise catch
        // usage errors too and return 1 for them.
        std::cerr << kProgram << ": " << e.what() << "\nTry 'halvik-admin --help'.\n";
        return kUsage;
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return kRefused;
    }
}

}  // namespace halvik::admin
