/*
 * Lets local admin clients watch and steer the server through a Unix socket that carries one JSON
 * message per line. Open prepares the socket file and hands the listening descriptor to Qt;
 * TakeConnections then judges each peer and makes a TClient for it, which reads requests, calls
 * the operator interface and queues the replies. Subscriptions are counted in the endpoint, so the
 * server is watched only while a client follows a topic. A client is dropped in two steps: it is
 * stopped at once, but deleted from the event loop later, because the cause may lie in one of its
 * own calls.
 */
#include "console/admin_endpoint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "config/ini_keys.h"
#include "config/settings.h"
#include "config/version.h"
#include "console/admin_json.h"
#include "console/admin_protocol.h"
#include "platform/ini_file.h"

namespace halvik {

TAdminEndpointSetup ReadAdminEndpointSetup(const TIniFile& config, const std::string& folder,
                                           const char* runtimeDirectory) {
    TAdminEndpointSetup setup;
    // A relative path is joined to the folder without a separator, so the folder has to end in a
    // slash: "/srv/ftp/" and "admin.sock" give "/srv/ftp/admin.sock". An empty setting is passed
    // on as it is and leaves the choice to AdminSocketPath.
    std::string configured = Read(config, config_ini::kAdminSocket);
    if (!configured.empty() && configured.front() != '/') {
        configured = folder + configured;
    }
    setup.Path = AdminSocketPath(configured, folder, runtimeDirectory);
    // The process's own user and group are the starting point; a configured group replaces only
    // the group.
    setup.Access.ServerUid = ::getuid();
    setup.Access.Group = ::getgid();
    const std::string group = Read(config, config_ini::kAdminGroup);
    if (!group.empty()) {
        if (const auto gid = GroupNamed(group)) {
            setup.Access.Group = *gid;
        } else {
            // The group stays that of the process when the name is unknown, and the path is filled
            // in all the same, so a caller learns of the failure only by looking at Error.
            setup.Error =
                std::string(config_ini::kAdminGroup.name) + ": no group \"" + group + "\"";
        }
    }
    return setup;
}

namespace {

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Whether something accepts connections at the socket path.
bool Answers(const sockaddr_un& address) {
    // Non-blocking, so that a listener which is slow to accept cannot hold up the start of this
    // server.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        return false;
    }
    // A socket file whose server has ended refuses the connection, which gives false. The outcome
    // is worked out before the probe is closed, since close may change errno.
    const int result =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // EAGAIN: a listener whose queue is full, which is still a listener.
    const bool answers = result == 0 || errno == EAGAIN;
    ::close(probe);
    return answers;
}

}  // namespace

// One admin client: its socket, its reader and what it follows.
class TAdminEndpoint::TClient {
public:
    // The client takes over the socket and deletes it in its destructor. The handlers capture this
    // and have no context object, so they must be disconnected before the client goes.
    TClient(TAdminEndpoint& endpoint, int id, QLocalSocket* socket, TPeerCredentials peer)
        : endpoint_(endpoint), id_(id), socket_(socket), peer_(peer) {
        QObject::connect(socket_, &QLocalSocket::readyRead, [this] { Read(); });
        // The empty reason keeps an ordinary goodbye out of the log.
        QObject::connect(socket_, &QLocalSocket::disconnected,
                         [this] { endpoint_.Drop(id_, std::string()); });
        // A connection that never says hello would hold one of the few places for good.
        helloDeadline_.setSingleShot(true);
        QObject::connect(&helloDeadline_, &QTimer::timeout, [this] {
            endpoint_.Drop(id_, "no hello within " + std::to_string(kHelloSeconds) + " s");
        });
        helloDeadline_.start(kHelloSeconds * 1000);
        Send(WelcomeMessage(kProductVersion, endpoint_.server_.Status().Folder));
    }
    // Never runs within the socket's own signals: drops are deferred (Drop), and the endpoint
    // closes from outside them.
    ~TClient() {
        // Close destroys clients that were never stopped, so the subscriptions are given back here
        // too. After a Stop this changes nothing, because Subscribe ignores a state that is
        // already set.
        Unwatch();
        // This must come before abort, which emits disconnected and would call Drop for a client
        // that is being destroyed.
        QObject::disconnect(socket_, nullptr, nullptr, nullptr);
        socket_->abort();
        delete socket_;
    }
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    // Stops listening and reading; the endpoint deletes it after the current event.
    void Stop() {
        // Set first, so that whatever the following calls set off finds the client stopped already
        // and sends it nothing more.
        stopped_ = true;
        helloDeadline_.stop();
        Unwatch();
        QObject::disconnect(socket_, nullptr, nullptr, nullptr);
    }
    bool Stopped() const { return stopped_; }
    bool Subscribed(TTopic topic) const { return topics_[static_cast<std::size_t>(topic)]; }
    // Changes the flag alone. TAdminEndpoint::Subscribe calls it together with its count of
    // followers; setting the flag from elsewhere would put the two out of step.
    void SetSubscribed(TTopic topic, bool on) { topics_[static_cast<std::size_t>(topic)] = on; }
    // An event of a topic it follows, made once for all the clients that follow it.
    void Push(const std::string& message) { Send(message); }
    uid_t Uid() const { return peer_.Uid; }

private:
    // Goes through the endpoint rather than clearing the flags, so that the last follower to leave
    // also ends the watch on the server.
    void Unwatch() {
        endpoint_.Subscribe(*this, TTopic::Log, false);
        endpoint_.Subscribe(*this, TTopic::Sessions, false);
    }

    // The write only queues the bytes. A client that does not read would let the queue grow
    // without end, so it is dropped once more than kMaxQueuedBytes wait. The test follows the
    // write, so the message that crosses the limit is still queued, and later ones are discarded.
    void Send(const std::string& message) {
        if (stopped_) {
            return;
        }
        socket_->write(message.data(), static_cast<qint64>(message.size()));
        if (socket_->bytesToWrite() > kMaxQueuedBytes) {
            endpoint_.Drop(id_, std::to_string(socket_->bytesToWrite()) +
                                    " bytes of replies and events unread");
        }
    }

    // Bytes arrive in pieces that need not match the lines: Append returns the lines completed so
    // far, and the reader is kept between calls for the rest. Drop can stop the client during any
    // of these steps, hence the repeated tests of stopped_.
    void Read() {
        while (!stopped_ && socket_->bytesAvailable() > 0) {
            const QByteArray bytes = socket_->read(static_cast<qint64>(kMaxAdminMessageBytes));
            for (const std::string& line :
                 reader_.Append(std::string_view(bytes.constData(), bytes.size()))) {
                // An earlier line of the same batch may have led to a drop, for instance through a
                // reply that overfilled the queue; the remaining lines are then not carried out.
                if (stopped_) {
                    return;
                }
                Take(line);
            }
            // Complete lines that came before the overlong one have been answered by now. The
            // error carries a null id, since the id of an unfinished message is not known.
            if (reader_.State() == TAdminLineReader::TState::TooLong) {
                Send(ErrorMessage(
                    QJsonValue(),
                    {"too-long",
                     "a message is at most " + std::to_string(kMaxAdminMessageBytes) + " bytes"}));
                // The destructor aborts the socket, which throws away queued bytes, so the reason
                // is pushed out before the drop.
                socket_->flush();
                endpoint_.Drop(id_, "a message longer than " +
                                        std::to_string(kMaxAdminMessageBytes) + " bytes");
                return;
            }
        }
    }

    // Whether hello has been taken is passed along, because the same line is judged differently
    // before and after it.
    void Take(const std::string& line) {
        const TClientMessage message = ReadClientMessage(line, helloDone_);
        switch (message.Kind) {
            case TClientMessage::TKind::Hello:
                helloDone_ = true;
                return;
            case TClientMessage::TKind::Refused:
                // Once hello is done, a refused message costs the client nothing but this error,
                // and the connection goes on.
                Send(ErrorMessage(message.Request.Id, message.Error));
                if (!helloDone_) {
                    // A client of another version, or none at all, would only misread what follows.
                    socket_->flush();
                    endpoint_.Drop(id_, std::string());
                }
                return;
            case TClientMessage::TKind::Request:
                Answer(message.Request);
                return;
        }
    }

    // "Admin uid <uid>: <what>".
    void LogChange(const std::string& what) const {
        endpoint_.log_("Admin uid " + std::to_string(peer_.Uid) + ": " + what);
    }

    // Runs one request and replies under its id. Exceptions end here as error replies: none may
    // travel on through Qt's signal handling, and one failed request does not cost the client its
    // connection.
    void Answer(const TAdminRequest& request) {
        TOperator& server = endpoint_.server_;
        const std::string& op = request.Op;
        const QJsonValue& id = request.Id;
        try {
            if (op == "status") {
                Send(ReplyMessage(id, StatusJson(server.Status())));
            } else if (op == "sessions.list") {
                Send(SessionsReply(id, server.Sessions()));
            } else if (op == "sessions.subscribe") {
                // Subscribed before the list is taken, so that no change can fall between the list
                // and the first event. Asking twice is harmless and simply sends the list again.
                endpoint_.Subscribe(*this, TTopic::Sessions, true);
                Send(SessionsReply(id, server.Sessions()));
            } else if (op == "sessions.unsubscribe") {
                endpoint_.Subscribe(*this, TTopic::Sessions, false);
                Send(ReplyMessage(id, QJsonObject()));
            } else if (op == "sessions.kick" || op == "sessions.ban" || op == "sessions.throttle") {
                SessionChange(request);
            } else if (op == "log") {
                const int lines =
                    IntMember(request.Message, "lines", kDefaultLogLines, 0, kMaxLogLines);
                // A missing member, or one that is not a boolean, counts as false.
                const bool follow = request.Message.value(QStringLiteral("follow")).toBool();
                QJsonArray texts;
                for (const std::string& line : server.LogLines(static_cast<std::size_t>(lines))) {
                    texts.append(JsonText(line));
                }
                Send(ReplyMessage(id, QJsonObject{{QStringLiteral("lines"), texts}}));
                // Following starts after the reply is queued, so the old lines reach the client
                // ahead of the first log event.
                if (follow) {
                    endpoint_.Subscribe(*this, TTopic::Log, true);
                }
            } else if (op == "log.unfollow") {
                endpoint_.Subscribe(*this, TTopic::Log, false);
                Send(ReplyMessage(id, QJsonObject()));
            } else if (op == "bans.list") {
                QJsonArray bans;
                for (const TDefenderBan& ban : server.TemporaryBans()) {
                    bans.append(BanJson(ban));
                }
                Send(ReplyMessage(id, bans));
            } else if (op == "bans.lift" || op == "bans.permanent") {
                BanChange(request);
            } else if (op == "rights") {
                const std::string account = TextMember(request.Message, "account");
                const auto report = server.WhyRefused(account, TextMember(request.Message, "path"));
                // An empty report means that the account does not exist; a right that is refused
                // is an ordinary report.
                if (report) {
                    Send(ReplyMessage(id, RightsJson(*report)));
                } else {
                    Send(ErrorMessage(id, {"not-found", "no account \"" + account + "\""}));
                }
            } else if (op == "server.start") {
                // As with the other changes, the log line comes before the call, so it stands
                // ahead of what the call itself logs and remains even if the call throws.
                LogChange("starts the server");
                const bool listening = server.Start();
                // A start that does not end in listening is a normal reply holding false; the
                // "failed" error is kept for exceptions.
                Send(ReplyMessage(id, QJsonObject{{QStringLiteral("listening"), listening}}));
            } else if (op == "server.stop") {
                LogChange("stops the server");
                server.Stop();
                Send(ReplyMessage(id, QJsonObject{{QStringLiteral("listening"), false}}));
            } else if (op == "settings.reload") {
                LogChange("reads the settings again");
                const bool taken = server.Reload();
                Send(ReplyMessage(id, QJsonObject{{QStringLiteral("taken"), taken}}));
            } else {
                Send(ErrorMessage(id, {"unknown-op", "no request \"" + op + "\""}));
            }
        } catch (const TBadParameter& bad) {
            // Handlers are tried in order, so a mistake in the request is reported as
            // "bad-request" before the general handler can call it "failed".
            Send(ErrorMessage(id, {"bad-request", bad.what()}));
        } catch (const std::exception& e) {
            Send(ErrorMessage(id, {"failed", e.what()}));
        }
    }

    void SessionChange(const TAdminRequest& request) {
        TOperator& server = endpoint_.server_;
        // The default of -1 lies outside the range from 1 to INT32_MAX, so a request without a
        // session number cannot name a valid one.
        const int number = IntMember(request.Message, "session", -1, 1, INT32_MAX);
        // Tested before anything is logged: a request for an unknown session leaves no trace of a
        // change that did not happen.
        if (!server.Session(number)) {
            Send(ErrorMessage(request.Id, {"not-found", "no session " + std::to_string(number)}));
            return;
        }
        const std::string session = "session " + std::to_string(number);
        if (request.Op == "sessions.kick") {
            LogChange("kicked " + session);
            server.Kick(number);
        } else if (request.Op == "sessions.ban") {
            LogChange("banned the address of " + session);
            server.BanAddress(number);
        } else {
            // Both rates are read before the log line and the call, so if either read throws,
            // nothing is logged or changed. Rates of 1024 and 0 for session 7 are logged as
            // "throttled session 7 to 1024 bytes/s down, 0 bytes/s up".
            const std::int64_t download = Int64Member(request.Message, "download");
            const std::int64_t upload = Int64Member(request.Message, "upload");
            LogChange("throttled " + session + " to " + std::to_string(download) +
                      " bytes/s down, " + std::to_string(upload) + " bytes/s up");
            server.Throttle(number, download, upload);
        }
        Send(ReplyMessage(request.Id, QJsonObject{{QStringLiteral("session"), number}}));
    }

    void BanChange(const TAdminRequest& request) {
        TOperator& server = endpoint_.server_;
        const std::string text =
            request.Message.value(QStringLiteral("address")).toString().toStdString();
        // The text is matched to the ban that covers it, and from here on the ban's own key is
        // used. An address inside a banned range therefore acts on the whole range, and the reply
        // names that key so the client can see how far the change went.
        const std::optional<TDefenderBan> ban = BanCovering(server.TemporaryBans(), text);
        if (!ban) {
            Send(ErrorMessage(request.Id, {"not-found", "no temporary ban of \"" + text + "\""}));
            return;
        }
        const std::string key = FormatAddressRange(ban->Key);
        if (request.Op == "bans.lift") {
            LogChange("lifted the temporary ban of " + key);
            server.LiftBan(ban->Key);
        } else {
            LogChange("made the temporary ban of " + key + " permanent");
            server.MakeBanPermanent(ban->Key);
        }
        Send(ReplyMessage(request.Id, QJsonObject{{QStringLiteral("key"), JsonText(key)}}));
    }

    TAdminEndpoint& endpoint_;
    // The client's key in the endpoint's map. Drops go by this number and not by pointer, so a
    // late one finds nothing instead of a deleted client.
    int id_;
    QLocalSocket* socket_;
    TPeerCredentials peer_;
    TAdminLineReader reader_;
    bool helloDone_ = false;
    QTimer helloDeadline_;
    // Never set back to false: a stopped client only waits for its deletion.
    bool stopped_ = false;
    std::array<bool, kTopics> topics_{};  // what the endpoint sends it as it happens
};

TAdminEndpoint::TAdminEndpoint(TOperator& server, TLog log, TGroupLookup groupsOf, QObject* parent)
    : QObject(parent), server_(server), log_(std::move(log)), groupsOf_(std::move(groupsOf)) {}

TAdminEndpoint::~TAdminEndpoint() {
    // Called while the members are still whole, because the clients reach back into the subscriber
    // counts and the server as they end.
    Close();
}

// Returns an empty text on success and otherwise the reason, starting with the path. The previous
// socket is closed first, so after a failure the endpoint listens nowhere. The path, the access
// rule and the identity of the file are stored only once everything has worked.
std::string TAdminEndpoint::Open(const std::string& path, const TAdminAccess& access) {
    Close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is kept for the terminating NUL: with the 108 bytes Linux gives sun_path, 107
    // remain for the path.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return path + ": a socket path is 1 to " + std::to_string(sizeof address.sun_path - 1) +
               " bytes";
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat found {};
    // lstat does not follow links, so a symbolic link counts as a file that is no socket, even
    // when it points to one.
    if (::lstat(path.c_str(), &found) == 0) {
        if (!S_ISSOCK(found.st_mode)) {
            return path + ": there is a file that is no socket";
        }
        if (Answers(address)) {
            return path + ": another server answers on it";
        }
        ::unlink(path.c_str());  // left by a server that ended without removing it
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return path + ": " + ErrnoText(errno);
    }
    // The file is made with no access for group and others, then opened to the group: it is
    // never, even for a moment, wider than 0660.
    const mode_t oldMask = ::umask(0177);
    // bind creates the file with 0777 less 0177, which is 0600. The mask belongs to the whole
    // process, so it is put back straight afterwards.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Kept now, because the calls that follow may change errno before the text is made.
    const int bindError = errno;
    ::umask(oldMask);
    if (bound != 0) {
        ::close(fd);
        return path + ": " + ErrnoText(bindError);
    }
    struct stat made {};
    // Reads errno, so it has to be called directly after the call that failed. The text is built
    // before the descriptor is closed and the file removed, as both could overwrite the error.
    const auto fail = [&](const std::string& what) {
        const std::string why = path + ": " + what + ": " + ErrnoText(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return why;
    };
    if (::lstat(path.c_str(), &made) != 0) {
        return fail("stat");
    }
    // A user id of -1 leaves the owner unchanged. When the file already has the right group, the
    // call and its possible refusal are avoided.
    if (made.st_gid != access.Group &&
        ::chown(path.c_str(), static_cast<uid_t>(-1), access.Group) != 0) {
        return fail("cannot give the socket to group " + std::to_string(access.Group));
    }
    // Follows the change of group: in the other order, the group the file was made with would have
    // access for a moment.
    if (::chmod(path.c_str(), 0660) != 0) {
        return fail("chmod");
    }
    // Listening comes after group and mode are settled; until then a connection attempt is
    // refused.
    if (::listen(fd, static_cast<int>(kMaxClients)) != 0) {
        return fail("listen");
    }
    listener_ = new QLocalServer(this);
    if (!listener_->listen(fd)) {
        const std::string why = path + ": " + listener_->errorString().toStdString();
        delete listener_;
        listener_ = nullptr;
        ::close(fd);
        ::unlink(path.c_str());
        return why;
    }
    connect(listener_, &QLocalServer::newConnection, this, &TAdminEndpoint::TakeConnections);
    path_ = path;
    access_ = access;
    // Device and inode identify the very file made here, so that Close can tell it from a later
    // one under the same path.
    socketDevice_ = made.st_dev;
    socketInode_ = made.st_ino;
    return {};
}

// May be called at any time and repeatedly. The clients go first, while the listener and the
// server's watches are still there for them to leave in order.
void TAdminEndpoint::Close() {
    clients_.clear();
    // The clients' ends unsubscribed them all: nothing is watched any more.
    if (listener_ == nullptr) {
        return;
    }
    delete listener_;
    listener_ = nullptr;
    struct stat found {};
    // Another server may have put its own socket at this path in the meantime; that file has a
    // different inode or device and is left alone.
    if (::lstat(path_.c_str(), &found) == 0 && found.st_dev == socketDevice_ &&
        found.st_ino == socketInode_) {
        ::unlink(path_.c_str());
    }
    path_.clear();
}

// Takes everything that is waiting, since one signal may stand for several connections. The order
// of the tests matters: a peer that is refused by its credentials does not learn whether the
// places are full.
void TAdminEndpoint::TakeConnections() {
    while (listener_ != nullptr && listener_->hasPendingConnections()) {
        QLocalSocket* socket = listener_->nextPendingConnection();
        const auto peer = PeerCredentialsOf(static_cast<int>(socket->socketDescriptor()));
        // Credentials that cannot be read count as a refusal, which is then logged with the uid
        // "unknown".
        if (!peer || JudgePeer(*peer, access_, groupsOf_) == TPeerVerdict::Refused) {
            log_("Admin socket: refused uid " + (peer ? std::to_string(peer->Uid) : "unknown") +
                 (peer ? " (pid " + std::to_string(peer->Pid) + ")" : std::string()));
            socket->abort();
            delete socket;
            continue;
        }
        // Stopped clients still hold their places until their deferred deletion has run.
        if (clients_.size() >= kMaxClients) {
            const std::string busy = ErrorMessage(
                QJsonValue(),
                {"busy", std::to_string(kMaxClients) + " admin clients are connected already"});
            socket->write(busy.data(), static_cast<qint64>(busy.size()));
            socket->flush();
            socket->abort();
            delete socket;
            continue;
        }
        // Bounds what Qt stores for one client: what exceeds it stays in the kernel's buffer and
        // slows the sender down.
        socket->setReadBufferSize(static_cast<qint64>(kMaxAdminMessageBytes));
        // Sockets come as children of the listener; without a parent, the TClient is the one that
        // deletes this one.
        socket->setParent(nullptr);
        // Numbers count upwards and are not given again, so a deferred deletion cannot hit a newer
        // client.
        const int id = nextClient_++;
        clients_.emplace(id, std::make_unique<TClient>(*this, id, socket, *peer));
    }
}

// Keeps flag, count and watch in step. For the log, the first follower starts the watch, a second
// only raises the count to 2, and the watch ends when the count is back at 0. The early return
// stops a repeated request from being counted twice. A token of 0 means that nothing is watched.
void TAdminEndpoint::Subscribe(TClient& client, TTopic topic, bool on) {
    if (client.Subscribed(topic) == on) {
        return;
    }
    client.SetSubscribed(topic, on);
    int& count = subscribers_[static_cast<std::size_t>(topic)];
    count += on ? 1 : -1;
    if (topic == TTopic::Log) {
        if (count > 0 && logToken_ == 0) {
            logToken_ = server_.WatchLog([this](const std::string& line) {
                Publish(TTopic::Log,
                        EventMessage("log", {{QStringLiteral("line"), JsonText(line)}}));
            });
        } else if (count == 0 && logToken_ != 0) {
            server_.UnwatchLog(logToken_);
            logToken_ = 0;
        }
        return;
    }
    // Sessions need two watches, one for changes of the list and one for the ticks. They start and
    // end together, so testing sessionsToken_ answers for both.
    if (count > 0 && sessionsToken_ == 0) {
        sessionsToken_ = server_.WatchSessions(
            [this](TRegistryChange change, int number) { SessionChanged(change, number); });
        tickToken_ = server_.WatchTicks([this] { Ticked(); });
    } else if (count == 0 && sessionsToken_ != 0) {
        server_.UnwatchSessions(sessionsToken_);
        server_.UnwatchTicks(tickToken_);
        sessionsToken_ = 0;
        tickToken_ = 0;
    }
}

void TAdminEndpoint::Publish(TTopic topic, const std::string& event) {
    // A drop within the walk only marks its client: the map changes after the event.
    for (const auto& [id, client] : clients_) {
        if (client->Subscribed(topic) && !client->Stopped()) {
            client->Push(event);
        }
    }
}

namespace {

std::string SessionEvent(TRegistryChange change, const QJsonObject& session) {
    return EventMessage("session", {{QStringLiteral("change"), ChangeText(change)},
                                    {QStringLiteral("session"), session}});
}

}  // namespace

// The event for a removed session carries nothing but its id. The same short form is sent when the
// session can no longer be found by the time it is looked up.
void TAdminEndpoint::SessionChanged(TRegistryChange change, int number) {
    QJsonObject session{{QStringLiteral("id"), number}};
    if (change != TRegistryChange::Removed) {
        if (const auto row = server_.Session(number)) {
            session = SessionJson(*row);
        }
    }
    Publish(TTopic::Sessions, SessionEvent(change, session));
}

void TAdminEndpoint::Ticked() {
    // The figures of a running transfer move without a change of the list: the monitor reads
    // them each second, and so do the subscribers.
    for (const TSessionSnapshot& session : server_.Sessions()) {
        // Idle sessions are passed over: with 10 sessions of which 3 are transferring, a tick
        // publishes 3 events.
        if (session.Live && session.Transferring) {
            Publish(TTopic::Sessions, SessionEvent(TRegistryChange::Changed, SessionJson(session)));
        }
    }
}

// Several causes can meet in one event, such as a full queue and a lost connection. The first one
// stops the client and gives the reason; later calls find it stopped and return, so it is logged
// once at most.
void TAdminEndpoint::Drop(int id, const std::string& why) {
    const auto found = clients_.find(id);
    if (found == clients_.end() || found->second->Stopped()) {
        return;
    }
    found->second->Stop();
    // Copied now, since the client is already deleted when the log line is written.
    const uid_t uid = found->second->Uid();
    // After the current event: the drop may come from within a listener's call, or the log line
    // from within the log's own.
    QTimer::singleShot(0, this, [this, id, uid, why] {
        // Erasing by number does nothing if Close has emptied the map meanwhile. The timer is
        // bound to the endpoint, so it does not fire after the endpoint is gone.
        clients_.erase(id);
        if (!why.empty()) {
            log_("Admin uid " + std::to_string(uid) + ": dropped: " + why);
        }
    });
}

}  // namespace halvik
